// The LibreOffice a converting thread keeps for its PDFs: one start for a run of
// documents rather than one per document. A small Python program (the package's
// python/jwfilter/_office.py, built in) starts LibreOffice listening on a pipe and
// has it export each document over UNO, LibreOffice's own interface; it answers
// one line per document over a socket. It and LibreOffice run in a process group
// of their own, which is killed when a document outlasts its time limit and after
// any failure, so that the next document starts afresh; both die with the thread
// that started them, and their folder goes with them. docs/office.md says why.
#ifndef JW_HOST_SINKS_PDFSERVER_H
#define JW_HOST_SINKS_PDFSERVER_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "out.h"
#include "sinks/soffice.h"
#include "sinks/zippackage.h"

namespace jwhost::office {

class OfficeServer {
public:
    // What a conversion came to.
    enum class Result {
        Converted,    // the PDF is in out
        TooLarge,     // LibreOffice wrote past the output limit
        Failed,       // the reason says why; the next document gets a new LibreOffice
        TimedOut,     // the deadline passed; LibreOffice is killed
        Unavailable,  // no LibreOffice can be kept here (no Python with its bridge): start one per document
    };

    OfficeServer() = default;
    ~OfficeServer() { end(); }
    OfficeServer(const OfficeServer &) = delete;
    OfficeServer &operator=(const OfficeServer &) = delete;

    // Converts the ODT at odt (taken away) with program (soffice.bin) into out, as PDF/A-2b
    // with pdfa, before deadline when limited; the output limit is out's.
    Result convert(const std::string &program, const std::string &odt, bool pdfa, Out &out, bool limited,
                   Clock::time_point deadline, std::string &reason);
    // Ends LibreOffice and removes its folder (at once, killed, with killNow).
    void end(bool killNow = false);

private:
    Result start(const std::string &program, uint64_t fileLimit, bool limited, Clock::time_point deadline,
                 std::string &reason);
    // The next line the program answers: false at its end or at the deadline (timedOut).
    bool readLine(std::string &line, bool limited, Clock::time_point deadline, bool &timedOut);

    pid_t pid_ = -1;                 // the Python program, its group's leader; -1: none running
    int sock_ = -1;                  // this end of its standard input and output
    std::string buffered_;           // what it wrote past the last line read
    std::unique_ptr<TempDir> dir_;   // its folder: the program, office/ (LibreOffice's), doc/
    std::string program_;            // the soffice.bin it runs
    uint64_t fileLimit_ = 0;         // the file size limit it was started with
    bool unavailable_ = false;       // it could not start: none is tried again
};

// The calling thread's OfficeServer (made on first use).
OfficeServer &threadOfficeServer();
// Ends every thread's LibreOffice (sinks.h: endSinkPrograms).
void endOfficeServers();

}  // namespace jwhost::office

#endif
