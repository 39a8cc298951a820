#!/usr/bin/env python3
"""Writes seed files for the coordinate system reader's fuzz target: small
LAS 1.2 files whose variable-length records declare coordinate systems as
writers store them (GeoTIFF keys with their doubles and ASCII text, WKT),
and a few that stretch the records' bounds.

    crs_seeds.py OUT_DIR
"""
import os
import struct
import sys

HEADER = 227


def vlr(user, record_id, payload, length=None):
    """A VLR: reserved, user id (16 bytes), record id, payload length,
    description (32 bytes), payload."""
    head = struct.pack("<H16sHH32s", 0, user.encode(), record_id,
                       len(payload) if length is None else length, b"seed")
    return head + payload


def geokeys(keys):
    """The three GeoTIFF records of keys given as (id, kind, value): kind 0
    for a short, 'd' for a list of doubles, 'a' for text."""
    entries, doubles, ascii = [], [], b""
    for key_id, kind, value in keys:
        if kind == "d":
            entries.append((key_id, 34736, len(value), len(doubles)))
            doubles.extend(value)
        elif kind == "a":
            text = value.encode() + b"|"
            entries.append((key_id, 34737, len(text), len(ascii)))
            ascii += text
        else:
            entries.append((key_id, 0, 1, value))
    directory = struct.pack("<4H", 1, 1, 0, len(entries))
    directory += b"".join(struct.pack("<4H", *e) for e in entries)
    records = [vlr("LASF_Projection", 34735, directory)]
    if doubles:
        records.append(vlr("LASF_Projection", 34736, struct.pack("<%dd" % len(doubles), *doubles)))
    if ascii:
        records.append(vlr("LASF_Projection", 34737, ascii))
    return records


def las(records, count=None, points=2):
    """A LAS 1.2 point format 0 file with the records before its points."""
    area = b"".join(records)
    offset = HEADER + len(area)
    header = struct.pack(
        "<4sHHIHH8sBB32s32sHHHIIBHI5I12d",
        b"LASF", 0, 0, 0, 0, 0, bytes(8), 1, 2, b"", b"crs seed", 1, 2026, HEADER, offset,
        len(records) if count is None else count, 0, 20, points, points, 0, 0, 0, 0,
        0.01, 0.01, 0.01, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0)
    assert len(header) == HEADER
    body = b"".join(struct.pack("<3iHBBBBH", k, k, k, 1, 9, 2, 0, 0, 1) for k in range(points))
    return header + area + body


UTM = [(1024, 0, 1), (1025, 0, 1), (1026, "a", "NAD83 / UTM zone 15N"), (2049, "a", "NAD83"),
       (2054, 0, 9102), (2062, "d", [0.0, 0.0, 0.0]), (3072, 0, 26915), (3076, 0, 9001)]
LAMBERT = [(1024, 0, 1), (1026, "a", "Lambert Conformal Conic"), (2048, 0, 32767), (2050, 0, 6152),
           (2057, "d", [6378137.0]), (2059, "d", [298.257222101]), (3072, 0, 32767), (3075, 0, 8),
           (3076, 0, 9002), (3078, "d", [43.0]), (3079, "d", [45.5]), (3086, "d", [400000.0]), (0, 0, 0)]
WKT = b'PROJCS["NAD83 / UTM zone 15N",GEOGCS["NAD83"],UNIT["metre",1]]\0'

SEEDS = {
    "utm_keys_and_wkt.las": las(geokeys(UTM) + [vlr("LASF_Projection", 2112, WKT)]),
    "lambert_after_other_records.las": las([vlr("vendor", 7, b"x" * 40)] + geokeys(LAMBERT)
                                           + [vlr("liblas", 2112, b"  " + WKT)]),
    "wkt_only.las": las([vlr("LASF_Projection", 2112, WKT)]),
    "geographic.las": las(geokeys([(1024, 0, 2), (2048, 0, 4326), (2049, "a", "WGS 84")])),
    "count_past_the_chain.las": las(geokeys(UTM) + [b"\0" * 60], count=1000000000),
    "record_past_the_points.las": las(geokeys(UTM)[:1] + [vlr("LASF_Projection", 34736, b"", length=65535)]),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
