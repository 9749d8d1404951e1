// Fuzz target: the byte reader and the four run-length-coded streams alone,
// driven by a sequence of operations taken from the input and checked, value
// by value, against a plain model: the file's bytes for the reader and the
// harness's reference decoder for the streams. Snapshots of the text and token
// streams are taken and restored through VwStreamTell / VwStreamSeek.
//
// Input: byte 0 chooses short host reads, byte 1 is the number of operations,
// then 8 bytes per operation (code, selector, 32-bit a, 16-bit b), then the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "harness.h"
#include "reason.h"
#include "interface/interface.h"
#include "io/io.h"
#include "translate/translate.h"

namespace {

constexpr uint32_t kShortReads[8] = {0, 1, 7, 13, 0, 100, 511, 0};
constexpr size_t kOpSize = 8;
constexpr uint32_t kMaxGetc = 600;  // bytes one operation reads, a little over a buffer

// The reader as the model sees it: its position, and whether the last read
// found nothing (xbtell is then one past the position).
struct RefReader {
    int64_t pos = 0;
    bool pastEnd = false;
    bool known = true;      // stream operations move the reader to places the model does not follow
    bool mayUnget = false;  // the last operation was an xbgetc that returned a byte
    // xbtell counts in 32 bits: one past a position of 2^31 - 1 wraps around, as the
    // reader's offsets do.
    int64_t tell() const { return static_cast<int32_t>(static_cast<uint32_t>(pos + (pastEnd ? 1 : 0))); }
};

struct RefStream {
    std::vector<uint8_t> data;  // the block's decoded bytes
    int64_t pos = 0;
    bool pastEnd = false;
    int64_t tell() const { return pos + (pastEnd ? 1 : 0); }
};

struct Fixture {
    std::span<const uint8_t> file;
    fuzz::PlainFile host;
    CharFile *cf;
    Proc *proc;
    RleStream *streams[4];
    RefReader reader;
    RefStream refs[4];

    explicit Fixture(std::span<const uint8_t> bytes) : file(bytes), host(bytes) {
        proc = VwAllocProc();
        FUZZ_CHECK(proc != nullptr);
        cf = VwBlockToChar(host.handle());
        FUZZ_CHECK(cf != nullptr);
        // The reader and the streams as VwStreamOpen leaves them.
        io_bind(cf, proc);
        streams[0] = &proc->formatStream;
        streams[1] = &proc->infoStream;
        streams[2] = &proc->textStream;
        streams[3] = &proc->tokenStream;
        // The information stream keeps decoder checkpoints, as opening a document sets it up.
        proc->readMisses = 0;
        rle_bind_marks(&proc->infoStream, &proc->infoMarks, proc);
        for (RleStream *s : streams) rle_open(s, 0, 0, proc);
        proc->paraStyle = 0;
        proc->loadedStyle = 0;  // a restore then loads no paragraph format
        proc->entryState = ENTRY_READY;  // as a section leaves it: tell and seek accept the record
    }
    ~Fixture() {
        VwCharToBlock(cf);
        VwFreeProc(proc);
    }

    // --- the reader ---
    int32_t refGetc() {
        int32_t b = fuzz::byteAt(file, static_cast<uint64_t>(reader.pos));
        if (b >= 0) {
            ++reader.pos;
            reader.pastEnd = false;
        } else {
            reader.pastEnd = true;
        }
        return b;
    }
    void checkTell() {
        if (reader.known) FUZZ_CHECK(xbtell(proc) == reader.tell(), xbtell(proc), reader.tell());
    }
    int32_t getc() {
        int32_t got = xbgetc(proc);
        if (reader.known) {
            int32_t want = refGetc();
            FUZZ_CHECK(got == want, got, want);
        }
        reader.mayUnget = got >= 0;
        return got;
    }
    void seek(int32_t offset, int16_t origin) {
        int64_t target = offset;
        bool fails = false;
        if (origin == 1) {
            if (!reader.known) {
                xbseek(offset, origin, proc);
                return;
            }
            target += reader.tell();
        } else if (origin == 2) {
            target += static_cast<int64_t>(file.size());
            // The host refuses a target before the start; a told position of 2^31 or more
            // cannot be told from a failure.
            fails = target < 0 || target > INT32_MAX;
        }
        fails = fails || target < 0 || target > INT32_MAX;
        int32_t r = xbseek(offset, origin, proc);
        FUZZ_CHECK(r == (fails ? -1 : 0), r, target);
        if (!fails) {
            reader.pos = target;
            reader.pastEnd = false;
            reader.known = true;
        }
    }

