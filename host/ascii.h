// Stretches of printable ASCII, which most formats write as they are: found and
// copied many bytes at a time.
#ifndef JW_HOST_ASCII_H
#define JW_HOST_ASCII_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jwhost {

// The most bytes copyAscii can be told to stop at.
inline constexpr int kMaxStops = 6;

// Copies the bytes at the start of src[0..n) that are printable ASCII (0x20 to 0x7E)
// and none of the first N of stops to dst, and returns how many bytes that is;
// dst[0..n) may be written beyond them.
template <int N>
size_t copyAscii(const uint8_t *src, char *dst, size_t n, const uint8_t (&stops)[kMaxStops]) {
    static_assert(N >= 0 && N <= kMaxStops);
    size_t k = 0;
#if defined(__SSE2__)
    {
        // Sixteen at a time: printable bytes are above 0x1F and below 0x7F as signed bytes
        // (those from 0x80 on are negative).
        const __m128i above = _mm_set1_epi8(0x1F), below = _mm_set1_epi8(0x7F);
        __m128i stop[N > 0 ? N : 1];
        for (int s = 0; s < N; ++s) stop[s] = _mm_set1_epi8(static_cast<char>(stops[s]));
        for (; k + 16 <= n; k += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), x);
            __m128i same = _mm_and_si128(_mm_cmpgt_epi8(x, above), _mm_cmplt_epi8(x, below));
            for (int s = 0; s < N; ++s) same = _mm_andnot_si128(_mm_cmpeq_epi8(x, stop[s]), same);
            auto other = static_cast<uint32_t>(~_mm_movemask_epi8(same)) & 0xFFFFu;
            if (other) return k + static_cast<size_t>(std::countr_zero(other));
        }
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Eight at a time. A byte below 0x20 borrows, one of 0x7F carries and one above sets
        // its top bit; a stop's byte is a zero of x ^ stop, which borrows in turn. Borrows and
        // carries only disturb the bytes above the one they come from, so the lowest flagged
        // byte is the first that is not copied as itself.
        constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
        for (; k + 8 <= n; k += 8) {
            uint64_t x;
            std::memcpy(&x, src + k, 8);
            std::memcpy(dst + k, &x, 8);
            uint64_t other = (x - 0x20 * kOnes) | x | (x + kOnes);
            for (int s = 0; s < N; ++s) {
                uint64_t v = x ^ (stops[s] * kOnes);
                other |= (v - kOnes) & ~v;
            }
            other &= kTops;
            if (other) return k + static_cast<size_t>(std::countr_zero(other)) / 8;
        }
    }
    for (; k < n; ++k) {
        uint8_t b = src[k];
        if (b < 0x20 || b > 0x7E) return k;
        for (int s = 0; s < N; ++s)
            if (b == stops[s]) return k;
        dst[k] = static_cast<char>(b);
    }
    return k;
}

}  // namespace jwhost

#endif
