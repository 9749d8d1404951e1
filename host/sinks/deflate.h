// Deflating the office parts with zlib: pieces at once, and the main part in blocks
// on worker threads as it is written, into a file.
#ifndef JW_HOST_SINKS_DEFLATE_H
#define JW_HOST_SINKS_DEFLATE_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sinks/xmlwriter.h"

namespace jwhost::office {

// zlib's fastest: the parts are repetitive XML, written for every document.
inline constexpr int kDeflateLevel = 1;

// zlib's raw deflate (level 1) of bytes: ended by a sync flush, so that more deflated
// bytes may follow, or with last, the end of the stream.
std::string deflateBytes(std::string_view bytes, bool last);

// A part's bytes deflated as they come, into a file: the bytes go in fixed blocks of
// kBlock, each deflated by zlib (raw deflate, level 1) on a worker thread with the 32 KiB
// before it as its dictionary and ended by a sync flush, so that the blocks in order are
// one deflate stream (not yet ended) whatever thread deflated which. The blocks and their
// sizes depend on the bytes only, so the same bytes give the same file. At most
// kInFlight blocks wait at a time: memory does not grow with the part.
class DeflatedStream : public ByteSink {
public:
    static constexpr size_t kBlock = 256 * 1024, kWindow = 32 * 1024, kInFlight = 4;
    explicit DeflatedStream(std::FILE *file);  // deflated bytes go to file (not closed here)
    ~DeflatedStream() override;
    DeflatedStream(const DeflatedStream &) = delete;
    DeflatedStream &operator=(const DeflatedStream &) = delete;

    bool put(const char *bytes, size_t n) override;
    // Deflates what is left and writes every block; false when a write or zlib failed.
    bool finish();
    uint64_t size() const { return size_; }      // bytes put
    uint32_t crc() const { return crc_; }        // their CRC-32

private:
    struct Block;
    void submit();                 // hands cur_ over as the next block
    void drain(size_t keep);       // writes finished blocks in order until at most keep wait
    void work();                   // a worker: deflates blocks until stopped
    static bool deflateBlock(void *stream, Block &b);
    void stop();

    std::FILE *file_;
    std::string cur_;              // the block being filled
    std::string window_;           // the last kWindow bytes before cur_
    std::deque<std::unique_ptr<Block>> order_;  // blocks handed over and not yet written, in order
    std::deque<Block *> todo_;     // of those, the ones no worker has taken
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable work_, done_;
    bool stopping_ = false;
    void *inline_ = nullptr;       // a z_stream of this thread, when no worker could start
    uint64_t size_ = 0;
    uint32_t crc_ = 0;
    bool failed_ = false;
};

}  // namespace jwhost::office

#endif
