#!/usr/bin/python3
"""Makes the benchmark's test photos from a generated photo-like picture.

    bench/make_photos.py OUT_DIR

The picture has what makes camera photos costly to decode and telling to scale:
smooth gradients (sky), soft out-of-focus shapes, sharp edges and thin lines
(in-focus objects), fine texture (foliage, fabric) and sensor noise. Flat colour
would compress to nothing and hide both the decoder's cost and scaling errors.
Made with PIL alone, from a fixed seed, so every run benches the same bytes.
"""

import json
import os
import random
import sys

from PIL import Image, ImageChops, ImageCms, ImageDraw, ImageFilter

BASELINE_SIZE = (6144, 3840)     # 24 MP, a camera's full-size JPEG
PROGRESSIVE_SIZE = (5120, 2880)  # 15 MP, as phones and web exports write them
SCREEN_SIZE = (2560, 1600)       # a screenshot or an export at a screen's size
SEED = 20240607
# Adobe RGB (1998), as cameras set to it store their photos: Ghostscript's
# profile, from Debian's libgs-common.
ADOBE_RGB = "/usr/share/color/icc/ghostscript/a98.icc"
# Flat saturated patches, 560 pixels square in a 4 x 2 grid in the middle of
# the 24 MP picture, where both fit and fill keep them.
PATCH_COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (200, 60, 50),
                 (60, 150, 70), (40, 80, 170), (230, 200, 60), (128, 128, 128)]
PATCH_SIZE = 560


def smooth_field(size, cells, rng):
    """Low-frequency noise: a few random values, scaled up smoothly."""
    small = Image.new("L", cells)
    small.putdata([rng.randrange(256) for _ in range(cells[0] * cells[1])])
    return small.resize(size, Image.BICUBIC)


