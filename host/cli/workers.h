// Converting documents: in this process, or in long-lived worker processes
// that are killed when a document outlasts the time limit, so that a document
// that hangs or crashes the filter costs only itself.
#ifndef JW_CLI_WORKERS_H
#define JW_CLI_WORKERS_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "convert.h"
#include "encoding.h"
#include "files.h"
#include "formats.h"
#include "loader.h"

namespace jwcli {

// What every conversion of a batch is made with.
struct Conversion {
    jwhost::Format format = nullptr;        // a row of the table of formats
    const jwhost::CodePage *cp = nullptr;   // the documents' code page; null: chosen per document (-e auto)
    const jwhost::Module *module = nullptr; // the filter
    uint64_t maxOutput = 0;                 // bytes of output per document; 0 = any
    unsigned timeout = 0;                   // seconds per document, for programs a format runs; 0 = any
    bool pdfa = false;                      // -t pdf writes PDF/A-2b
    bool salvage = false;                   // --salvage: read what damaged documents still hold
    std::string fields{};                   // --fields as given (checked); empty: the format's default
    bool timeoutGiven = false;              // --timeout was given: it holds for every format as it is
};

// The seconds a document of bytes may take (0: any). A format that runs another
// program (-t pdf: LibreOffice lays out every page) takes time that grows with the
// document: unless --timeout was given, its limit grows by kSlowSecondsPerMiB for
// each MiB of the document, so that a long report is not stopped at the default.
inline constexpr unsigned kSlowSecondsPerMiB = 10;
unsigned timeLimitFor(const Conversion &c, uint64_t bytes);

// The reason of a conversion to standard output when that is a pipe whose reader has
// gone; the batch then stops quietly, as a pipeline expects.
inline constexpr const char *kOutputClosed = "standard output is closed";
// True for the result of such a conversion.
bool outputClosed(const jwhost::ConvertResult &r);

// Converts in into the descriptor fd (standard output when fd < 0) in this process.
jwhost::ConvertResult convertInto(jwhost::HostFile &in, int fd, const Conversion &c, const std::string &title);

// A worker process that converts one document after the other: started on the
// first document, replaced after one that outlasts the time limit or kills it.
// A worker serves one thread at a time.
class Worker {
public:
    Worker(const Conversion &c, unsigned timeout);  // timeout in seconds, more than 0 (timeLimitFor scales it)
    ~Worker();                                      // stops the worker
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Converts in (a file or one in memory) into fd (standard output when fd < 0) in the worker.
    // last: no document follows, so the worker ends as soon as it has replied rather than
    // when it is told to (which costs the batch's end a round trip to it).
    jwhost::ConvertResult convert(jwhost::HostFile &in, int fd, const std::string &title, bool last = false);
    // Starts the worker ahead of the first document; a failure is reported with that document.
    void prestart();
    // Closes this end of the socket without waiting, so that all workers end at once
    // and the destructor only collects them.
    void hangUp();

private:
    bool start(std::string &error);       // forks the worker; false with the reason
    jwhost::ConvertResult awaitReply(unsigned seconds);  // the result of the document sent, within seconds
    int reap(bool killFirst);             // ends and collects the worker; its wait status

#ifdef _WIN32
    // Windows: a process of its own per document (jwconvert.exe --worker), in a job object
    // that ends it, and whatever it starts, at the time limit or with jwconvert.
    jwhost::ConvertResult run(jwhost::HostFile &in, int fd, const std::string &title);
#endif
    const Conversion &c_;
    unsigned timeout_;  // seconds a document may take
    pid_t pid_ = -1;    // the worker process, -1 before the first document and after its end
    int sock_ = -1;     // this end of the socket to the worker
};

#ifdef _WIN32
// The first argument that makes jwconvert.exe a worker, and the worker's main:
// converts the one document its arguments name and writes the reply.
inline constexpr const char *kWorkerFlag = "--worker";
int workerMain(int argc, char **argv);
#endif

}  // namespace jwcli

#endif
