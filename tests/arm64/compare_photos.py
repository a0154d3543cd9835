#!/usr/bin/python3
"""Compares the images two builds' decoders made of the same photos:

    tests/arm64/compare_photos.py REFERENCE_DIR OTHER_DIR

One line a photo: byte-exact, or how many samples differ and by how much at
most. Only byte-exact passes. Both builds decode with the same versions of
Debian's libvips, libjpeg-turbo, libspng and libwebp, each built for its
processor, and with our own BMP reader and PNG unfiltering; for 8-bit photos
without a colour profile the steps they take (inverse DCT, chroma
upsampling, shrinking and resampling in libvips's fixed point) are integer
arithmetic that each processor's code must get exactly, so any difference
is a fault to look at, not rounding. The exit status is 1 when any photo
differs or is missing on either side.
"""

import os
import sys

from PIL import Image, ImageChops


def compare(reference, other):
    a, b = Image.open(reference), Image.open(other)
    if a.size != b.size or a.mode != b.mode:
        return False, f"size {b.size[0]}x{b.size[1]} {b.mode}, the reference's {a.size[0]}x{a.size[1]} {a.mode}"
    if a.tobytes() == b.tobytes():
        return True, f"{a.size[0]}x{a.size[1]}, byte-exact"
    difference = ImageChops.difference(a, b)
    worst = max(high for _, high in difference.getextrema())
    histogram = difference.histogram()
    samples = a.size[0] * a.size[1] * len(a.getbands())
    differing = samples - sum(histogram[band * 256] for band in range(len(a.getbands())))
    return False, (f"{a.size[0]}x{a.size[1]}, {differing} of {samples} samples differ "
                   f"({differing / samples:.3%}), by {worst} at most")


def main():
    reference_dir, other_dir = sys.argv[1:3]
    names = sorted(set(os.listdir(reference_dir)) | set(os.listdir(other_dir)))
    if not names:
        print("no images to compare")
        return 1
    good = True
    for name in names:
        reference, other = os.path.join(reference_dir, name), os.path.join(other_dir, name)
        if not os.path.exists(reference) or not os.path.exists(other):
            print(f"{name}: FAILED, only in {reference_dir if os.path.exists(reference) else other_dir}")
            good = False
            continue
        same, text = compare(reference, other)
        print(f"{name}: {'ok' if same else 'FAILED'}, {text}")
        good = good and same
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
