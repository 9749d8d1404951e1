// The plain-text format: paragraphs as lines, tabs as tab characters, line
// breaks as newlines, page breaks as form feeds, in UTF-8.
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sinks/sinks.h"

namespace jwhost {

namespace {

class TextSink : public ModelSink {
public:
    TextSink(Out &out, const CodePage &cp) : ModelSink(out, cp) {
        printableSame_ = true;
        for (int b = 0x20; b < 0x7F; ++b) {
            const CodeChar &c = cp[static_cast<uint8_t>(b)];
            printableSame_ = printableSame_ && c.utf8Len == 1 && static_cast<uint8_t>(c.utf8[0]) == b;
        }
    }

protected:
    void text(const CodeChar &c, uint8_t) override { out_.putFixed(c.utf8, c.utf8Len); }
    // The characters go straight into the output's buffer: stretches of printable ASCII
    // are copied many bytes at a time, and each other byte's UTF-8 form is a fixed copy
    // of eight bytes of which its length is kept.
    void texts(const uint8_t *bytes, size_t n) override {
        while (n > 0) {
            size_t piece = n < kPiece ? n : kPiece;
            char *start = out_.room(piece * sizeof(CodeChar::utf8));
            char *p = start;
            size_t i = 0;
            while (i < piece) {
                if (printableSame_) {
                    size_t ascii = copyAscii(bytes + i, p, piece - i);
                    i += ascii;
                    p += ascii;
                    if (i == piece) break;
                }
                const CodeChar &c = cp_[bytes[i++]];
                std::memcpy(p, c.utf8, sizeof c.utf8);
                p += c.utf8Len;
            }
            out_.advance(p);
            bytes += piece;
            n -= piece;
        }
    }
    void specialChar(uint16_t code, const CharState &) override {
        switch (code) {
        case SO_SPECIAL_TAB: out_.put('\t'); break;
        case SO_SPECIAL_LINEBREAK: out_.put('\n'); break;
        case SO_SPECIAL_PAGEBREAK: out_.put('\f'); break;
        case SO_SPECIAL_NBSPACE: out_.put("\xC2\xA0"); break;      // U+00A0
        case SO_SPECIAL_NBHYPHEN: out_.put("\xE2\x80\x91"); break;  // U+2011
        default: out_.put(fieldText(code)); break;
        }
    }
    void endParagraph() override { out_.put('\n'); }

private:
    // Copies the printable ASCII (0x20 to 0x7E) at the start of src[0..n) to dst and
    // returns how many bytes that is. dst[0..n) may be written beyond them.
    static size_t copyAscii(const uint8_t *src, char *dst, size_t n) {
        size_t k = 0;
#if defined(__SSE2__)
        // Sixteen at a time: printable bytes are above 0x1F and below 0x7F as signed bytes
        // (those from 0x80 on are negative).
        const __m128i above = _mm_set1_epi8(0x1F), below = _mm_set1_epi8(0x7F);
        for (; k + 16 <= n; k += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), x);
            __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(x, above), _mm_cmplt_epi8(x, below));
            auto other = static_cast<uint32_t>(~_mm_movemask_epi8(printable)) & 0xFFFFu;
            if (other) return k + static_cast<size_t>(std::countr_zero(other));
        }
#endif
        if constexpr (std::endian::native == std::endian::little) {
            // Eight at a time: a byte below 0x20 borrows, one of 0x7F carries and one above
            // sets its top bit; the lowest flagged byte is the first that is not printable
            // (a borrow or a carry only disturbs the bytes above the one it comes from).
            constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
            for (; k + 8 <= n; k += 8) {
                uint64_t x;
                std::memcpy(&x, src + k, 8);
                std::memcpy(dst + k, &x, 8);
                uint64_t other = ((x - 0x20 * kOnes) | x | (x + kOnes)) & kTops;
                if (other) return k + static_cast<size_t>(std::countr_zero(other)) / 8;
            }
        }
        for (; k < n; ++k) {
            if (src[k] < 0x20 || src[k] > 0x7E) return k;
            dst[k] = static_cast<char>(src[k]);
        }
        return k;
    }

    // Bytes written through one window of the output: each takes at most eight bytes there.
    static constexpr size_t kPiece = Out::kBufferSize / sizeof(CodeChar::utf8) / 8;
    bool printableSame_;  // every printable ASCII byte's UTF-8 form is the byte itself
};

}  // namespace

std::unique_ptr<Sink> makeTextSink(Out &out, const SinkOptions &o) { return std::make_unique<TextSink>(out, o.cp); }

}  // namespace jwhost
