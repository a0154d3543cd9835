#!/usr/bin/python3
"""Fills a folder with what a photo folder on a real disk may hold besides photos.

    tests/robustness/make_bad_photos.py OUT_DIR

Damaged photos, other kinds of files under a photo's name, headers that lie
about the size, unusual but valid photos, and file system entries that are not
plain files, set among good photos. Each good photo has its own size and a flat
colour, so a test can tell from the shown picture which one it is. Everything is
made here with PIL and hand-written bytes; nothing is fetched.

The names start with a number so that the folder's order, and with it the
order in which the slideshow meets them, is fixed. The tests hold the same
names with what each should do; keep the two lists together.
"""

import io
import os
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bytes(width, height, bit_depth, colour_type, raw_rows):
    """A PNG written by hand, for what PIL will not write (16-bit RGB, lying headers)."""
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(raw_rows))
            + png_chunk(b"IEND", b""))


def rle8_bmp(width, height, colour):
    """A run-length BMP that ends at once: the whole picture is the first palette colour.
    A camera-sized BMP in a kilobyte."""
    r, g, b = colour
    palette = bytes((b, g, r, 0)) + bytes(4 * 255)
    data = b"\x00\x01"  # end of bitmap
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def bitfields_bmp(width, height):
    """A 16-bit top-down BMP whose rows stop after the first: Qt's reader fills the rest."""
    row = b"\x1f\x00" * width + bytes(-2 * width % 4)
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    offset = 14 + 40 + len(masks)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height, 1, 16, 3, 0, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(row), 0, 0, offset) + info + masks + row


