// Times listing a folder's photos, as the program does when it starts or a
// folder is chosen: a decoder worker lists it, the window orders the paths.
//   list_bench FOLDER [--repeat N]
// Prints: "<folder> photos=<n> median_ms=<m> min_ms=<n> times_ms=<t1>,<t2>,...".

#include "decoder/process/listing_worker.h"
#include "slideshow/photo_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: list_bench FOLDER [--repeat N]\n");
        return 2;
    }
    QByteArray folder = argv[1];
    int repeat = 1;
    if (argc == 4 && !std::strcmp(argv[2], "--repeat"))
        repeat = std::max(1, std::atoi(argv[3]));

    std::vector<double> times;
    PhotoListing listing;
    for (int i = 0; i < repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        listing = photo_listing(folder, list_photo_names(folder));
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (const Failure *unread = failed(listing)) {
            std::fprintf(stderr, "list_bench: %s\n", unread->text.toUtf8().constData());
            return 1;
        }
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s photos=%lld median_ms=%.2f min_ms=%.2f times_ms=", folder.constData(),
                static_cast<long long>(value_of(listing)->size()), sorted[sorted.size() / 2], sorted.front());
    for (size_t i = 0; i < times.size(); ++i)
        std::printf("%s%.2f", i ? "," : "", times[i]);
    std::printf("\n");
    return 0;
}
