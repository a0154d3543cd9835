#!/usr/bin/python3
"""The reference render, timed in-process the same way photo_bench times ours.

    bench/reference.py FILE WIDTH HEIGHT fit|fill [--repeat N] [--out OUT.png] [--fit-size W H]

Pillow's Lanczos over the whole decoded photo, turned upright by its EXIF
orientation tag and converted from its embedded colour profile to sRGB by
LittleCMS (ImageCms, relative colorimetric), as a general-purpose viewer does it. Prints: "<file> <mode> <w>x<h> median_ms=<m> min_ms=<n> times_ms=<t1>,<t2>,...",
the times in the order they were taken.

--fit-size scales a fit to exactly W x H instead of the size Pillow rounds to:
where the exact width or height is a whole number and a half, Pillow may round
down and we up, and PSNR needs the same size.
"""

import argparse
import io
import statistics
import time

from PIL import Image, ImageCms, ImageOps

SRGB = ImageCms.createProfile("sRGB")


def render(path, box, mode, fit_size=None):
    image = Image.open(path)
    # Shown upright, as a viewer shows it. Only a tagged photo is turned:
    # exif_transpose copies an untagged one whole, which is not the reference's
    # cost.
    if image.getexif().get(0x0112, 1) != 1:
        image = ImageOps.exif_transpose(image)
    profile = image.info.get("icc_profile")
    if profile:
        image = ImageCms.profileToProfile(image, ImageCms.ImageCmsProfile(io.BytesIO(profile)), SRGB,
                                          renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC, outputMode="RGB")
    image = image.convert("RGB")
    if mode == "fit" and fit_size:
        return image.resize(fit_size, Image.LANCZOS, reducing_gap=2.0)  # as thumbnail() scales
    if mode == "fit":
        image.thumbnail(box, Image.LANCZOS)
        return image
    return ImageOps.fit(image, box, Image.LANCZOS)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    parser.add_argument("mode", choices=("fit", "fill"))
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--out")
    parser.add_argument("--fit-size", type=int, nargs=2)
    args = parser.parse_args()
    times = []
    for _ in range(max(1, args.repeat)):
        start = time.perf_counter()
        image = render(args.file, (args.width, args.height), args.mode, args.fit_size)
        times.append((time.perf_counter() - start) * 1000)
    if args.out:
        image.save(args.out)
    print(f"{args.file} {args.mode} {image.width}x{image.height} "
          f"median_ms={statistics.median_low(times):.2f} min_ms={min(times):.2f} "
          f"times_ms={','.join(f'{t:.2f}' for t in times)}")


if __name__ == "__main__":
    main()