def sky(size, rng):
    w, h = size
    vertical = Image.linear_gradient("L").resize(size, Image.BICUBIC)
    glow = Image.radial_gradient("L").resize((w * 2, h * 2), Image.BICUBIC).crop((w // 3, h // 4, w // 3 + w, h // 4 + h))
    r = ImageChops.add(vertical.point(lambda v: 60 + v // 2), ImageChops.invert(glow).point(lambda v: v // 4))
    g = vertical.point(lambda v: 90 + v // 3)
    b = ImageChops.invert(vertical).point(lambda v: 80 + v * 2 // 3)
    clouds = smooth_field(size, (24, 15), rng).point(lambda v: max(0, v - 128) // 2)
    return Image.merge("RGB", [ImageChops.add(c, clouds) for c in (r, g, b)])


def random_colour(rng):
    return tuple(rng.randrange(30, 230) for _ in range(3))


def shapes(picture, rng, count, blur):
    """Draws shapes on their own layer, optionally blurred as if out of focus."""
    w, h = picture.size
    layer = Image.new("RGB", picture.size)
    mask = Image.new("L", picture.size)
    draw, mdraw = ImageDraw.Draw(layer), ImageDraw.Draw(mask)
    for _ in range(count):
        x, y = rng.randrange(w), rng.randrange(h)
        rx, ry = rng.randrange(w // 60, w // 8), rng.randrange(h // 60, h // 6)
        box = (x - rx, y - ry, x + rx, y + ry)
        colour = random_colour(rng)
        if rng.random() < 0.5:
            draw.ellipse(box, fill=colour)
            mdraw.ellipse(box, fill=255)
        else:
            points = [(x + rng.randrange(-rx, rx), y + rng.randrange(-ry, ry)) for _ in range(rng.randrange(3, 7))]
            draw.polygon(points, fill=colour)
            mdraw.polygon(points, fill=255)
    if blur:
        layer = layer.filter(ImageFilter.GaussianBlur(blur))
        mask = mask.filter(ImageFilter.GaussianBlur(blur))
    picture.paste(layer, (0, 0), mask)


def lines(picture, rng, count):
    """Thin sharp lines and text-like strokes: the detail that aliases when scaled badly."""
    w, h = picture.size
    draw = ImageDraw.Draw(picture)
    for _ in range(count):
        x, y = rng.randrange(w), rng.randrange(h)
        draw.line((x, y, x + rng.randrange(-w // 5, w // 5), y + rng.randrange(-h // 5, h // 5)),
                  fill=random_colour(rng), width=rng.randrange(1, 6))
    for _ in range(count // 2):  # rows of small glyph-like blocks, as on signs and book spines
        x, y = rng.randrange(w - 600), rng.randrange(h - 40)
        for i in range(rng.randrange(5, 30)):
            draw.rectangle((x + i * 18, y, x + i * 18 + rng.randrange(4, 14), y + rng.randrange(10, 30)),
                           fill=random_colour(rng))


def texture(picture, rng):
    """Foliage-like texture in the lower part and sensor noise everywhere."""
    w, h = picture.size
    fine = Image.effect_noise((w // 3, h // 3), 64).resize(picture.size, Image.BICUBIC)
    region = smooth_field(picture.size, (12, 8), rng).point(lambda v: 255 if v > 140 else 0)
    region = region.filter(ImageFilter.GaussianBlur(12))
    leaves = Image.merge("RGB", [fine.point(lambda v, k=k: v * k // 255) for k in (90, 160, 70)])
    picture.paste(Image.blend(picture, leaves, 0.55), (0, 0), region)
    grain = Image.merge("RGB", [Image.effect_noise(picture.size, 6) for _ in range(3)])
    return ImageChops.add(picture, grain, scale=1.0, offset=-128)


def patch_boxes():
    """Each patch's (left, top, right, bottom) in the 24 MP picture."""
    w, h = BASELINE_SIZE
    left, top = w // 2 - 2 * PATCH_SIZE - 90, h // 2 - PATCH_SIZE - 30
    return [(left + i % 4 * (PATCH_SIZE + 60), top + i // 4 * (PATCH_SIZE + 60),
             left + i % 4 * (PATCH_SIZE + 60) + PATCH_SIZE, top + i // 4 * (PATCH_SIZE + 60) + PATCH_SIZE)
            for i in range(len(PATCH_COLOURS))]


def with_patches(picture):
    patched = picture.copy()
    draw = ImageDraw.Draw(patched)
    for box, colour in zip(patch_boxes(), PATCH_COLOURS):
        draw.rectangle((box[0], box[1], box[2] - 1, box[3] - 1), fill=colour)
    return patched


def make_picture(size, seed):
    rng = random.Random(seed)
    picture = sky(size, rng)
    shapes(picture, rng, 40, blur=size[0] // 150)
    shapes(picture, rng, 25, blur=size[0] // 1500)
    shapes(picture, rng, 30, blur=0)
    lines(picture, rng, 120)
    return texture(picture, rng)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "bench/out"
    os.makedirs(out, exist_ok=True)
    picture = make_picture(BASELINE_SIZE, SEED)
    picture.save(os.path.join(out, "baseline.jpg"), quality=92, optimize=False, progressive=False)
    picture.save(os.path.join(out, "photo.png"), compress_level=6)
    picture.save(os.path.join(out, "photo.webp"), quality=90, method=4)
    picture.save(os.path.join(out, "photo.bmp"))  # RGB: 24 bits a pixel
    # The same picture as a phone stores a portrait: the landscape pixels of
    # baseline.jpg with orientation 6, and turned upright without a tag.
    exif = Image.Exif()
    exif[0x0112] = 6
    picture.save(os.path.join(out, "oriented.jpg"), quality=92, optimize=False, progressive=False, exif=exif)
    picture.transpose(Image.Transpose.ROTATE_270).save(os.path.join(out, "upright.jpg"), quality=92,
                                                        optimize=False, progressive=False)
    # The picture with flat patches as a camera set to Adobe RGB stores it,
    # its profile embedded (tagged.jpg), and the same pixels without the
    # profile (untagged.jpg): the cost of the profile shows apart, and the
    # colours of the flat patches against a colour-managed reference.
    adobe = ImageCms.getOpenProfile(ADOBE_RGB)
    stored = ImageCms.profileToProfile(with_patches(picture), ImageCms.createProfile("sRGB"), adobe,
                                       renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
    stored.save(os.path.join(out, "tagged.jpg"), quality=92, optimize=False, progressive=False,
                icc_profile=adobe.tobytes())
    stored.save(os.path.join(out, "untagged.jpg"), quality=92, optimize=False, progressive=False)
    with open(os.path.join(out, "patches.json"), "w") as f:
        json.dump({"tagged.jpg": patch_boxes()}, f)
    make_picture(SCREEN_SIZE, SEED).save(os.path.join(out, "screen.png"), compress_level=6)
    progressive = make_picture(PROGRESSIVE_SIZE, SEED)
    progressive.save(os.path.join(out, "progressive.jpg"), quality=92, progressive=True)


if __name__ == "__main__":
    main()
