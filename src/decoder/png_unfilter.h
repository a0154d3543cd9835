#pragma once
// Undoing a PNG row's filter, for the PNG inflater and its tests. Each row
// holds pixels of BPP bytes (1, 2, 3, 4, 6 or 8), filtered against the row
// before it (a row of zeros above the first), and has room for a few bytes
// more past its end, which unfiltering may read but never uses.

#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Bytes past a row that unfiltering may read (not use).
inline constexpr size_t UNFILTER_ROOM_PAST = 8;

#ifdef __SSE2__
// Filters 1, 3 and 4 (Sub, Average, Paeth) undone for pixels of 3 or 4
// bytes, a pixel at a time with its bytes side by side in 16-bit lanes: the
// pixels of a row depend on each other in turn, so the bytes of one are what
// can be done together. Reads a byte past a 3-byte pixel, which the rows
// leave room for.
template <int FILTER, int BPP>
void unfilter_sse2(uchar *__restrict x, const uchar *__restrict above, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](const uchar *from) {
        int bytes;
        std::memcpy(&bytes, from, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
    };
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const auto pick = [](__m128i when, __m128i then, __m128i otherwise) {
        return _mm_or_si128(_mm_and_si128(when, then), _mm_andnot_si128(when, otherwise));
    };
    const __m128i low_bytes = _mm_set1_epi16(0xff);
    __m128i a = zero, c = zero; // the pixel to the left, unfiltered, and the one above it
    for (size_t i = 0; i + BPP <= n; i += BPP) {
        __m128i predicted;
        if constexpr (FILTER == 1) {
            predicted = a;
        } else if constexpr (FILTER == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, load(above + i)), 1);
        } else {
            const __m128i b = load(above + i);
            const __m128i to_a = _mm_sub_epi16(b, c), to_b = _mm_sub_epi16(a, c); // p - a, p - b
            const __m128i pa = abs16(to_a), pb = abs16(to_b), pc = abs16(_mm_add_epi16(to_a, to_b));
            const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            predicted = pick(_mm_cmpeq_epi16(smallest, pa), a, pick(_mm_cmpeq_epi16(smallest, pb), b, c));
            c = b;
        }
        // The low bytes wrap as PNG's sums do.
        a = _mm_and_si128(_mm_add_epi16(load(x + i), predicted), low_bytes);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
        std::memcpy(x + i, &bytes, BPP);
    }
}
#endif

// Undoes a row's filter in place against the row above, for pixels of BPP
// bytes, in plain C++ (the compiler then keeps each byte's neighbours in
// registers); false for a filter PNG does not have.
template <int BPP>
bool unfilter_plain(int filter, uchar *__restrict x, const uchar *__restrict above, size_t n)
{
    const size_t first = std::min(size_t(BPP), n);
    switch (filter) {
    case 0:
        break;
    case 1:
        for (size_t i = BPP; i < n; ++i)
            x[i] = uchar(x[i] + x[i - BPP]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            x[i] = uchar(x[i] + above[i]);
        break;
    case 3:
        for (size_t i = 0; i < first; ++i)
            x[i] = uchar(x[i] + (above[i] >> 1));
        for (size_t i = BPP; i < n; ++i)
            x[i] = uchar(x[i] + ((x[i - BPP] + above[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < first; ++i)
            x[i] = uchar(x[i] + above[i]);
        {
            // Each byte's left and upper-left neighbours are carried in
            // registers from the pixel before, rather than read back.
            int left[BPP], upper_left[BPP];
            for (int k = 0; k < BPP && size_t(k) < n; ++k)
                left[k] = x[k], upper_left[k] = above[k];
            for (size_t i = BPP; i + BPP <= n; i += BPP) {
#pragma GCC unroll 8
                for (int k = 0; k < BPP; ++k) {
                    const int a = left[k], b = above[i + k], c = upper_left[k];
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    left[k] = uchar(x[i + k] + predicted);
                    x[i + k] = uchar(left[k]);
                    upper_left[k] = b;
                }
            }
        }
        break;
    default:
        return false;
    }
    return true;
}

// Undoes a row's filter as fast as this machine can: with SSE2 for Sub,
// Average and Paeth on pixels of 3 or 4 bytes, in plain C++ for the rest.
template <int BPP>
bool unfilter_row(int filter, uchar *__restrict x, const uchar *__restrict above, size_t n)
{
#ifdef __SSE2__
    if constexpr (BPP == 3 || BPP == 4) {
        switch (filter) {
        case 1: unfilter_sse2<1, BPP>(x, above, n); return true;
        case 3: unfilter_sse2<3, BPP>(x, above, n); return true;
        case 4: unfilter_sse2<4, BPP>(x, above, n); return true;
        }
    }
#endif
    return unfilter_plain<BPP>(filter, x, above, n);
}