def encoded(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def restart_segment_lost(image):
    """image as a JPEG by libjpeg's cjpeg with a restart marker after every
    block, damaged as a camera's file with a bad block is: the second half of
    one restart segment's data is gone, and with it the four markers after
    it, so that every later marker is four out of step."""
    ppm = io.BytesIO()
    image.save(ppm, "PPM")
    data = subprocess.run(["cjpeg", "-quality", "95", "-restart", "1B"], input=ppm.getvalue(),
                          stdout=subprocess.PIPE, check=True).stdout
    scan = data.index(b"\xff\xda")
    markers = [at for at in range(scan, len(data) - 1) if data[at] == 0xFF and 0xD0 <= data[at + 1] <= 0xD7]
    start, end = markers[4] + 2, markers[8] + 2
    middle = start + (markers[5] - start) // 2
    if data[middle - 1] == 0xFF:  # never between a coded 0xFF and the 0 stuffed after it
        middle -= 1
    return data[:middle] + data[end:]


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def split_png(data):
    """The signature and the chunks of a PNG, as (kind, payload) pairs."""
    chunks, pos = [], 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        chunks.append((data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return chunks


def solid(size, colour, mode="RGB"):
    return Image.new(mode, size, colour)


def two_halves(size, left, right):
    image = Image.new("RGB", size, left)
    image.paste(right, (size[0] // 2, 0, size[0], size[1]))
    return image


def two_rows(size, top, bottom):
    image = Image.new("RGB", size, top)
    image.paste(bottom, (0, size[1] // 2, size[0], size[1]))
    return image


def make(folder):
    jpeg = lambda image: encoded(image, "JPEG", quality=95)
    png = lambda image: encoded(image, "PNG")

    # Good photos, each its own size and colour.
    write(folder, "00-good.jpg", jpeg(solid((120, 80), (200, 40, 40))))
    write(folder, "01-good.png", png(solid((100, 90), (40, 200, 40))))
    write(folder, "10-good.bmp", encoded(solid((110, 70), (40, 40, 200)), "BMP"))
    write(folder, "20-good.webp", encoded(solid((130, 60), (200, 200, 40)), "WEBP", lossless=True))
    write(folder, "40-large.jpg", jpeg(two_halves((1600, 1200), (250, 250, 250), (10, 10, 10))))
    write(folder, "41-jpeg-named.bmp", jpeg(solid((90, 140), (120, 60, 160))))

    # Damaged photos.
    write(folder, "02-empty.jpg", b"")
    whole = jpeg(two_halves((160, 120), (90, 90, 90), (30, 160, 200)))
    write(folder, "03-cut-in-half.jpg", whole[:len(whole) // 2])
    chunks = split_png(png(solid((64, 48), (10, 20, 30))))
    broken = b"\x89PNG\r\n\x1a\n"
    for kind, payload in chunks:
        chunk = png_chunk(kind, payload)
        if kind == b"IDAT":
            chunk = chunk[:-4] + bytes(b ^ 0xFF for b in chunk[-4:])
        broken += chunk
    write(folder, "04-bad-crc.png", broken)
    rows = b"".join(b"\x00" + bytes(range(64)) * 3 for _ in range(48))
    idat = zlib.compress(rows)
    header = struct.pack(">IIBBBBB", 64, 48, 8, 2, 0, 0, 0)
    write(folder, "05-truncated-idat.png", b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
          + png_chunk(b"IDAT", idat[:len(idat) // 2]) + png_chunk(b"IEND", b""))
    write(folder, "06-zero-width.png", png_bytes(0, 10, 8, 2, b"\x00" * 10))
    bmp = bytearray(encoded(solid((20, 20), (1, 2, 3)), "BMP"))
    bmp[14:18] = struct.pack("<I", 12345)  # the info header's own size, which picks its layout
    write(folder, "07-bogus-header.bmp", bytes(bmp))
    noise = Image.frombytes("RGB", (400, 300), random.Random(7).randbytes(400 * 300 * 3))
    whole = png(noise)
    write(folder, "08-noise-cut-in-half.png", whole[:len(whole) // 2])
    write(folder, "09-segment-lost.jpg", restart_segment_lost(two_halves((320, 160), (230, 120, 30), (40, 90, 200))))
    webp = encoded(two_halves((200, 100), (10, 10, 10), (240, 240, 240)), "WEBP", quality=90)
    write(folder, "50-cut-short.webp", webp[:len(webp) * 2 // 3])

    # Other kinds of files under a photo's name.
    write(folder, "11-text.jpg", "사진이 아닙니다: just some notes.\n".encode())
    write(folder, "12-drawing.jpg", b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
          b'width="100" height="100"><rect width="100" height="100" fill="red"/></svg>\n')
    write(folder, "13-document.jpg", encoded(solid((50, 50), (0, 0, 255)), "PDF"))
    write(folder, "14-postscript.jpg", encoded(solid((50, 50), (0, 255, 0)), "EPS"))
    write(folder, "15-gif.png", encoded(solid((50, 50), (255, 0, 0)), "GIF"))
    write(folder, "16-tiff.png", encoded(solid((50, 50), (255, 0, 0)), "TIFF"))

    # Headers that declare 100,000 x 100,000 pixels; a JPEG's fields stop at 65,535.
    write(folder, "17-huge-header.png", png_bytes(100_000, 100_000, 8, 2, b"\x00" * 301))
    small = bytearray(jpeg(solid((8, 8), (0, 0, 0))))
    sof = small.index(b"\xff\xc0")
    small[sof + 5:sof + 9] = struct.pack(">HH", 65_500, 65_500)
    write(folder, "18-huge-header.jpg", bytes(small))
    huge_bmp = bytearray(encoded(solid((4, 4), (0, 0, 0)), "BMP"))
    huge_bmp[18:26] = struct.pack("<ii", 100_000, 100_000)
    write(folder, "19-huge-header.bmp", bytes(huge_bmp))

    # Big pictures in small files: a camera-sized BMP of a kilobyte, and
    # strips a few pixels wide and millions of rows tall, under the pixel limit.
    write(folder, "45-36-megapixel.bmp", rle8_bmp(7360, 4912, (90, 30, 150)))
    write(folder, "46-tall-strip.png", png_bytes(5, 1_000_000, 8, 2, (b"\x00" + b"\x80" * 15) * 1_000_000))
    write(folder, "47-tall-strip.bmp", bitfields_bmp(5, 4_975_107))

    # Unusual but valid photos.
    write(folder, "21-cmyk.jpg", encoded(solid((70, 110), (0, 255, 255, 0), "CMYK"), "JPEG", quality=95))
    rgb16 = struct.pack(">HHH", 0xC8C8, 0x2828, 0x6464) * 80
    write(folder, "22-16-bit.png", png_bytes(80, 50, 16, 2, b"".join(b"\x00" + rgb16 for _ in range(50))))
    write(folder, "23-grey.png", png(solid((60, 100), 100, "L")))
    palette = Image.new("P", (100, 60), 0)
    palette.putpalette([10, 120, 220, 250, 130, 0] + [0] * (254 * 3))
    palette.paste(1, (50, 0, 100, 60))
    write(folder, "24-palette-transparent.png", encoded(palette, "PNG", transparency=1))
    write(folder, "25-rgba.webp", encoded(solid((90, 50), (30, 160, 90, 128), "RGBA"), "WEBP", lossless=True))
    frames = [solid((140, 100), (20, 180, 20)), solid((140, 100), (20, 20, 180))]
    write(folder, "26-animated.webp", encoded(frames[0], "WEBP", save_all=True, append_images=frames[1:],
                                              duration=100, loop=0, lossless=True))
    exif = Image.Exif()
    exif[0x0112] = 6  # orientation: stored on its side; its top row is the upright photo's right edge
    write(folder, "27-orientation-6.jpg",
          encoded(two_rows((150, 100), (220, 30, 30), (30, 30, 220)), "JPEG", quality=95, exif=exif))

    # File system entries that are not plain readable files.
    os.mkdir(os.path.join(folder, "30-folder.png"))
    write(folder, "31-mode-000.jpg", jpeg(solid((70, 70), (200, 120, 40))))
    os.chmod(os.path.join(folder, "31-mode-000.jpg"), 0)
    os.mkfifo(os.path.join(folder, "32-fifo.jpg"))
    os.symlink("no-such-photo.jpg", os.path.join(folder, "33-dangling-link.jpg"))
    os.symlink("34-link-loop.jpg", os.path.join(folder, "34-link-loop.jpg"))
    os.symlink("/dev/zero", os.path.join(folder, "35-device.jpg"))

    # Names that are not text.
    raw = os.fsencode(folder)
    with open(os.path.join(raw, b"36-latin1-\xe9t\xe9.jpg"), "wb") as f:
        f.write(jpeg(solid((80, 120), (40, 200, 200))))
    with open(os.path.join(raw, b"37-broken-\xc3\x28.jpg"), "wb") as f:
        f.write(b"not a photo\n")
    with open(os.path.join(raw, b"38-line\nbreak.jpg"), "wb") as f:
        f.write(b"not a photo either\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_bad_photos.py OUT_DIR")
    os.makedirs(sys.argv[1], exist_ok=True)
    make(sys.argv[1])
