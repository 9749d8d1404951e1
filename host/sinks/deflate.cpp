// The main part deflated in blocks on worker threads, and whole pieces deflated
// at once (zlib's raw deflate).
#include "sinks/deflate.h"

#include <zlib.h>

#include <cstring>

namespace jwhost::office {

namespace {

bool initStream(z_stream &z) {
    // Zeroed fields make zlib use its own allocator. The negative window bits below select raw
    // deflate, with no header or trailer, so outputs can be joined.
    z = z_stream{};
    return deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Deflates in (with dict before it) onto out, ending with a sync flush or, with last, the
// end of the stream. z is a stream of initStream, reset here.
bool deflateOnto(z_stream &z, std::string_view dict, std::string_view in, bool last, std::string &out) {
    // The reset drops the previous block's history, so the output depends on dict and in alone.
    // The dictionary has to be set after it and before the first deflate call.
    if (deflateReset(&z) != Z_OK) return false;
    if (!dict.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dict.data()),
                                              static_cast<uInt>(dict.size())) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    size_t at = out.size();
    // deflateBound covers the whole stream; the sync flush's empty block is 5 more bytes.
    out.resize(at + deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef *>(out.data() + at);
        z.avail_out = static_cast<uInt>(out.size() - at);
        int r = deflate(&z, flush);
        at = out.size() - z.avail_out;
        if (r == Z_STREAM_ERROR) return false;
        // A sync flush is complete only if output room is left over; a full buffer may mean that
        // flush bytes are still to come, so it grows and deflate is called again.
        if (last ? r == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) break;
        out.resize(out.size() + 4096);
    }
    out.resize(at);
    return true;
}

}  // namespace

std::string deflateBytes(std::string_view bytes, bool last) {
    z_stream z;
    std::string out;
    if (!initStream(z)) return out;
    if (!deflateOnto(z, {}, bytes, last, out)) out.clear();
    deflateEnd(&z);
    return out;
}

struct DeflatedStream::Block {
    std::string in, dict, out;
    uint64_t size = 0;
    uint32_t crc = 0;
    bool done = false, ok = false;
};

DeflatedStream::DeflatedStream(std::FILE *file) : file_(file) { cur_.reserve(kBlock); }

DeflatedStream::~DeflatedStream() {
    stop();
    if (inline_) {
        deflateEnd(static_cast<z_stream *>(inline_));
        delete static_cast<z_stream *>(inline_);
    }
}

void DeflatedStream::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Set under the lock, so that a worker cannot miss the notification between testing the
        // condition and going to sleep.
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &t : workers_) t.join();
    workers_.clear();
}

bool DeflatedStream::deflateBlock(void *stream, Block &b) {
    auto &z = *static_cast<z_stream *>(stream);
    b.size = b.in.size();
    b.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(b.in.data()), static_cast<uInt>(b.in.size())));
    b.ok = deflateOnto(z, b.dict, b.in, false, b.out);
    // Input and dictionary are freed now, as the block may wait for its turn to be written and
    // needs only its output by then.
    std::string().swap(b.in);
    std::string().swap(b.dict);
    return b.ok;
}

void DeflatedStream::work() {
    z_stream z;
    // Each worker has its own stream. If zlib cannot set it up, blocks are still marked done but
    // with ok false, so drain reports a failure instead of waiting forever.
    bool ready = initStream(z);
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
        if (todo_.empty()) break;  // stopping, and nothing left
        Block *b = todo_.front();
        todo_.pop_front();
        // Deflating runs unlocked: drain leaves the block's contents alone until done is set.
        lock.unlock();
        if (ready) deflateBlock(&z, *b);
        lock.lock();
        b->done = true;
        done_.notify_all();
    }
    if (ready) deflateEnd(&z);
}

bool DeflatedStream::put(const char *bytes, size_t n) {
    size_ += n;
    while (n) {
        size_t take = std::min(n, kBlock - cur_.size());
        cur_.append(bytes, take);
        bytes += take;
        n -= take;
        if (cur_.size() == kBlock) submit();
    }
    return !failed_;
}

void DeflatedStream::submit() {
    auto block = std::make_unique<Block>();
    Block &b = *block;
    b.dict = window_;
    // Must come before the swap empties cur_. For a full block the copy starts at 262144 - 32768 =
    // 229376; a shorter last block may be taken whole.
    window_.assign(cur_, cur_.size() - std::min(cur_.size(), kWindow));
    b.in.swap(cur_);
    cur_.reserve(kBlock);
    // The first block starts the workers: a small part is deflated here at the end.
    if (workers_.empty() && !inline_) {
        unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency may return 0 for unknown, which gives one worker.
        unsigned want = cores >= 3 ? 2 : 1;
        // If only some threads start, those do the work; if none does, blocks are deflated on this
        // thread.
        try {
            for (unsigned i = 0; i < want; ++i) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
        }
    }
    if (workers_.empty()) {
        if (!inline_) {
            auto *z = new z_stream;
            if (!initStream(*z)) {
                delete z;
                failed_ = true;
                return;
            }
            inline_ = z;
        }
        deflateBlock(inline_, b);
        b.done = true;
        order_.push_back(std::move(block));
    } else {
        std::lock_guard<std::mutex> lock(m_);
        order_.push_back(std::move(block));
        // The raw pointer stays valid while order_ owns the block, and drain releases a block only
        // once it is done.
        todo_.push_back(&b);
        work_.notify_one();
    }
    drain(kInFlight);
}

void DeflatedStream::drain(size_t keep) {
    std::unique_lock<std::mutex> lock(m_);
    while (!order_.empty()) {
        Block &b = *order_.front();
        if (!b.done) {
            // An unfinished front block is waited for only when more than keep are queued; this is
            // what holds put back when the workers lag.
            if (order_.size() <= keep) break;
            done_.wait(lock, [&b] { return b.done; });
        }
        std::unique_ptr<Block> mine = std::move(order_.front());
        order_.pop_front();
        // The block has left the queue, so the file write need not hold up the workers.
        lock.unlock();
        if (!mine->ok || std::fwrite(mine->out.data(), 1, mine->out.size(), file_) != mine->out.size()) failed_ = true;
        // Combining needs the length of the appended part and the blocks in order; crc() therefore
        // covers all bytes only after finish().
        crc_ = static_cast<uint32_t>(crc32_combine(crc_, mine->crc, static_cast<z_off_t>(mine->size)));
        mine.reset();
        lock.lock();
    }
}

bool DeflatedStream::finish() {
    if (!cur_.empty()) submit();
    drain(0);
    stop();
    if (std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

}  // namespace jwhost::office
