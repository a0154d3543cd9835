#!/usr/bin/python3
"""Stores an sRGB picture in another colour profile, as a camera or an editor would.

    save_in_profile.py SOURCE OUT PROFILE MODE [--embed BYTES_FILE] [--round-trip PNG]

SOURCE is an sRGB picture; its colours are converted with LittleCMS (Pillow's
ImageCms, relative colorimetric) into PROFILE (an ICC file, or "sRGB" for
LittleCMS's own) as MODE (RGB, CMYK or L), and OUT is written in the format of
its ending (jpg, png, webp) with the bytes of BYTES_FILE as its embedded
profile: PROFILE's own bytes unless given, none when BYTES_FILE is "none".
--round-trip writes the stored colours converted back to sRGB: the picture
as PROFILE can hold it, where its colours are beyond what, say, CMYK prints.
"""

import argparse
import io

from PIL import Image, ImageCms


def open_profile(name):
    if name == "sRGB":
        return ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB"))
    return ImageCms.getOpenProfile(name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("profile")
    parser.add_argument("mode", choices=("RGB", "CMYK", "L"))
    parser.add_argument("--embed")
    parser.add_argument("--round-trip")
    args = parser.parse_args()
    target = open_profile(args.profile)
    picture = Image.open(args.source).convert("RGB")
    stored = ImageCms.profileToProfile(picture, open_profile("sRGB"), target,
                                       renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC, outputMode=args.mode)
    if args.embed is None:
        embedded = target.tobytes()
    elif args.embed == "none":
        embedded = None
    else:
        with open(args.embed, "rb") as f:
            embedded = f.read()
    kind = {"jpg": "JPEG", "png": "PNG", "webp": "WEBP"}[args.out.rsplit(".", 1)[1]]
    options = {"quality": 95} if kind == "JPEG" else {"lossless": True} if kind == "WEBP" else {}
    if embedded:
        options["icc_profile"] = embedded
    stored.save(args.out, kind, **options)
    if args.round_trip:
        ImageCms.profileToProfile(stored, target, open_profile("sRGB"),
                                  renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC,
                                  outputMode="RGB").save(args.round_trip)


if __name__ == "__main__":
    main()
