#pragma once
// The blocks a box average by a whole factor takes, shared by the BMP and
// PNG readers, which shrink rows as they read them.

#include <algorithm>

// Which of the photo's pixels, along one direction, output pixel i of a
// shrink by f averages, and how much each counts. The blocks overhang both
// ends of the area by the same amount, so that the shrunk image is centred
// on the area as libvips's reduce takes it to be: blocks flush with one end
// would shift the photo by up to half a shrunk pixel, which on sharp edges
// costs several dB. An odd overhang puts block edges mid-pixel; such a pixel
// counts half in each block, so weights are in halves of a pixel.
struct Blocks {
    int start; // of the area, in the photo's pixels
    int length;
    int f;
    int count() const { return (length + f - 1) / f; }
    // The block's ends in half pixels from the area's start, within the area.
    int low(int i) const { return std::max(0, 2 * i * f - (count() * f - length)); }
    int high(int i) const { return std::min(2 * length, 2 * (i + 1) * f - (count() * f - length)); }
    int first(int i) const { return start + low(i) / 2; }      // first pixel touched
    int end(int i) const { return start + (high(i) + 1) / 2; } // one past the last
    // The block that half pixel h, counted from the area's start, falls in.
    int block_of_half(int h) const { return (h + count() * f - length) / (2 * f); }
    // How much pixel p (in the photo's pixels) counts in block i: 0, 1 or 2 halves.
    int weight(int i, int p) const
    {
        int from = 2 * (p - start), to = from + 2;
        return std::max(0, std::min(to, high(i)) - std::max(from, low(i)));
    }
};

// The pixels output pixel i of a shrink averages along one direction, counted
// from a pixel of the reader's choosing: every one counts two halves but the
// two end ones, which count their weight.
struct BlockSpan {
    int from, to; // one past the last
    int first_weight, last_weight;
    int halves; // all the block's pixels together

    BlockSpan(const Blocks &blocks, int i, int origin)
        : from(blocks.first(i) - origin), to(blocks.end(i) - origin),
          first_weight(blocks.weight(i, blocks.first(i))), last_weight(blocks.weight(i, blocks.end(i) - 1)),
          halves(blocks.high(i) - blocks.low(i))
    {
    }

    // The block's weighted sum, in halves, from the plain sum of its pixels
    // (whole) and its end pixels' values.
    template <typename Sum>
    Sum weighted(Sum whole, Sum first, Sum last) const
    {
        Sum total = 2 * whole - Sum(2 - first_weight) * first;
        if (to - 1 != from)
            total -= Sum(2 - last_weight) * last;
        return total;
    }
};
