// The PDF format: the document's ODT, converted by LibreOffice. A host that
// converts document after document (jwconvert) keeps one LibreOffice per
// converting thread for the run (sinks/pdfserver.h); otherwise, or where none can
// be kept, each document gets a LibreOffice of its own (soffice.bin --headless
// --convert-to pdf) with a profile in the document's temporary folder, so that
// several documents convert at once. Either way LibreOffice runs in a process
// group of its own, is killed when the document's time limit passes, dies with
// the process that started it, and may write no file larger than the document's
// output limit.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sinks/office.h"
#include "sinks/pdfserver.h"
#include "sinks/soffice.h"

namespace jwhost {

namespace {

using office::Clock;

// soffice's exit status when it wants to be started again (after making a new profile).
constexpr int kRestart = 81;

class PdfSink : public office::OdtSink {
public:
    PdfSink(Out &out, const SinkOptions &o) : OdtSink(out, o), started_(Clock::now()) {}

protected:
    bool printed() const override { return true; }
    bool deliver(const std::string &zipPath, std::string &reason) override {
        std::string program = office::officeProgram();
        if (program.empty()) {
            reason = "-t pdf needs soffice, which is not installed: install the Debian package libreoffice-writer-nogui";
            return false;
        }
        bool limited = options_.timeout > 0;
        // A little before the time limit, so that LibreOffice is stopped here, with a clear
        // reason and the temporary files removed, rather than with the process converting.
        auto allowed = std::chrono::milliseconds(int64_t{options_.timeout} * 1000);
        auto deadline = started_ + allowed - std::min<std::chrono::milliseconds>(allowed / 4, std::chrono::seconds(1));
        if (options_.keepPrograms) {
            using R = office::OfficeServer::Result;
            switch (office::threadOfficeServer().convert(program, zipPath, options_.pdfa, out_, limited, deadline,
                                                         reason)) {
            case R::Converted: return true;
            case R::TooLarge: out_.tooLarge(); return true;  // reported as the output limit
            case R::TimedOut: reason = tookTooLong(); return false;
            case R::Failed: return false;
            case R::Unavailable: break;  // one LibreOffice for this document, as below
            }
        }
        return convertAlone(program, zipPath, limited, deadline, reason);
    }

private:
    std::string tookTooLong() const {
        return "LibreOffice took longer than " + std::to_string(options_.timeout) + " s (--timeout)";
    }

    // Converts the ODT at zipPath with a LibreOffice of its own.
    bool convertAlone(const std::string &program, const std::string &zipPath, bool limited,
                      Clock::time_point deadline, std::string &reason) {
        const std::string &dir = tmp_.path();
        std::string odt = dir + "/document.odt", outDir = dir + "/pdf", pdf = outDir + "/document.pdf";
        if (std::rename(zipPath.c_str(), odt.c_str()) != 0) {
            reason = "cannot write a temporary file in " + dir + ": " + std::strerror(errno);
            return false;
        }
        std::string filter = options_.pdfa
                                 ? R"(pdf:writer_pdf_Export:{"SelectPdfVersion":{"type":"long","value":"2"}})"
                                 : "pdf:writer_pdf_Export";
        office::Launch l{{program, "-env:UserInstallation=file://" + dir + "/profile", "--headless", "--invisible",
                          "--norestore", "--nologo", "--nodefault", "--nolockcheck", "--convert-to", filter,
                          "--outdir", outDir, odt},
                         dir + "/soffice.log", -1, -1, out_.limitBytes()};
        // A new profile makes LibreOffice ask to be started again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            pid_t pid = office::startProgram(l, reason);
            if (pid < 0) return false;
            bool done = office::awaitEnd(pid, limited, deadline);
            int status = office::endProgram(pid);
            if (!done) {
                reason = tookTooLong();
                return false;
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == kRestart) continue;
            if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && office::hitFileLimit(status, l.log)) {
                out_.tooLarge();
                return true;  // reported as the output limit
            }
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                reason = "LibreOffice failed to convert the document (" + office::endingText(status) + ")";
                return false;
            }
            break;
        }
        if (access(pdf.c_str(), R_OK) != 0) {
            reason = "LibreOffice wrote no PDF (its messages are lost with the temporary folder)";
            return false;
        }
        if (!office::copyToOut(pdf, out_)) {
            reason = "cannot read LibreOffice's PDF";
            return false;
        }
        return true;
    }

    Clock::time_point started_;  // when the document began: the time limit counts from here
};

}  // namespace

std::unique_ptr<Sink> makePdfSink(Out &out, const SinkOptions &o) { return std::make_unique<PdfSink>(out, o); }

}  // namespace jwhost
