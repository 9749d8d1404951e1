// Error lines with their control characters escaped (jwhost::oneLine).
#include "report.h"

#include <cstdio>
#include <cstring>

namespace jwcli {

// The text is copied at once, since a later strerror call may overwrite its buffer.
std::string errnoText(int err) { return std::strerror(err); }

void printError(std::string_view message) {
    std::string line = "jwconvert: " + oneLine(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

void printFailure(std::string_view file, std::string_view reason) {
    // File and reason are joined before printError escapes them, so a line break in a file name
    // can't split the line.
    std::string message(file);
    message += ": ";
    message += reason;
    printError(message);
}

// Does not advance done_: a failed document needs a call of done() as well.
void Reporter::failed(const std::string &file, const std::string &reason) {
    std::lock_guard<std::mutex> lock(mu_);
    clearBar();
    printFailure(file, reason);
    ++failures_;
    drawBar();
}

void Reporter::done() {
    std::lock_guard<std::mutex> lock(mu_);
    ++done_;
    drawBar();
}

void Reporter::finish() {
    std::lock_guard<std::mutex> lock(mu_);
    clearBar();
}

// Takes no lock itself, like drawBar: callers hold mu_, which can't be locked twice.
void Reporter::clearBar() {
    if (bar_ && drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void Reporter::drawBar() {
    if (!bar_) return;
    constexpr size_t width = 30;
    // With 3 of 8 done, 3 * 30 / 8 gives 11 marks; a total of 0 shows a full bar.
    size_t filled = total_ ? done_ * width / total_ : width;
    std::string bar(filled, '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done_, total_);
    if (failures_) std::fprintf(stderr, ", %zu failed", failures_);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace jwcli
