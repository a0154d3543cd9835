// test_png_unfilter's rows without Qt's test library, for a build for a
// machine whose Qt libraries this one lacks: the arm64 vector code, built by
// the cross compiler and run under qemu (the command is in bench/README.md).
// Prints each row whose bytes differ from the plain loops' and exits 1 if
// any did.

#include "png_unfilter_cases.h"
#include <cstdio>

int main()
{
    int failed = 0, checked = 0;
    for (const UnfilterCase &c : unfilter_cases()) {
        const FilteredRow row = filtered_row(c);
        const std::vector<uchar> plain = unfiltered_by(UnfilterCode::Plain, c, row);
        const auto check = [&](const char *way, bool same) {
            ++checked;
            if (!same) {
                std::printf("FAIL %s: %s\n", case_name(c).c_str(), way);
                ++failed;
            }
        };
        check("plain loop against the row filtered", plain == row.wanted);
        if (has_vector_code(c.filter))
            check("vector code against the plain loop", unfiltered_by(UnfilterCode::Vector, c, row) == plain);
        check("the decoder's way against the plain loop", unfiltered_by(UnfilterCode::AsRun, c, row) == plain);
    }
    std::printf("%d of %d checks failed\n", failed, checked);
    return failed ? 1 : 0;
}