    // --- a stream ---
    void checkInvariants(int i) {
        const RleStream *s = streams[i];
        const RleSave *v = s->save;
        FUZZ_CHECK(s->bufCount >= 0 && s->bufCount <= s->bufSize, s->bufCount);
        FUZZ_CHECK(s->bufLeft >= -1 && s->bufLeft <= s->bufCount, s->bufLeft);
        if (s->bufLeft > 0) FUZZ_CHECK(s->bufPtr == s->buf + (s->bufCount - s->bufLeft));
        if (v->dataLength <= INT32_MAX) {
            FUZZ_CHECK(int64_t{s->bufPos} + s->bufCount + s->dataLeft == v->dataLength, s->bufPos, s->dataLeft);
            FUZZ_CHECK(int64_t{s->bufPos} == int64_t{v->dataLength} - v->fillDataLeft, s->bufPos, v->fillDataLeft);
        }
    }
    // The model's next decoded byte of stream i, or -1 past the end.
    int32_t refByte(int i) {
        RefStream &r = refs[i];
        if (r.pos < static_cast<int64_t>(r.data.size())) {
            r.pastEnd = false;
            return r.data[static_cast<size_t>(r.pos++)];
        }
        r.pastEnd = true;
        return -1;
    }
    int32_t dgetc(int i) {
        int32_t got = xbdgetc(streams[i], proc);
        int32_t want = refByte(i);
        FUZZ_CHECK(got == want, got, want);
        reader.known = false;
        return got;
    }
    void dseek(int i, int32_t offset, int16_t origin) {
        RefStream &r = refs[i];
        int64_t target = offset;
        if (origin == 1) target += r.tell();
        bool fails = target < 0 || target >= static_cast<int64_t>(r.data.size());
        int32_t got = xbdseek(offset, origin, streams[i], proc);
        FUZZ_CHECK(got == (fails ? -1 : 0), got, target);
        if (!fails) {
            r.pos = target;
            r.pastEnd = false;
        }
        reader.known = false;
    }
};

int32_t le32(const uint8_t *p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t ops = std::min<size_t>(data[1], (size - 2) / kOpSize);
    const uint8_t *op = data + 2;
    std::span<const uint8_t> fileBytes(data + 2 + ops * kOpSize, size - 2 - ops * kOpSize);
    if (!fuzz::withinBudget(fileBytes)) return -1;
    Fixture fx(fileBytes);
    fx.host.maxRead = kShortReads[data[0] & 7];

    struct Saved {
        uint8_t bytes[VW_SAVE_SIZE];
        RefStream text, token;
    };
    std::vector<Saved> saved;
    static const bool debug = std::getenv("FUZZ_DEBUG") != nullptr;  // prints each operation

    for (size_t n = 0; n < ops; ++n, op += kOpSize) {
        const uint8_t code = op[0] % 14, sel = op[1];
        const int32_t a = le32(op + 2);
        const uint16_t b = static_cast<uint16_t>(op[6] | op[7] << 8);
        const int si = sel & 3;
        if (debug) std::fprintf(stderr, "op %zu: code %d sel %#x a %d b %u\n", n, code, sel, a, b);
        const bool wasGetc = fx.reader.mayUnget;
        fx.reader.mayUnget = false;
        switch (code) {
        case 0:
            for (uint32_t i = 0; i <= b % kMaxGetc; ++i) fx.getc();
            break;
        case 1: {
            static constexpr int16_t origins[4] = {0, 1, 2, 7};  // 7 counts as absolute
            fx.seek(a, origins[(sel >> 2) & 3]);
            break;
        }
        case 2:
            fx.getc();
            break;
        case 3:
            if (fx.reader.known) {
                RefReader before = fx.reader;
                int32_t got = get_long(fx.proc);
                fx.reader = before;
                uint32_t v = 0;
                for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(fx.refGetc()) << (8 * i);
                FUZZ_CHECK(got == static_cast<int32_t>(v), got, static_cast<int32_t>(v));
            } else {
                get_long(fx.proc);
            }
            break;
        case 4:
            if (wasGetc) {
                xbungetc(fx.proc);
                if (fx.reader.known) --fx.reader.pos;
            }
            break;
        case 5:
            if (fx.reader.known) {
                RefReader before = fx.reader;
                int32_t got = get_int(fx.proc);
                fx.reader = before;
                uint32_t lo = static_cast<uint32_t>(fx.refGetc()) & 0xFF, hi = static_cast<uint32_t>(fx.refGetc());
                int32_t want = static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo));
                FUZZ_CHECK(got == want, got, want);
            } else {
                get_int(fx.proc);
            }
            break;
        case 6: {
            // Open a stream on coded data anywhere in (or just past) the file. A length
            // of 2^31 or more reads as a block without data.
            uint32_t filePos = static_cast<uint32_t>(a) % static_cast<uint32_t>(fileBytes.size() + 64);
            uint32_t length = (sel & 0x80) ? 0x80000000u | b : b;
            rle_open(fx.streams[si], filePos, length, fx.proc);
            fx.refs[si] = {};
            if (length <= INT32_MAX) fx.refs[si].data = fuzz::refDecode(fileBytes, filePos, length);
            break;
        }
        case 7:
            for (uint32_t i = 0; i <= b % kMaxGetc; ++i) fx.dgetc(si);
            break;
        case 8: {
            // Aim inside the block most of the time, anywhere now and then.
            int32_t off = a;
            if (sel & 0x40) off = static_cast<int32_t>(static_cast<uint32_t>(a) % (fx.refs[si].data.size() + 2));
            fx.dseek(si, off, (sel & 0x20) ? 1 : 0);
            break;
        }
        case 9: {
            RefStream before = fx.refs[si];
            int32_t got = get_d_int(fx.streams[si], fx.proc);
            fx.refs[si] = before;
            uint32_t lo = static_cast<uint32_t>(fx.refByte(si)) & 0xFF, hi = static_cast<uint32_t>(fx.refByte(si));
            int32_t want = static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo));
            FUZZ_CHECK(got == want, got, want);
            fx.reader.known = false;
            break;
        }
        case 10:
            FUZZ_CHECK(xbdtell(fx.streams[si], fx.proc) == fx.refs[si].tell(), xbdtell(fx.streams[si], fx.proc),
                       fx.refs[si].tell());
            break;
        case 11: {
            // get_d_long against the model's bytes.
            RefStream before = fx.refs[si];
            int32_t got = get_d_long(fx.streams[si], fx.proc);
            fx.refs[si] = before;
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(fx.refByte(si)) << (8 * i);
            FUZZ_CHECK(got == static_cast<int32_t>(v), got, static_cast<int32_t>(v));
            fx.reader.known = false;
            break;
        }
        case 12: {
            Saved s;
            FUZZ_CHECK(VwStreamTell(fx.cf, fx.proc) == 0);
            VwGetData(s.bytes, fx.proc);
            s.text = fx.refs[2];
            s.token = fx.refs[3];
            saved.push_back(std::move(s));
            break;
        }
        case 13:
            if (!saved.empty()) {
                const Saved &s = saved[b % saved.size()];
                VwSetData(s.bytes, fx.proc);
                FUZZ_CHECK(VwStreamSeek(fx.cf, fx.proc) == 0);
                fx.refs[2] = s.text;
                fx.refs[3] = s.token;
                fx.reader.known = false;
            }
            break;
        }
        fx.checkTell();
        for (int i = 0; i < 4; ++i) fx.checkInvariants(i);
    }
    return 0;
}
