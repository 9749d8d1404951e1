// Running the planned jobs: each input opened, converted (in a worker when
// there is a time limit) and its output put in place, on several threads,
// with one line on standard error per failed document and a progress bar.
#ifndef JW_CLI_BATCH_H
#define JW_CLI_BATCH_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plan.h"
#include "workers.h"

namespace jwcli {

struct BatchOptions {
    unsigned threads = 1;   // documents converted at once
    unsigned timeout = 0;   // seconds per document; 0 = convert in this process, unlimited
    bool force = false;     // replace existing outputs
    bool keepTime = false;  // give each output its input's modification time
};

// The run's temporary files (each office document's parts, LibreOffice's profiles and
// files) in one folder of their own: $TMPDIR points there while it lives, and the folder
// goes with it and with a stop, so that even a killed LibreOffice or worker leaves nothing
// in the temporary folder. Made before the first worker, which keeps the $TMPDIR it forks with.
class RunFolder {
public:
    explicit RunFolder(bool wanted);  // wanted: the run writes an office format
    ~RunFolder();
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

private:
    std::string path_;                // empty: none
    std::optional<std::string> before_;  // $TMPDIR as it was
};

// Converts every job; the number of documents that failed. first: a worker started
// already (made with c and o.timeout), the first thread's; null: each thread starts its own.
size_t runBatch(const std::vector<Job> &jobs, const Conversion &c, const BatchOptions &o,
                std::unique_ptr<Worker> first = nullptr);

}  // namespace jwcli

#endif
