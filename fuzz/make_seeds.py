#!/usr/bin/python3
"""Writes the fuzzers' seed corpus: small settings files and small photos.

    fuzz/make_seeds.py            rewrites fuzz/corpus/settings and fuzz/corpus/photo

Each seed is a few hundred bytes to a few kilobytes, and reaches a different
part of a reader: every photo format in the kinds a camera, a phone, an editor
or an old program writes, and settings files as the program writes them, as a
person edits them, and broken. Made with PIL and by hand, from fixed values,
so running it again gives the same bytes.
"""

import io
import os
import struct
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))

SETTINGS = {
    "saved": b'{\n  "last_folder": "/home/ana/Pictures",\n  "geometry": "500x700+40+60",\n  "delay": 10000,\n'
             b'  "topmost": false,\n  "alpha_mode": false,\n  "borderless": false,\n  "clock_visible": true,\n'
             b'  "fit_mode": "fit",\n  "show_help_on_start": false\n}',
    "saved-crlf": b'{\r\n  "last_folder": "C:\\\\Users\\\\\xeb\xb4\x84\\\\\xec\x82\xac\xec\xa7\x84",\r\n'
                  b'  "geometry": "+-8+-8",\r\n  "delay": 3000,\r\n  "fit_mode": "fill"\r\n}',
    "first-run": b'{"last_folder": "", "show_help_on_start": true}',
    "strings-for-everything": b'{"delay": " -42 ", "topmost": "no", "alpha_mode": "", "borderless": [0],'
                              b' "clock_visible": {}, "fit_mode": "FILL", "geometry": "10x20"}',
    "numbers": b'{"delay": 1e300, "topmost": 0.0, "alpha_mode": -0, "borderless": 1, "clock_visible": null,'
               b' "geometry": 123, "last_folder": 7}',
    "huge-delay": b'{"delay": "99999999999999999999999", "geometry": "999999999x999999999+1000000+-1000000"}',
    "escapes": b'{"last_folder": "tab\\there\\nnew\\u0001line\\"quote\\\\ \\ud55c \\u00e9", "geometry": " 1x1 "}',
    "duplicate-keys": b'{"delay": 1000, "delay": 2000, "fit_mode": "fit", "fit_mode": "fill"}',
    "byte-order-mark": b'\xef\xbb\xbf{"delay": 5000}',
    "broken-utf8": b'{"last_folder": "\xc3\x28"}',
    "cut-short": b'{\n  "last_folder": "/home/ana/Pic',
    "array": b'[{"delay": 1000}]',
    "nested": b'{"geometry": {"width": 500}, "extra": [1, [2, [3, {"x": null}]]], "delay": [1000]}',
    "position-only": b'{"geometry": "+100+-200"}',
    "size-only": b'{"geometry": "640x480"}',
    # Found by the fuzzer: a surrogate without its pair did not survive a save.
    "lone-surrogate": b'{"geometry": "\\ud800", "last_folder": "\\udc00/\\ud83d\\ude00"}',
}


def encoded(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def picture(size, mode="RGB"):
    """A small picture with edges and gradients, so decoders take their real paths."""
    w, h = size
    image = Image.new("RGB", size)
    image.putdata([((x * 255) // max(1, w - 1), (y * 255) // max(1, h - 1), ((x ^ y) * 16) & 255)
                   for y in range(h) for x in range(w)])
    return image.convert(mode)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_16_bit():
    w, h = 6, 4
    rows = b"".join(b"\x00" + b"".join(struct.pack(">HHHH", x * 9000, y * 15000, 40000, 65535 - x * 5000)
                                       for x in range(w)) for y in range(h))
    header = struct.pack(">IIBBBBB", w, h, 16, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(rows)) \
        + png_chunk(b"IEND", b"")


def bmp_rle8():
    palette = b"".join(bytes((i * 3 % 256, i * 5 % 256, i * 7 % 256, 0)) for i in range(16))
    data = b"\x04\x01\x02\x03" + b"\x00\x00" + b"\x00\x03\x05\x06\x07\x00" + b"\x00\x00" + b"\x00\x02\x01\x01" \
        + b"\x02\x09" + b"\x00\x01"
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, 8, 4, 1, 8, 1, len(data), 2835, 2835, 16, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def bmp_bitfields(w=5, h=3):
    rows = b"".join(b"".join(struct.pack("<H", ((x * 6) << 11) | ((y * 20 % 64) << 5) | 31) for x in range(w))
                    + b"\x00\x00" for y in range(min(h, 3)))
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    offset = 14 + 40 + len(masks)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h, 1, 16, 3, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + masks + rows


def photos():
    small = picture((24, 16))
    exif = Image.Exif()
    exif[0x0112] = 6
    frames = [picture((12, 10)), picture((12, 10)).transpose(Image.FLIP_LEFT_RIGHT)]
    yield "baseline.jpg", encoded(small, "JPEG", quality=80)
    yield "progressive.jpg", encoded(small, "JPEG", quality=80, progressive=True)
    yield "subsampled-420.jpg", encoded(picture((33, 17)), "JPEG", quality=60, subsampling=2)
    yield "grey.jpg", encoded(picture((16, 16), "L"), "JPEG")
    yield "cmyk.jpg", encoded(picture((16, 8), "CMYK"), "JPEG")
    yield "orientation-6.jpg", encoded(small, "JPEG", quality=70, exif=exif)
    yield "restart-markers.jpg", encoded(picture((40, 24)), "JPEG", quality=70, restart_marker_blocks=1)
    yield "rgb.png", encoded(small, "PNG")
    yield "interlaced.png", encoded_interlaced(small)
    yield "palette-transparent.png", encoded(picture((20, 12), "P"), "PNG", transparency=3)
    yield "grey-alpha.png", encoded(picture((10, 10), "LA"), "PNG")
    yield "1-bit.png", encoded(picture((17, 9), "1"), "PNG")
    yield "16-bit-rgba.png", png_16_bit()
    yield "lossy.webp", encoded(small, "WEBP", quality=50)
    yield "lossless.webp", encoded(small, "WEBP", lossless=True)
    yield "alpha.webp", encoded(picture((16, 12), "RGBA"), "WEBP", quality=60)
    yield "animated.webp", encoded(frames[0], "WEBP", save_all=True, append_images=frames[1:], duration=50,
                                   lossless=True)
    yield "24-bit.bmp", encoded(picture((7, 5)), "BMP")
    yield "palette.bmp", encoded(picture((9, 6), "P"), "BMP")
    yield "1-bit.bmp", encoded(picture((13, 3), "1"), "BMP")
    yield "rle8.bmp", bmp_rle8()
    yield "bitfields-top-down.bmp", bmp_bitfields()
    # Found by the fuzzer: 5 x 4,975,107 pixels in 78 bytes, under the pixel
    # limit, held the render for many seconds.
    yield "tall-strip.bmp", bmp_bitfields(5, 4_975_107)


def encoded_interlaced(image):
    """PIL writes no interlaced PNG, so write the seven passes by hand (8-bit RGB)."""
    w, h = image.size
    pixels = image.tobytes()
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, h, dy):
            row = b"".join(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3] for x in range(x0, w, dx))
            if row:
                raw += b"\x00" + row
    header = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 1)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(raw)) \
        + png_chunk(b"IEND", b"")


def write_all(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, data in files:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write_all(os.path.join(HERE, "corpus", "settings"), SETTINGS.items())
    write_all(os.path.join(HERE, "corpus", "photo"), photos())
