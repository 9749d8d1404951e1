// Buffered output for the sinks: bytes collect in a fixed buffer and go to a
// file in large writes, or collect in a string (tests, held output).
#ifndef JW_HOST_OUT_H
#define JW_HOST_OUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace jwhost {

class Out {
public:
    static constexpr size_t kBufferSize = 64 * 1024;  // bytes held before a write

    explicit Out(std::FILE *file);    // writes to file (not closed here)
    explicit Out(std::string *text);  // appends to text
    ~Out();                           // flushes what is left
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    // Inline fast path; the buffer is drained out of line when full.
    void put(char c) {
        if (used_ == kBufferSize) drain();
        buf_[used_++] = c;
    }
    // Short pieces inline, so that a literal's copy is a few moves.
    void put(std::string_view s) {
        if (s.size() <= kShort && s.size() <= kBufferSize - used_) {
            std::memcpy(buf_ + used_, s.data(), s.size());
            used_ += s.size();
        } else {
            putSlow(s);
        }
    }
    // The first n bytes of src (n at most N): one fixed-size copy of all N while the
    // buffer has room for them, so that a character costs no call.
    template <size_t N>
    void putFixed(const char (&src)[N], size_t n) {
        if (kBufferSize - used_ < N) return put(std::string_view(src, n));
        std::memcpy(buf_ + used_, src, N);
        used_ += n;
    }
    // Room for n bytes (at most kBufferSize) written straight into the buffer, which
    // then ends where advance() says: a format's loop writes through a pointer of its own.
    char *room(size_t n) {
        if (kBufferSize - used_ < n) drain();
        return buf_ + used_;
    }
    void advance(const char *end) { used_ = static_cast<size_t>(end - buf_); }
    void putInt(int64_t v);           // decimal
    void putHex(uint32_t v, int digits);  // upper-case hex, zero-padded to digits

    // Holding: nothing reaches the file until release(); discard() drops it all.
    void hold() { holding_ = true; }
    void release();
    void discard();

    bool flush();                     // writes everything out; false on a write error
    bool failed() const { return failed_ || overLimit_; }
    int writeError() const { return error_; }  // errno of the write that failed; 0 if none did
    // At most max bytes in all (0 = no limit); past it nothing more is written.
    void limit(uint64_t max) { limit_ = max; }
    bool overLimit() const { return overLimit_; }
    uint64_t limitBytes() const { return limit_; }
    // Marks the output as over its limit (a format's own buffer grew too large).
    void tooLarge() { overLimit_ = true; }

private:
    void drain();                     // empties the buffer (or moves it into held_)
    void fail();                      // a write to file_ failed: notes it and its errno
    bool admit(size_t n);             // counts n bytes against the limit; false past it
    void putLong(std::string_view s);
    void putSlow(std::string_view s);  // put() of any piece
    static constexpr size_t kShort = 64;  // bytes of a piece put() copies inline

    std::FILE *file_ = nullptr;       // destination file, or null
    std::string *text_ = nullptr;     // destination string, or null
    char buf_[kBufferSize];           // bytes not yet written
    size_t used_ = 0;                 // bytes of buf_ in use
    bool holding_ = false;            // keep everything until release()
    std::string held_;                // drained bytes kept while holding
    bool failed_ = false;             // a write to file_ failed
    int error_ = 0;                   // errno of that write
    uint64_t limit_ = 0;              // most bytes to write, 0 = any number
    uint64_t total_ = 0;              // bytes drained so far
    bool overLimit_ = false;          // the limit was reached; later bytes are dropped
};

}  // namespace jwhost

#endif
