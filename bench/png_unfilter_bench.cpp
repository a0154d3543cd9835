// Times undoing PNG rows' filters, the plain loops against the vector code,
// for each filter that has vector code (Sub, Average, Paeth) and each size of
// pixel: 400 rows of 6144 random pixels, each unfiltered against the one
// before as the decoder does, best of N passes; R rounds, the plain loops and
// the vector code in turn in each, so that load from elsewhere falls on both
// alike. Checks first that both give the same bytes.
//   png_unfilter_bench [--repeat N] (7) [--rounds R] (5)
// Prints a markdown table: the median and range over the rounds of each way's
// best, the faster by median, and the way the decoder's table takes.

#include "decoder/loaders/png_unfilter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

static constexpr size_t ROWS = 400, PIXELS = 6144;
static constexpr const char *FILTER_NAMES[] = {"None", "Sub", "Up", "Average", "Paeth"};

template <int BPP>
static void unfilter_by(UnfilterWay way, int filter, uchar *x, const uchar *above, size_t n)
{
    if (way == UnfilterWay::Plain)
        unfilter_plain<BPP>(filter, x, above, n);
    else if (filter == 1)
        unfilter_vector<1, BPP>(x, above, n);
    else if (filter == 3)
        unfilter_vector<3, BPP>(x, above, n);
    else
        unfilter_vector<4, BPP>(x, above, n);
}

// The rows as filtered bytes, each with the room past it that the decoder's
// rows have, and a row of zeros above the first.
struct Rows {
    size_t n, stride;
    std::vector<uchar> filtered, work, zeros;
};

template <int BPP>
static Rows random_rows()
{
    Rows rows;
    rows.n = PIXELS * BPP;
    rows.stride = rows.n + UNFILTER_ROOM_PAST;
    rows.filtered.resize(ROWS * rows.stride);
    std::mt19937 random(BPP);
    for (uchar &byte : rows.filtered)
        byte = uchar(random());
    rows.zeros.assign(rows.stride, 0);
    return rows;
}

// Undoes every row from the filtered bytes, returns the milliseconds it took.
template <int BPP>
static double unfilter_all(UnfilterWay way, int filter, Rows &rows)
{
    rows.work = rows.filtered;
    const auto start = std::chrono::steady_clock::now();
    for (size_t row = 0; row < ROWS; ++row) {
        uchar *x = rows.work.data() + row * rows.stride;
        unfilter_by<BPP>(way, filter, x, row ? x - rows.stride : rows.zeros.data(), rows.n);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median and range of sorted figures.
static std::string figures(const std::vector<double> &bests)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f–%.2f)", bests[bests.size() / 2], bests.front(), bests.back());
    return text;
}

template <int BPP>
static bool measure(int filter, int repeat, int rounds)
{
    Rows rows = random_rows<BPP>();
    unfilter_all<BPP>(UnfilterWay::Plain, filter, rows);
    const std::vector<uchar> plain = rows.work;
    unfilter_all<BPP>(UnfilterWay::Vector, filter, rows);
    if (rows.work != plain) {
        std::printf("| %s | %d | the vector code's bytes differ from the plain loops' |\n", FILTER_NAMES[filter], BPP);
        return false;
    }
    std::vector<double> best[2];
    for (int round = 0; round < rounds; ++round)
        for (UnfilterWay way : {UnfilterWay::Plain, UnfilterWay::Vector}) {
            double fastest = 1e300;
            for (int pass = 0; pass < repeat; ++pass)
                fastest = std::min(fastest, unfilter_all<BPP>(way, filter, rows));
            best[int(way)].push_back(fastest);
        }
    for (std::vector<double> &bests : best)
        std::sort(bests.begin(), bests.end());
    const double plain_ms = best[0][best[0].size() / 2], vector_ms = best[1][best[1].size() / 2];
    std::printf("| %s | %d | %s | %s | %.2fx | %s | %s |\n", FILTER_NAMES[filter], BPP, figures(best[0]).c_str(),
                figures(best[1]).c_str(), plain_ms / vector_ms, plain_ms <= vector_ms ? "plain" : "vector",
                faster_unfilter(filter, BPP) == UnfilterWay::Plain ? "plain" : "vector");
    return true;
}

int main(int argc, char *argv[])
{
    int repeat = 7, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "usage: png_unfilter_bench [--repeat N] [--rounds R]\n");
        return 2;
    }
    std::printf("%zu rows of %zu random pixels, best of %d, %d rounds: ms, median (range)\n\n", ROWS, PIXELS,
                repeat, rounds);
    std::printf("| filter | pixel bytes | plain ms | vector ms | plain/vector | faster | table |\n");
    std::printf("|---|---:|---:|---:|---:|---|---|\n");
    bool same = true;
    for (int filter : {1, 3, 4}) {
        same &= measure<1>(filter, repeat, rounds);
        same &= measure<2>(filter, repeat, rounds);
        same &= measure<3>(filter, repeat, rounds);
        same &= measure<4>(filter, repeat, rounds);
        same &= measure<6>(filter, repeat, rounds);
        same &= measure<8>(filter, repeat, rounds);
    }
    return same ? 0 : 1;
}
