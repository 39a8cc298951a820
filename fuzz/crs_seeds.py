#!/usr/bin/env python3
"""Writes seed files for the fuzz targets of the coordinate system reader and
resolver: small LAS 1.2 files whose variable-length records declare
coordinate systems as writers store them (GeoTIFF keys with their doubles
and ASCII text, WKT), in the ways the resolver builds them, and a few that
stretch the records' bounds.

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

# Systems that the resolver builds in other ways: by their parameters, by a
# projection code, with a vertical part, on a datum of their own; and WKT
# texts as other writers put them (ESRI, WKT 2, bound to WGS 84, compound).
WGS84_USER = [(1024, 0, 1), (2048, 0, 4326), (3072, 0, 32767), (3076, 0, 9001)]
PARAMETRIC = {
    "tm_by_parameters.las": WGS84_USER + [(3075, 0, 1), (3080, "d", [-117.0]), (3081, "d", [0.0]),
                                          (3082, "d", [500000.0]), (3083, "d", [0.0]), (3092, "d", [0.9996])],
    "albers_on_nad83.las": [(1024, 0, 1), (2048, 0, 4269), (3072, 0, 32767), (3075, 0, 11),
                            (3078, "d", [29.5]), (3079, "d", [45.5]), (3080, "d", [-96.0]),
                            (3081, "d", [23.0]), (3082, "d", [0.0]), (3083, "d", [0.0])],
    "polar_stereographic.las": WGS84_USER + [(3075, 0, 15), (3081, "d", [-71.0]), (3082, "d", [0.0]),
                                             (3083, "d", [0.0]), (3092, "d", [1.0]), (3095, "d", [0.0])],
    "hotine.las": WGS84_USER + [(3075, 0, 3), (3082, "d", [0.0]), (3083, "d", [0.0]), (3088, "d", [-133.7]),
                                (3089, "d", [57.0]), (3093, "d", [0.9999]), (3094, "d", [323.13]),
                                (3096, "d", [323.13])],
    "mercator_standard_parallel.las": WGS84_USER + [(3075, 0, 7), (3078, "d", [41.0]), (3080, "d", [51.0]),
                                                    (3082, "d", [0.0]), (3083, "d", [0.0])],
    "south_oriented.las": WGS84_USER + [(3075, 0, 27), (3080, "d", [21.0]), (3092, "d", [1.0])],
    "projection_code.las": [(1024, 0, 1), (2048, 0, 4326), (3074, 0, 16012), (3076, 0, 9001)],
    "utm_in_feet.las": [(1024, 0, 1), (3072, 0, 32611), (3076, 0, 9002)],
    "compound.las": UTM + [(4096, 0, 5703), (4099, 0, 9001)],
    "vertical_datum.las": UTM + [(4096, 0, 32767), (4098, 0, 5103), (4099, 0, 9002)],
    "own_ellipsoid.las": [(1024, 0, 2), (2048, 0, 32767), (2050, 0, 32767), (2054, 0, 9102),
                          (2057, "d", [6378206.4]), (2058, "d", [6356583.8])],
    "geocentric.las": [(1024, 0, 3), (2048, 0, 4326)],
}
WKTS = {
    "wkt_esri.las": b'PROJCS["NAD_1983_UTM_Zone_15N",GEOGCS["GCS_North_American_1983",DATUM["D_North_American_1983",'
                    b'SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],UNIT["Degree",'
                    b'0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],'
                    b'PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",-93.0],PARAMETER["Scale_Factor",'
                    b'0.9996],PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]]',
    "wkt_bound.las": b'GEOGCS["ED50",DATUM["European_Datum_1950",SPHEROID["International 1924",6378388,297],'
                     b'TOWGS84[-87,-98,-121,0,0,0,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]',
    "wkt_compound.las": b'COMPD_CS["NAD83 / UTM zone 15N + NAVD88 height",PROJCS["NAD83 / UTM zone 15N",'
                        b'GEOGCS["NAD83",DATUM["North_American_Datum_1983",SPHEROID["GRS 1980",6378137,'
                        b'298.257222101]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],'
                        b'PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],'
                        b'PARAMETER["central_meridian",-93],PARAMETER["scale_factor",0.9996],'
                        b'PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]],'
                        b'VERT_CS["NAVD88 height",VERT_DATUM["North American Vertical Datum 1988",2005],'
                        b'UNIT["metre",1]]]',
    "wkt2.las": b'PROJCRS["WGS 84 / UTM zone 11N",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",'
                b'ELLIPSOID["WGS 84",6378137,298.257223563]]],CONVERSION["UTM zone 11N",METHOD['
                b'"Transverse Mercator",ID["EPSG",9807]],PARAMETER["Latitude of natural origin",0,ANGLEUNIT['
                b'"degree",0.0174532925199433]],PARAMETER["Longitude of natural origin",-117,ANGLEUNIT["degree",'
                b'0.0174532925199433]],PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],'
                b'PARAMETER["False easting",500000,LENGTHUNIT["metre",1]],PARAMETER["False northing",0,'
                b'LENGTHUNIT["metre",1]]],CS[Cartesian,2],AXIS["easting",east],AXIS["northing",north],'
                b'LENGTHUNIT["metre",1]]',
}

SEEDS = {
    "utm_keys_and_wkt.las": las(geokeys(UTM) + [vlr("LASF_Projection", 2112, WKT)]),
    "lambert_after_other_records.las": las([vlr("vendor", 7, b"x" * 40)] + geokeys(LAMBERT)
                                           + [vlr("liblas", 2112, b"  " + WKT)]),
    "wkt_only.las": las([vlr("LASF_Projection", 2112, WKT)]),
    "geographic.las": las(geokeys([(1024, 0, 2), (2048, 0, 4326), (2049, "a", "WGS 84")])),
    "count_past_the_chain.las": las(geokeys(UTM) + [b"\0" * 60], count=1000000000),
    "record_past_the_points.las": las(geokeys(UTM)[:1] + [vlr("LASF_Projection", 34736, b"", length=65535)]),
}


SEEDS.update({name: las(geokeys(keys)) for name, keys in PARAMETRIC.items()})
SEEDS.update({name: las([vlr("LASF_Projection", 2112, text)]) for name, text in WKTS.items()})


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
