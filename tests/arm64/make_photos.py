#!/usr/bin/python3
"""Writes one small photo of each kind the frame shows, for the decoders of
two builds to be compared on:

    tests/arm64/make_photos.py OUT_DIR

A photo-like picture (gradients, soft shapes, sharp edges, fine noise) from a
fixed seed, so that scaling, chroma upsampling and colour rounding all show,
saved as a baseline JPEG, a progressive JPEG turned by its EXIF tag as a
phone writes it, an RGB PNG, a PNG with an alpha channel, a lossy WebP and
an uncompressed 24-bit BMP.
"""

import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

SIZE = (1600, 1200)
SEED = 20261218


def picture():
    rng = random.Random(SEED)
    w, h = SIZE
    ramp = Image.linear_gradient("L").resize(SIZE, Image.BICUBIC)
    glow = Image.radial_gradient("L").resize(SIZE, Image.BICUBIC)
    image = Image.merge("RGB", [ramp.point(lambda v: 40 + v * 3 // 4),
                                ImageChops.invert(glow).point(lambda v: 30 + v // 2),
                                ImageChops.invert(ramp).point(lambda v: 60 + v // 2)])
    shapes = Image.new("RGB", SIZE)
    draw = ImageDraw.Draw(shapes)
    for _ in range(40):
        x, y, r = rng.randrange(w), rng.randrange(h), rng.randrange(20, 160)
        draw.ellipse((x - r, y - r, x + r, y + r), fill=tuple(rng.randrange(256) for _ in range(3)))
    image = Image.blend(image, shapes.filter(ImageFilter.GaussianBlur(6)), 0.45)
    draw = ImageDraw.Draw(image)
    for i in range(0, w, 37):
        draw.line((i, 0, i + h // 3, h), fill=(250, 250, 240), width=1 + i % 3)
    noise = Image.effect_noise(SIZE, 24).convert("RGB")
    return ImageChops.add(image, noise, scale=1.0, offset=-24)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    image = picture()
    image.save(os.path.join(out, "baseline.jpg"), quality=90)
    exif = Image.Exif()
    exif[0x0112] = 6  # stored turned a quarter to the left: shown upright
    image.transpose(Image.Transpose.ROTATE_90).save(
        os.path.join(out, "progressive.jpg"), quality=85, progressive=True, subsampling=2, exif=exif)
    image.save(os.path.join(out, "photo.png"))
    alpha = Image.linear_gradient("L").resize(SIZE).point(lambda v: 64 + v * 3 // 4)
    rgba = image.copy()
    rgba.putalpha(alpha)
    rgba.save(os.path.join(out, "alpha.png"))
    image.save(os.path.join(out, "photo.webp"), quality=80)
    image.save(os.path.join(out, "photo.bmp"))


if __name__ == "__main__":
    main()
