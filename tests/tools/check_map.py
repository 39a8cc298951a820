#!/usr/bin/env python3
"""Checks a map that tilemap drew, against the tiles the test made.

    check_map.py MAP.svg PNG TILE...

Each TILE is INDEX:STATE:FILE:MINX:MINY:MAXX:MAXY, STATE tile or refused,
for every listed file that has a box (a file listed twice covers no other
tile: it is one tile); gap:X:Y names a point of the map's area
that no tile covers. The map must parse as XML, hold exactly one
outlined box per tile with that index and state, all placed by one
similarity (one scale on both axes, north up) and inside the page. Rendered
by rsvg-convert into PNG, the pixel at each tile's centre must have the
colour that the legend gives a tile, a refused tile or an overlap (where
another taken tile covers the centre), and a pixel outside every tile the
page's colour. Exit status 0 when all holds, 1 with the reasons otherwise,
77 when rsvg-convert is missing.
"""
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"
problems = []


def fail(why):
    problems.append(why)


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG, as rows of (r, g, b) tuples."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG kind"
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return rows


def colour(text):
    text = text.lstrip("#")
    return tuple(int(text[k:k + 2], 16) for k in (0, 2, 4))


def main():
    svg_path, png_path, tiles, gaps = sys.argv[1], sys.argv[2], [], []
    for argument in sys.argv[3:]:
        if argument.startswith("gap:"):
            gaps.append([float(v) for v in argument.split(":")[1:]])
            continue
        index, state, name, *box = argument.split(":")
        tiles.append((int(index), state, name, [float(v) for v in box]))

    root = ET.parse(svg_path).getroot()
    page_w, page_h = float(root.get("width")), float(root.get("height"))
    boxes = {}
    for rect in root.iter(SVG + "rect"):
        if rect.get("class") in ("tile", "refused"):
            index = int(rect.get("data-index"))
            if index in boxes:
                fail("two boxes for tile %d" % index)
            if rect.get("stroke") in (None, "none"):
                fail("the box of tile %d is not outlined" % index)
            boxes[index] = rect
    if sorted(boxes) != sorted(t[0] for t in tiles):
        fail("boxes for tiles %s, expected %s" % (sorted(boxes), sorted(t[0] for t in tiles)))

    # One similarity maps every tile: x' = a + s x, y' = b - s y.
    scale = offset_x = offset_y = None
    for index, state, _, (x0, y0, x1, y1) in tiles:
        rect = boxes.get(index)
        if rect is None:
            continue
        if rect.get("class") != state:
            fail("tile %d is drawn as %s, expected %s" % (index, rect.get("class"), state))
        x, y = float(rect.get("x")), float(rect.get("y"))
        w, h = float(rect.get("width")), float(rect.get("height"))
        if scale is None and x1 > x0:
            scale = w / (x1 - x0)
            offset_x, offset_y = x - scale * x0, y + scale * y1
        if scale is not None:
            expected = (offset_x + scale * x0, offset_y - scale * y1, scale * (x1 - x0), scale * (y1 - y0))
            if any(abs(got - want) > 0.01 for got, want in zip((x, y, w, h), expected)):
                fail("tile %d at %s, expected %s" % (index, (x, y, w, h), expected))
        if x < 0 or y < 0 or x + w > page_w or y + h > page_h:
            fail("tile %d lies off the page" % index)

    keys = {r.get("data-key"): r.get("fill") for r in root.iter(SVG + "rect") if r.get("class") == "key"}
    page = [r.get("fill") for r in root.iter(SVG + "rect") if r.get("class") == "page"]
    for needed in ("tile", "refused by the merge", "overlap"):
        if needed not in keys:
            fail("the legend lacks %r" % needed)
    if problems or scale is None:
        return

    if not shutil.which("rsvg-convert"):
        print("rsvg-convert missing (Debian package librsvg2-bin)")
        sys.exit(77)
    subprocess.run(["rsvg-convert", "-o", png_path, svg_path], check=True)
    pixels = read_png(png_path)

    def pixel(px, py):
        return pixels[int(py)][int(px)]

    def inside(box, x, y):
        return box[0] < x < box[2] and box[1] < y < box[3]

    for index, state, name, box in tiles:
        cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
        others = [b for i, s, n, b in tiles if n != name and s == "tile" and inside(b, cx, cy)]
        if state == "tile" and others:
            want = keys["overlap"]
        else:
            want = keys["tile" if state == "tile" else "refused by the merge"]
        got = pixel(offset_x + scale * cx, offset_y - scale * cy)
        if got != colour(want):
            fail("centre of tile %d is %s, expected %s" % (index, got, want))
    # Left of the map, in the page's margin, nothing is drawn.
    got = pixel(5, offset_y - scale * (tiles[0][3][1] + tiles[0][3][3]) / 2)
    if got != colour(page[0]):
        fail("outside the tiles the page is %s, expected %s" % (got, page[0]))
    for x, y in gaps:
        got = pixel(offset_x + scale * x, offset_y - scale * y)
        if got != colour(page[0]):
            fail("the gap at %s, %s is %s, expected %s" % (x, y, got, page[0]))


if __name__ == "__main__":
    main()
    for why in problems:
        print("map: " + why)
    sys.exit(1 if problems else 0)
