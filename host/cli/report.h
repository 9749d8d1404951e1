// What jwconvert tells on standard error: one line per failure, whatever the
// file names hold, and the progress bar of a batch.
#ifndef JW_CLI_REPORT_H
#define JW_CLI_REPORT_H

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "names.h"

namespace jwcli {

// s with its control characters escaped (\n, \t, \x1B, ...), so that it shows on one line.
using jwhost::oneLine;
// The C library's text for errno value err ("Permission denied").
std::string errnoText(int err);
// Prints "jwconvert: message" on standard error as one line.
void printError(std::string_view message);
// Prints "jwconvert: file: reason" on standard error as one line.
void printFailure(std::string_view file, std::string_view reason);

// Reports failures and draws the progress bar; shared by the threads.
class Reporter {
public:
    Reporter(size_t total, bool bar) : total_(total), bar_(bar) {}

    void failed(const std::string &file, const std::string &reason);  // one failure line
    void done();                                                       // one more document finished
    void finish();                                                     // takes the bar off the screen
    size_t failures() const { return failures_; }

private:
    void clearBar();
    void drawBar();

    std::mutex mu_;
    size_t total_;        // documents to convert
    size_t done_ = 0;     // documents finished, converted or not
    size_t failures_ = 0; // documents that failed
    bool bar_;            // draw a progress bar
    bool drawn_ = false;  // the bar is on the screen
};

}  // namespace jwcli

#endif
