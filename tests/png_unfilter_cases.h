#pragma once
// The rows that check each way of undoing a PNG row's filter, shared by
// test_png_unfilter and by png_unfilter_check, which runs the same rows where
// Qt's test library is not at hand (a cross build run under qemu).

#include "decoder/loaders/png_unfilter.h"
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

inline constexpr const char *FILTER_NAMES[] = {"None", "Sub", "Up", "Average", "Paeth"};
inline constexpr int PIXEL_SIZES[] = {1, 2, 3, 4, 6, 8};

struct UnfilterCase {
    int filter;
    int pixel_bytes;
    int pixels;
};

// Every filter on every size of pixel, on rows of no pixel, of one, of a few
// and of odd lengths.
inline std::vector<UnfilterCase> unfilter_cases()
{
    std::vector<UnfilterCase> cases;
    for (int filter = 0; filter < 5; ++filter)
        for (int bytes : PIXEL_SIZES)
            for (int pixels : {0, 1, 2, 5, 8, 17, 64, 333})
                cases.push_back({filter, bytes, pixels});
    return cases;
}

inline std::string case_name(const UnfilterCase &c)
{
    return std::string(FILTER_NAMES[c.filter]) + ", " + std::to_string(c.pixel_bytes) + "-byte pixels, "
           + std::to_string(c.pixels) + " pixels";
}

// A row, the row above it and the row filtered as a PNG writer filters it,
// each with the room past its end that the decoder's rows have, filled with
// bytes that unfiltering must leave alone.
struct FilteredRow {
    std::vector<uchar> wanted, above, filtered;
};

inline constexpr uchar ROOM_BYTE = 0xa5;

inline FilteredRow filtered_row(const UnfilterCase &what)
{
    const size_t n = size_t(what.pixels) * size_t(what.pixel_bytes), step = size_t(what.pixel_bytes);
    FilteredRow row{std::vector<uchar>(n + UNFILTER_ROOM_PAST, ROOM_BYTE),
                    std::vector<uchar>(n + UNFILTER_ROOM_PAST, ROOM_BYTE),
                    std::vector<uchar>(n + UNFILTER_ROOM_PAST, ROOM_BYTE)};
    // Random bytes, then bytes from a few that make Paeth's distances tie
    // and the sums wrap.
    std::mt19937 random(unsigned(what.filter * 1000 + what.pixel_bytes * 100 + what.pixels));
    const uchar few[] = {0, 1, 127, 128, 254, 255};
    for (size_t i = 0; i < n; ++i)
        for (std::vector<uchar> *bytes : {&row.wanted, &row.above})
            (*bytes)[i] = i < n / 2 ? uchar(random()) : few[random() % std::size(few)];
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= step ? row.wanted[i - step] : 0, b = row.above[i], c = i >= step ? row.above[i - step] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int predicted[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
        row.filtered[i] = uchar(row.wanted[i] - predicted[what.filter]);
    }
    return row;
}

enum class UnfilterCode { Plain, Vector, AsRun };

// Whether there is vector code for the filter: None and Up have none.
inline bool has_vector_code(int filter)
{
    return filter == 1 || filter == 3 || filter == 4;
}

template <int BPP>
bool unfilter_by(UnfilterCode code, int filter, uchar *row, const uchar *above, size_t n)
{
    switch (code) {
    case UnfilterCode::Plain:
        return unfilter_plain<BPP>(filter, row, above, n);
    case UnfilterCode::Vector:
        switch (filter) {
        case 1: unfilter_vector<1, BPP>(row, above, n); return true;
        case 3: unfilter_vector<3, BPP>(row, above, n); return true;
        case 4: unfilter_vector<4, BPP>(row, above, n); return true;
        }
        return false;
    case UnfilterCode::AsRun:
        return unfilter_row<BPP>(filter, row, above, n);
    }
    return false;
}

// The filtered row undone in a copy by the code asked for, room and all;
// empty if that code refused the filter.
inline std::vector<uchar> unfiltered_by(UnfilterCode code, const UnfilterCase &c, const FilteredRow &row)
{
    std::vector<uchar> x = row.filtered;
    const size_t n = size_t(c.pixels) * size_t(c.pixel_bytes);
    bool done = false;
    switch (c.pixel_bytes) {
    case 1: done = unfilter_by<1>(code, c.filter, x.data(), row.above.data(), n); break;
    case 2: done = unfilter_by<2>(code, c.filter, x.data(), row.above.data(), n); break;
    case 3: done = unfilter_by<3>(code, c.filter, x.data(), row.above.data(), n); break;
    case 4: done = unfilter_by<4>(code, c.filter, x.data(), row.above.data(), n); break;
    case 6: done = unfilter_by<6>(code, c.filter, x.data(), row.above.data(), n); break;
    case 8: done = unfilter_by<8>(code, c.filter, x.data(), row.above.data(), n); break;
    }
    return done ? x : std::vector<uchar>();
}
