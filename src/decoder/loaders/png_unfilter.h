#pragma once
// Undoing a PNG row's filter, for the PNG inflater and its tests. Each row
// holds pixels of BPP bytes (1, 2, 3, 4, 6 or 8), filtered against the row
// before it (a row of zeros above the first), and has room for a few bytes
// more past its end, which unfiltering may read but never uses.

#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Bytes past a row that unfiltering may read (not use).
inline constexpr size_t UNFILTER_ROOM_PAST = 8;

// A pixel's bytes in a vector of 8, and in as many 16-bit lanes, wide enough
// for Average's sums and Paeth's differences.
typedef uchar PixelBytes __attribute__((vector_size(8)));
typedef short PixelLanes __attribute__((vector_size(16)));

// Filters 1, 3 and 4 (Sub, Average, Paeth) undone a pixel at a time, the
// bytes of one pixel side by side in a vector: the pixels of a row depend on
// each other in turn, so the bytes of one are what can be done together.
// Written once in the compiler's vector types, which it turns into SSE2 on
// x86-64 and into Advanced SIMD (NEON) on arm64. Reads the 8 bytes from each
// pixel on, up to 7 past the row, which the rows leave room for; writes only
// the row's own.
template <int FILTER, int BPP>
void unfilter_vector(uchar *__restrict x, const uchar *__restrict above, size_t n)
{
    static_assert(FILTER == 1 || FILTER == 3 || FILTER == 4);
    using Bytes = PixelBytes;
    using Lanes = PixelLanes;
    static_assert(BPP <= int(sizeof(Bytes)) && sizeof(Bytes) - BPP <= UNFILTER_ROOM_PAST);
    const auto load = [](const uchar *from) {
        Bytes bytes;
        std::memcpy(&bytes, from, sizeof bytes);
        return bytes;
    };
    // Each byte beside a zero one: a 16-bit lane on a little-endian machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    const auto widen = [](Bytes v) {
        typedef uchar Wide __attribute__((vector_size(16)));
        const Wide interleaved = __builtin_shufflevector(v, Bytes{}, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
        Lanes lanes;
        std::memcpy(&lanes, &interleaved, sizeof lanes);
        return lanes;
    };
    // Narrowing keeps the low byte: PNG's sums wrap.
    const auto narrow = [](Lanes v) { return __builtin_convertvector(v, Bytes); };
    const auto abs = [](Lanes v) { return v < 0 ? -v : v; };
    // The pixel to the left, unfiltered (Sub wraps as bytes do; the others
    // keep it widened, where the next pixel needs it), and the one above it.
    std::conditional_t<FILTER == 1, Bytes, Lanes> a{};
    Lanes c{};
    for (size_t i = 0; i + BPP <= n; i += BPP) {
        Bytes out;
        if constexpr (FILTER == 1) {
            out = a += load(x + i);
        } else {
            Lanes predicted;
            if constexpr (FILTER == 3) {
                predicted = (a + widen(load(above + i))) >> 1;
            } else {
                const Lanes b = widen(load(above + i));
                const Lanes to_a = b - c, to_b = a - c; // p - a, p - b
                const Lanes pa = abs(to_a), pb = abs(to_b), pc = abs(to_a + to_b);
                predicted = ((pa <= pb) & (pa <= pc)) ? a : pb <= pc ? b : c;
                c = b;
            }
            a = (widen(load(x + i)) + predicted) & 0xff;
            out = narrow(a);
        }
        std::memcpy(x + i, &out, BPP);
    }
}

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

enum class UnfilterWay { Plain, Vector };

// The faster way to undo Sub, Average and Paeth for each size of pixel, as
// png_unfilter_bench measures them on x86-64 in the default build (-O2,
// bench/README.md); arm64 takes the same, its vector code being the same
// code. None and Up have no vector code of their own: no byte of theirs
// waits for another of its row, so they need no pixel at a time.
struct FasterUnfilter {
    int pixel_bytes;
    UnfilterWay sub, average, paeth;
};
inline constexpr FasterUnfilter FASTER_UNFILTER[] = {
    {1, UnfilterWay::Plain, UnfilterWay::Plain, UnfilterWay::Plain},
    {2, UnfilterWay::Plain, UnfilterWay::Plain, UnfilterWay::Vector},
    {3, UnfilterWay::Vector, UnfilterWay::Plain, UnfilterWay::Vector},
    {4, UnfilterWay::Vector, UnfilterWay::Vector, UnfilterWay::Vector},
    {6, UnfilterWay::Vector, UnfilterWay::Vector, UnfilterWay::Vector},
    {8, UnfilterWay::Vector, UnfilterWay::Vector, UnfilterWay::Vector},
};

// The faster way for a filter on pixels of pixel_bytes bytes.
constexpr UnfilterWay faster_unfilter(int filter, int pixel_bytes)
{
    for (const FasterUnfilter &row : FASTER_UNFILTER)
        if (row.pixel_bytes == pixel_bytes)
            return filter == 1 ? row.sub : filter == 3 ? row.average : filter == 4 ? row.paeth : UnfilterWay::Plain;
    return UnfilterWay::Plain;
}

// Undoes a row's filter the faster way for its filter and size of pixel;
// false for a filter PNG does not have.
template <int BPP>
bool unfilter_row(int filter, uchar *__restrict x, const uchar *__restrict above, size_t n)
{
    if (filter == 1 && faster_unfilter(1, BPP) == UnfilterWay::Vector)
        unfilter_vector<1, BPP>(x, above, n);
    else if (filter == 3 && faster_unfilter(3, BPP) == UnfilterWay::Vector)
        unfilter_vector<3, BPP>(x, above, n);
    else if (filter == 4 && faster_unfilter(4, BPP) == UnfilterWay::Vector)
        unfilter_vector<4, BPP>(x, above, n);
    else
        return unfilter_plain<BPP>(filter, x, above, n);
    return true;
}
