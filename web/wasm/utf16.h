// UTF-8 to UTF-16, for the package's way to a JavaScript string in Node: there a
// string is made from UTF-16 about ten times as fast as from UTF-8 (Buffer's
// "utf16le" is a copy; its UTF-8 decoding goes a character at a time), so the
// module hands its text outputs over as UTF-16.
#ifndef JW_WEB_UTF16_H
#define JW_WEB_UTF16_H

#include <cstddef>
#include <cstdint>

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

namespace jwweb {

// Decodes the n bytes at s into out, which has room for n units (UTF-16 never needs more
// units than UTF-8 has bytes); gives the units written, or SIZE_MAX when the bytes are not
// well-formed UTF-8 (an overlong form, a surrogate, a code point past U+10FFFF, a
// sequence cut short), which the caller then decodes its own way.
inline size_t utf8ToUtf16(const uint8_t *s, size_t n, char16_t *out) {
    size_t i = 0, u = 0;
    while (i < n) {
#ifdef __wasm_simd128__
        // Sixteen bytes widened to units at a time, of which those before the first
        // that is not ASCII count (u <= i, so the sixteen units fit).
        if (n - i >= 16) {
            v128_t v = wasm_v128_load(s + i);
            wasm_v128_store(out + u, wasm_u16x8_extend_low_u8x16(v));
            wasm_v128_store(out + u + 8, wasm_u16x8_extend_high_u8x16(v));
            uint32_t high = static_cast<uint32_t>(wasm_i8x16_bitmask(v));
            size_t ascii = high ? static_cast<size_t>(__builtin_ctz(high)) : 16;
            i += ascii;
            u += ascii;
            if (ascii) continue;
        }
#endif
        uint32_t b = s[i];
        if (b < 0x80) {
            out[u++] = static_cast<char16_t>(b);
            ++i;
            continue;
        }
        // The sequence's length and the range of its second byte (which rules out the
        // overlong forms, the surrogates and what lies past U+10FFFF).
        size_t len;
        uint32_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return SIZE_MAX;
        }
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) return SIZE_MAX;
        uint32_t cp = b & (0x7Fu >> len);
        for (size_t k = 1; k < len; ++k) {
            uint32_t c = s[i + k];
            if ((c & 0xC0) != 0x80) return SIZE_MAX;
            cp = (cp << 6) | (c & 0x3F);
        }
        i += len;
        if (cp < 0x10000) {
            out[u++] = static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            out[u++] = static_cast<char16_t>(0xD800 | (cp >> 10));
            out[u++] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        }
    }
    return u;
}

}  // namespace jwweb

#endif
