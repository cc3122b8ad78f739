#!/usr/bin/env python3
"""Packs square PNG renderings into the bundle's icon.icns and icon.ico.

usage: pack_icons.py <out.icns> <out.ico> <png>...
Each PNG is stored as it is (both formats accept PNG payloads); its side,
read from the PNG header, chooses its slot.
"""
import struct
import sys

ICNS_TYPES = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09", 1024: b"ic10"}


def png_side(data: bytes) -> int:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG")
    width, height = struct.unpack(">II", data[16:24])
    if width != height:
        raise SystemExit(f"not square: {width}x{height}")
    return width


def main() -> None:
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    out_icns, out_ico, pngs = sys.argv[1], sys.argv[2], sys.argv[3:]
    images = []
    for path in pngs:
        with open(path, "rb") as f:
            data = f.read()
        images.append((png_side(data), data))
    images.sort()

    chunks = b"".join(ICNS_TYPES[side] + struct.pack(">I", len(data) + 8) + data
                      for side, data in images if side in ICNS_TYPES)
    with open(out_icns, "wb") as f:
        f.write(b"icns" + struct.pack(">I", len(chunks) + 8) + chunks)

    ico_images = [(side, data) for side, data in images if side <= 256]
    offset = 6 + 16 * len(ico_images)
    header = struct.pack("<HHH", 0, 1, len(ico_images))
    entries, payload = b"", b""
    for side, data in ico_images:
        entries += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(data), offset + len(payload))
        payload += data
    with open(out_ico, "wb") as f:
        f.write(header + entries + payload)


if __name__ == "__main__":
    main()
