// CharTable: each byte of a code page as a format writes it, worked out once.
#ifndef JW_HOST_CHARTABLE_H
#define JW_HOST_CHARTABLE_H

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "ascii.h"
#include "encoding.h"
#include "out.h"

namespace jwhost {

// A character's bytes in a format where each character is a fixed string of at most
// seven bytes (plain text): one copy of all eight writes it, and n of them count.
struct CharForm {
    char s[7];
    uint8_t n;
};
using CharForms = std::array<CharForm, 256>;
static_assert(sizeof(CharForm) == 8);

// What a format whose characters do not depend on each other writes for each
// byte of the code page, worked out once with the format's own writer, so that
// the characters of a run are copies of it: every format that writes text byte
// by byte (HTML, RTF, JSON, and the office formats' XML text) keeps one.
class CharTable {
public:
    template <typename Write>
    CharTable(const CodePage &cp, Write write) {
        for (int b = 0; b < 256; ++b) {
            std::string s;
            {
                Out o(&s);
                write(o, cp[static_cast<uint8_t>(b)]);
            }
            Entry &e = entries_[static_cast<size_t>(b)];
            e.n = s.size() <= sizeof e.s ? static_cast<uint8_t>(s.size()) : kLong;
            if (e.n != kLong) std::memcpy(e.s, s.data(), s.size());
            else allFit_ = false;
            e.space = s == " " ? 1 : 0;
            same_[static_cast<size_t>(b)] = s.size() == 1 && static_cast<uint8_t>(s[0]) == b;
        }
        // Stretches of printable ASCII go many bytes at a time when the format writes all
        // but a few of those bytes as themselves; the few stop a stretch.
        for (int b = 0x20; b < 0x7F; ++b) {
            if (same_[static_cast<size_t>(b)]) continue;
            if (stopCount_ < kMaxStops) stops_[stopCount_] = static_cast<uint8_t>(b);
            ++stopCount_;
        }
    }
    // Fills forms with every byte's form, when each fits there; false when one does not.
    bool forms(CharForms &forms) const {
        for (size_t b = 0; b < entries_.size(); ++b) {
            const Entry &e = entries_[b];
            if (e.n == kLong || e.n > sizeof forms[b].s) return false;
            std::memcpy(forms[b].s, e.s, e.n);
            forms[b].n = e.n;
        }
        return true;
    }
    // Writes the characters bytes[0..n) to out; write for one whose form is too long to keep.
    // They go straight into the output's buffer, each a fixed copy of its form's room.
    template <typename Write>
    void put(Out &out, const uint8_t *bytes, size_t n, const CodePage &cp, Write write) const {
        switch (stopCount_) {
        case 0: return putWith<0>(out, bytes, n, cp, write);
        case 1: return putWith<1>(out, bytes, n, cp, write);
        case 2: return putWith<2>(out, bytes, n, cp, write);
        case 3: return putWith<3>(out, bytes, n, cp, write);
        case 4: return putWith<4>(out, bytes, n, cp, write);
        case 5: return putWith<5>(out, bytes, n, cp, write);
        case 6: return putWith<6>(out, bytes, n, cp, write);
        default: return putWith<-1>(out, bytes, n, cp, write);  // too many: byte by byte
        }
    }

    // Bytes of one form at most, for the raw writes below.
    static constexpr size_t kMax = 22;
    // Every byte's form fits the table: the raw writes below may be used.
    bool allFit() const { return allFit_; }
    // Writes the forms of bytes[0..n) at p, which has room for n * kMax bytes; returns
    // their end. Only for a table whose forms all fit.
    char *put(char *p, const uint8_t *bytes, size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            const Entry &e = entries_[bytes[i]];
            std::memcpy(p, e.s, sizeof e.s);
            p += e.n;
        }
        return p;
    }
    // The same up to the first space that follows a space (*prevSpace: the byte before
    // bytes[0] was one, updated), at most n bytes; sets *taken to the bytes written.
    char *putToDoubleSpace(char *p, const uint8_t *bytes, size_t n, bool *prevSpace, size_t *taken) const {
        unsigned prev = *prevSpace;
        size_t i = 0;
        for (; i < n; ++i) {
            const Entry &e = entries_[bytes[i]];
            // One test of both (no branch on prev alone, which words make unpredictable).
            if (prev & e.space) break;
            std::memcpy(p, e.s, sizeof e.s);
            p += e.n;
            prev = e.space;
        }
        *prevSpace = prev != 0;
        *taken = i;
        return p;
    }
    // Appends the forms of bytes[0..n) to out (a table whose forms all fit).
    void append(std::string &out, const uint8_t *bytes, size_t n) const {
        size_t at = out.size();
        out.resize(at + n * kMax);
        char *p = put(out.data() + at, bytes, n);
        out.resize(static_cast<size_t>(p - out.data()));
    }
    // One byte's form (empty for one too long to keep), and whether it is a space.
    std::string text(uint8_t byte) const {
        const Entry &e = entries_[byte];
        return e.n == kLong ? std::string() : std::string(e.s, e.n);
    }
    bool space(uint8_t byte) const { return entries_[byte].space != 0; }

private:
    // put() for a format with N stops among the printable ASCII bytes (-1: more than kMaxStops).
    template <int N, typename Write>
    void putWith(Out &out, const uint8_t *bytes, size_t n, const CodePage &cp, Write write) const {
        while (n > 0) {
            size_t piece = n < kPiece ? n : kPiece;
            char *p = out.room(piece * sizeof(Entry::s));
            size_t i = 0;
            while (i < piece) {
                if constexpr (N >= 0) {
                    size_t same = copyAscii<N>(bytes + i, p, piece - i, stops_);
                    i += same;
                    p += same;
                    if (i == piece) break;
                }
                const Entry &e = entries_[bytes[i++]];
                if (e.n != kLong) {
                    std::memcpy(p, e.s, sizeof e.s);
                    p += e.n;
                } else {
                    out.advance(p);
                    write(out, cp[bytes[i - 1]]);
                    p = out.room((piece - i) * sizeof(Entry::s));
                }
            }
            out.advance(p);
            bytes += piece;
            n -= piece;
        }
    }

    static constexpr uint8_t kLong = 0xFF;  // n of an entry whose form did not fit
    struct Entry {
        char s[kMax];   // the form written, not NUL-terminated
        uint8_t n;      // its bytes, or kLong
        uint8_t space;  // 1: the form is a single space
    };
    static_assert(sizeof(Entry) == 24);
    std::array<Entry, 256> entries_{};
    std::array<bool, 256> same_{};  // the byte's form is the byte itself
    static constexpr size_t kPiece = 1024;  // bytes written through one room of the output
    uint8_t stops_[kMaxStops] = {}; // the first printable ASCII bytes whose form is not themselves
    int stopCount_ = 0;             // how many there are in all
    bool allFit_ = true;            // no entry is kLong
};

}  // namespace jwhost

#endif
