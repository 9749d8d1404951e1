// Buffered output: draining and held output.
#include "out.h"

#include <cerrno>
#include <charconv>

namespace jwhost {

// Gathers small pieces in one buffer and passes them on to a file, a string or, while holding, to
// held_. Bytes are counted against the limit when they leave the buffer, not when they are put.
// Pieces larger than the buffer skip it, after a drain that keeps the order.
Out::Out(std::FILE *file) : file_(file) {}
Out::Out(std::string *text) : text_(text) {}
Out::~Out() { flush(); }

void Out::fail() {
    failed_ = true;
    // errno has to be read before any other library call can change it.
    error_ = errno;
}

bool Out::admit(size_t n) {
    if (overLimit_) return false;
    // A block that crosses the limit is dropped whole: with a limit of 100000, a first drain of
    // 65536 passes and a second, reaching 131072, writes nothing.
    total_ += n;
    if (limit_ && total_ > limit_) {
        overLimit_ = true;
        return false;
    }
    return true;
}

void Out::drain() {
    if (used_ == 0) return;
    if (!admit(used_)) {
        used_ = 0;
        return;
    }
    if (holding_) {
        held_.append(buf_, used_);
    } else if (text_) {
        text_->append(buf_, used_);
    } else if (file_ && !failed_) {
        if (std::fwrite(buf_, 1, used_, file_) != used_) fail();
    }
    used_ = 0;
}

void Out::putSlow(std::string_view s) {
    if (s.size() <= kBufferSize - used_) {
        if (!s.empty()) std::memcpy(buf_ + used_, s.data(), s.size());
        used_ += s.size();
    } else {
        putLong(s);
    }
}

void Out::putLong(std::string_view s) {
    drain();
    if (s.size() <= kBufferSize) {
        // The buffer is empty now, so the piece fits and can't come back here.
        put(s);
        return;
    }
    if (!admit(s.size())) return;
    if (holding_) held_.append(s);
    else if (text_) text_->append(s);
    else if (file_ && !failed_ && std::fwrite(s.data(), 1, s.size(), file_) != s.size()) fail();
}

void Out::putInt(int64_t v) {
    char tmp[24];
    // to_chars: no locale and no format string, which a number in every run of a format would pay for.
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    put(std::string_view(tmp, static_cast<size_t>(r.ptr - tmp)));
}

void Out::putHex(uint32_t v, int digits) {
    char tmp[16];
    int n = std::snprintf(tmp, sizeof tmp, "%0*X", digits, v);
    put(std::string_view(tmp, static_cast<size_t>(n)));
}

void Out::release() {
    if (!holding_) return;
    drain();
    holding_ = false;
    std::string held;
    held.swap(held_);
    // putLong counts these bytes again; with 80 held under a limit of 100, the total would
    // otherwise reach 160 and the output be dropped.
    total_ -= held.size();  // counted once already
    putLong(held);
}

void Out::discard() {
    used_ = 0;
    held_.clear();
    holding_ = false;
}

bool Out::flush() {
    // Held bytes stay put, so a destructor running before release() writes none of them.
    if (holding_) return !failed_;
    drain();
    if (file_ && !failed_ && std::fflush(file_) != 0) fail();
    return !failed_;
}

}  // namespace jwhost
