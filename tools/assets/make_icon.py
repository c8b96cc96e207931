#!/usr/bin/env python3
"""Wraps one 256 x 256 PNG into a Windows icon file whose only image is that PNG, stored as it
is (Windows Vista and later read PNG images in icons).

  make_icon.py picture.png icon.ico
"""
import struct
import sys


def main(source, target):
    png = open(source, "rb").read()
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{source} is not a PNG file")
    width, height = struct.unpack(">II", png[16:24])
    if (width, height) != (256, 256):
        sys.exit(f"{source} is {width} x {height}; the icon takes 256 x 256")
    header = struct.pack("<HHH", 0, 1, 1)  # reserved, type 1 (icon), one image
    # 0 stands for 256 in the width and height bytes; 32 bits per pixel; the image follows the
    # 6-byte header and the 16-byte entry.
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 6 + 16)
    with open(target, "wb") as out:
        out.write(header + entry + png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
