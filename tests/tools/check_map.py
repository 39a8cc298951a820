#!/usr/bin/env python3
"""Checks a map that tilemap drew, against the tiles the test made.

    check_map.py MAP.svg PNG ARGUMENT...

Arguments:
  INDEX:STATE:FILE:MINX:MINY:MAXX:MAXY  a listed file that has a box: its
        index in the list, STATE tile or refused, the file it names (entries
        that name one file are one tile, which does not overlap itself) and
        its box
  far:INDEX      the tile lies far from the others: drawn as an arrow at the
        edge, not to scale (every other tile is drawn to scale)
  gap:X:Y        a point that no tile covers
  labels:all     every tile must be labelled on the map

What must hold, read from the SVG itself (parsed as XML) and from its
rendering by rsvg-convert:
  - one outlined box per tile not far away, with its index and state, all
    placed by one similarity (one scale on both axes, north up) inside the
    map's frame, each with a tooltip (<title>) naming the file, its points,
    its box and the verdict; far tiles lie outside the frame at that
    similarity and have an arrow, and the map says so;
  - each far group's arrow lies in the frame over no tile and points,
    plainly, from the centre of the tiles drawn to scale towards the
    group; its label lies near it, where no tile is;
  - every tile is at least 3 px wide and high, or has a marker at its centre;
  - no two texts' boxes intersect, every text is at least 9 px, with boxes
    measured by the advance widths, ascent and descent of the face that sets
    them (fontconfig's sans-serif, else DejaVu Sans), read from its file;
  - tiles whose boxes are the same are one place, labelled once (and the
    map says that boxes are shared); a label lies inside its tile, or
    beside the marker of a tile too small for it, and is its name or its
    number, which the key then gives, with the count of the place's other
    tiles (or the map says the key is left out); no tile's outline runs through a marker's label or between it
    and its marker;
  - the overlapping pairs, counted here by a plain loop, are those the map
    counts; the area where they overlap is one shape of rectangles, each at
    least 2 px wide and high, that covers every point of every pair's shared
    area (both tiles drawn to scale), lies only where some pair overlaps,
    and shows the overlap colour in each rectangle;
  - no tile the merge takes has the refused colour (or its hatching) near
    its centre; points
    inside the tiles, clear of every edge and text, have the colour of what
    covers them (a tile, an overlap; where only a refused tile lies, its
    hatching), and the gaps the page's colour;
  - the axis ticks stand where their coordinates are, labelled with them.
Exit status 0 when all holds, 1 with the reasons otherwise, 77 when
rsvg-convert or the font is missing.
"""
import math
import re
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
        if kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, previous))
        elif kind != 0:
            for x in range(stride):
                left = line[x - channels] if x >= channels else 0
                up = previous[x]
                corner = previous[x - channels] if x >= channels else 0
                if kind == 1:
                    line[x] = (line[x] + left) & 255
                elif kind == 3:
                    line[x] = (line[x] + (left + up) // 2) & 255
                elif kind == 4:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return rows


def reddish(pixel):
    """Of the refused colour's kind: the hatching renders it a little
    lighter or darker, and blends it at its edges."""
    return pixel is not None and pixel[0] >= 180 and pixel[1] <= 60 and pixel[2] <= 60


def colour(text):
    text = text.lstrip("#")
    return tuple(int(text[k:k + 2], 16) for k in (0, 2, 4))


class Face:
    """A TrueType or OpenType face as text layout sees it: each character's
    advance width, the ascent and the descent, in ems, from the font file's
    cmap, hmtx, hhea and head tables."""

    def __init__(self, path):
        data = open(path, "rb").read()
        base = struct.unpack(">I", data[12:16])[0] if data[:4] == b"ttcf" else 0
        count = struct.unpack(">H", data[base + 4:base + 6])[0]
        tables = {}
        for k in range(count):
            tag, _, offset, _ = struct.unpack(">4sIII", data[base + 12 + 16 * k:base + 28 + 16 * k])
            tables[tag] = offset
        units = struct.unpack(">H", data[tables[b"head"] + 18:tables[b"head"] + 20])[0]
        hhea = tables[b"hhea"]
        ascender, descender = struct.unpack(">hh", data[hhea + 4:hhea + 8])
        metrics = struct.unpack(">H", data[hhea + 34:hhea + 36])[0]
        self.ascent, self.descent = ascender / units, -descender / units
        hmtx = tables[b"hmtx"]
        self.advances = [struct.unpack(">H", data[hmtx + 4 * g:hmtx + 4 * g + 2])[0] / units for g in range(metrics)]
        self.glyphs = self.read_cmap(data, tables[b"cmap"])

    @staticmethod
    def read_cmap(data, cmap):
        """Character to glyph, from the Unicode subtable of format 12 or 4."""
        subtables = {}
        for k in range(struct.unpack(">H", data[cmap + 2:cmap + 4])[0]):
            platform, encoding, offset = struct.unpack(">HHI", data[cmap + 4 + 8 * k:cmap + 12 + 8 * k])
            subtables[(platform, encoding)] = cmap + offset
        glyphs = {}
        for key in ((3, 10), (0, 4), (3, 1), (0, 3)):
            at = subtables.get(key)
            if at is None:
                continue
            form = struct.unpack(">H", data[at:at + 2])[0]
            if form == 12:
                for k in range(struct.unpack(">I", data[at + 12:at + 16])[0]):
                    first, last, glyph = struct.unpack(">III", data[at + 16 + 12 * k:at + 28 + 12 * k])
                    for c in range(first, last + 1):
                        glyphs[c] = glyph + c - first
                return glyphs
            if form == 4:
                segments = struct.unpack(">H", data[at + 6:at + 8])[0] // 2
                ends = struct.unpack(">%dH" % segments, data[at + 14:at + 14 + 2 * segments])
                starts_at = at + 16 + 2 * segments
                starts = struct.unpack(">%dH" % segments, data[starts_at:starts_at + 2 * segments])
                deltas = struct.unpack(">%dh" % segments, data[starts_at + 2 * segments:starts_at + 4 * segments])
                ranges_at = starts_at + 4 * segments
                ranges = struct.unpack(">%dH" % segments, data[ranges_at:ranges_at + 2 * segments])
                for k in range(segments):
                    for c in range(starts[k], ends[k] + 1):
                        if c == 0xFFFF:
                            continue
                        if ranges[k] == 0:
                            glyphs[c] = (c + deltas[k]) & 0xFFFF
                        else:
                            where = ranges_at + 2 * k + ranges[k] + 2 * (c - starts[k])
                            glyph = struct.unpack(">H", data[where:where + 2])[0]
                            glyphs[c] = (glyph + deltas[k]) & 0xFFFF if glyph else 0
                return glyphs
        raise ValueError("no Unicode character map")

    def width(self, text):
        """In ems; a character the face lacks counts as 1, as wide as a
        fallback face's widest."""
        total = 0.0
        for c in text:
            glyph = self.glyphs.get(ord(c))
            total += 1.0 if not glyph else self.advances[min(glyph, len(self.advances) - 1)]
        return total


def sans_serif_face():
    """The face the renderer sets sans-serif text in, or None."""
    path = None
    if shutil.which("fc-match"):
        found = subprocess.run(["fc-match", "-f", "%{file}", "sans-serif"], capture_output=True, text=True)
        path = found.stdout.strip() or None
    if path is None or not path.lower().endswith((".ttf", ".otf", ".ttc")):
        path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    try:
        return Face(path)
    except (OSError, KeyError, ValueError, struct.error):
        return None


def text_boxes(root, face):
    """Every text with its box (x0, y0, x1, y1), size, content and element."""
    found = []

    def walk(element, inherited):
        here = dict(inherited)
        for name in ("font-size", "text-anchor"):
            if element.get(name) is not None:
                here[name] = element.get(name)
        if element.tag == SVG + "text":
            content = "".join(element.itertext())
            size = float(here.get("font-size", "16"))
            width = size * face.width(content)
            x, y = float(element.get("x")), float(element.get("y"))
            anchor = here.get("text-anchor", "start")
            left = x if anchor == "start" else x - width / 2 if anchor == "middle" else x - width
            found.append(((left, y - face.ascent * size, left + width, y + face.descent * size), size, content, element))
        for child in element:
            walk(child, here)

    walk(root, {})
    return found


def meet(a, b, slack=0.0):
    return a[0] < b[2] + slack and b[0] < a[2] + slack and a[1] < b[3] + slack and b[1] < a[3] + slack


def share_area(a, b):
    return max(a[0], b[0]) < min(a[2], b[2]) and max(a[1], b[1]) < min(a[3], b[3])


def main():
    svg_path, png_path = sys.argv[1], sys.argv[2]
    tiles, gaps, far_expected, all_labelled = [], [], set(), False
    for argument in sys.argv[3:]:
        parts = argument.split(":")
        if parts[0] == "gap":
            gaps.append([float(v) for v in parts[1:]])
        elif parts[0] == "far":
            far_expected.add(int(parts[1]))
        elif argument == "labels:all":
            all_labelled = True
        else:
            index, state, name, *box = parts
            tiles.append((int(index), state, name, [float(v) for v in box]))
    by_index = {t[0]: t for t in tiles}

    tree = ET.parse(svg_path)
    root = tree.getroot()
    frames = [r for r in root.iter(SVG + "rect") if r.get("class") == "frame"]
    if len(frames) != 1:
        fail("%d frames" % len(frames))
        return
    frame = [float(frames[0].get(k)) for k in ("x", "y", "width", "height")]
    frame = (frame[0], frame[1], frame[0] + frame[2], frame[1] + frame[3])

    boxes = {}
    for rect in root.iter(SVG + "rect"):
        if rect.get("class") in ("tile", "refused"):
            index = int(rect.get("data-index"))
            if index in boxes:
                fail("two boxes for tile %d" % index)
            if rect.get("stroke") in (None, "none"):
                fail("the box of tile %d is not outlined" % index)
            boxes[index] = rect
    far_drawn = {}
    for path in root.iter(SVG + "path"):
        if path.get("class") == "far":
            for index in path.get("data-tiles").split():
                far_drawn[int(index)] = path
    if set(far_drawn) != far_expected:
        fail("far tiles drawn %s, expected %s" % (sorted(far_drawn), sorted(far_expected)))
    near = [t for t in tiles if t[0] not in far_expected]
    if sorted(boxes) != sorted(t[0] for t in near):
        fail("boxes for tiles %s, expected %s" % (sorted(boxes), sorted(t[0] for t in near)))
    if far_expected and not any(t.get("class") == "far-note" for t in root.iter(SVG + "text")):
        fail("far tiles, but the map does not say so")

    # Tooltips: the file, its points, its box, the verdict.
    for index, state, name, box in tiles:
        element = boxes.get(index) if index not in far_expected else far_drawn.get(index)
        title = element.find(SVG + "title") if element is not None else None
        text = title.text if title is not None else ""
        for needed in (name.split("/")[-1], " point", "x ", "y ", "refused" if state == "refused" else "taken"):
            if needed not in text:
                fail("the tooltip of tile %d lacks %r: %r" % (index, needed, text))

    # One similarity maps every tile drawn to scale: x' = a + s x, y' = b - s y.
    scale = offset_x = offset_y = None
    for index, state, _, (x0, y0, x1, y1) in near:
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
        if x < frame[0] or y < frame[1] or x + w > frame[2] or y + h > frame[3]:
            fail("tile %d lies outside the frame" % index)
    keys = {r.get("data-key"): r for r in root.iter(SVG + "rect") if r.get("class") == "key"}
    for needed in ("tile", "refused by the merge", "overlap"):
        if needed not in keys:
            fail("the legend lacks %r" % needed)
    if problems or scale is None:
        return

    def page_box(box):
        return (offset_x + scale * box[0], offset_y - scale * box[3], offset_x + scale * box[2], offset_y - scale * box[1])

    for index in far_expected:
        if meet(page_box(by_index[index][3]), frame):
            fail("far tile %d would lie inside the frame: it should be drawn to scale" % index)

    # Markers for tiles under 3 px.
    markers = {}
    for circle in root.iter(SVG + "circle"):
        if circle.get("class") == "marker":
            markers[int(circle.get("data-index"))] = (float(circle.get("cx")), float(circle.get("cy")),
                                                      float(circle.get("r")))
    for index, _, _, box in near:
        b = page_box(box)
        if b[2] - b[0] >= 3 and b[3] - b[1] >= 3:
            continue
        m = markers.get(index)
        if m is None:
            fail("tile %d is %.2f by %.2f px and has no marker" % (index, b[2] - b[0], b[3] - b[1]))
        elif abs(m[0] - (b[0] + b[2]) / 2) > 0.6 or abs(m[1] - (b[1] + b[3]) / 2) > 0.6:
            fail("the marker of tile %d is not at its centre" % index)

    # Texts: legible, apart.
    face = sans_serif_face()
    if face is None:
        print("no sans-serif font file to measure texts by (Debian package fonts-dejavu-core)")
        sys.exit(77)
    texts = text_boxes(root, face)
    for box, size, content, _ in texts:
        if size < 9:
            fail("text %r is %.2f px" % (content, size))
    ordered = sorted(texts, key=lambda t: t[0][0])
    active = []
    for entry in ordered:
        active = [a for a in active if a[0][2] > entry[0][0]]
        for other in active:
            if meet(entry[0], other[0]):
                fail("texts %r and %r overprint" % (other[2], entry[2]))
        active.append(entry)

    # Tile labels. Tiles whose boxes are the same are one place, labelled
    # once, by its first tile: the name or the number of a tile alone; for
    # several, the first's name or number and how many more ("a.las and 2
    # more"), or the run of the list they fill ("4–6 (3 files)"). A far
    # group is labelled as a place. A label lies inside its tile; only a
    # marker's lies beside it. The key gives every number used.
    places = {}
    for index, _, _, box in near:
        places.setdefault(tuple(box), []).append(index)
    place_of = {i: sorted(p) for p in places.values() for i in p}
    if any(len(p) > 1 for p in places.values()) and not any(t[3].get("class") == "shared-note" for t in texts):
        fail("tiles share boxes, but the map does not say so")
    key = {int(t[3].get("data-index")): t[2] for t in texts if t[3].get("class") == "key-entry"}
    # A key too long to fit is left out, and the map says so.
    keyless = any(t[3].get("class") == "no-key" for t in texts)
    if keyless and key:
        fail("the map gives a key and says it has none")
    labelled = set()
    for box, _, content, element in texts:
        kind = element.get("class")
        if kind not in ("label", "far-label"):
            continue
        index = int(element.get("data-index"))
        if kind == "far-label":
            group = sorted(int(i) for i in far_drawn[index].get("data-tiles").split()) if index in far_drawn else [index]
        else:
            group = place_of.get(index, [index])
        if group[0] != index:
            fail("tile %d is labelled, not the first tile of its place, %d" % (index, group[0]))
        if labelled.intersection(group):
            fail("the place of tile %d is labelled twice" % index)
        labelled.update(group)
        name = by_index[index][2].split("/")[-1]
        more = " and %d more" % (len(group) - 1) if len(group) > 1 else ""
        if kind == "far-label":
            number = str(index + 1)
        elif len(group) >= 3 and group[-1] - group[0] + 1 == len(group):
            number = "%d\u2013%d (%d files)" % (group[0] + 1, group[-1] + 1, len(group))
        else:
            number = ", ".join(str(i + 1) for i in group[:3]) + (" and %d more" % (len(group) - 3) if len(group) > 3 else "")
        if content not in (name + more, number):
            fail("tile %d is labelled %r, expected %r or %r" % (index, content, name + more, number))
        if content == number and not keyless and key.get(index) != "%s  %s" % (number, name + more):
            fail("the key gives tile %d as %r" % (index, key.get(index)))
        if kind == "far-label":
            continue
        if index in markers:
            x, y, r = markers[index]
            if not meet(box, (x - r, y - r, x + r, y + r), slack=4):
                fail("the label %r of tile %d lies away from its marker" % (content, index))
            # No outline runs through the label or between it and its
            # marker: it lies in the same tiles as the marker.
            span = (min(box[0], x - r), min(box[1], y - r), max(box[2], x + r), max(box[3], y + r))
            for other, _, _, other_box in near:
                if other in markers:
                    continue
                b = page_box(other_box)
                for edge in ((b[0], b[1], b[2], b[1]), (b[0], b[3], b[2], b[3]), (b[0], b[1], b[0], b[3]), (b[2], b[1], b[2], b[3])):
                    if meet(span, edge, slack=0.75):
                        fail("the outline of tile %d runs through the label %r of tile %d" % (other, content, index))
            continue
        tile = page_box(by_index[index][3])
        if not (box[0] >= tile[0] - 0.01 and box[2] <= tile[2] + 0.01 and box[1] >= tile[1] - 0.01 and box[3] <= tile[3] + 0.01):
            fail("the label %r of tile %d lies outside it" % (content, index))
    if all_labelled:
        for index, _, _, _ in tiles:
            if index not in labelled:
                fail("tile %d has no label" % index)

    # Far tiles: each group's arrow stands inside the frame and over no
    # tile, pointing from the centre of the tiles drawn to scale towards the
    # group's: one sharp tip ahead of a narrower tail, at least twice as
    # long as wide, so that its direction reads at a glance. Its label lies
    # near it and where no tile is (clear of each tile's box and of the band
    # along a refused tile's edge), so that it reads as no tile's name.
    def around(boxes):
        return (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))

    def centre(b):
        return ((b[0] + b[2]) / 2, (b[1] + b[3]) / 2)

    drawn_tiles = [page_box(t[3]) for t in near]
    arrow_boxes = {}
    if far_drawn:
        cx, cy = centre(around(drawn_tiles))
    for path in {id(p): p for p in far_drawn.values()}.values():
        group = [int(i) for i in path.get("data-tiles").split()]
        tx, ty = centre(page_box(around([by_index[i][3] for i in group])))
        ux, uy = tx - cx, ty - cy
        ux, uy = ux / math.hypot(ux, uy), uy / math.hypot(ux, uy)
        numbers = [float(v) for v in path.get("d").replace("M", " ").replace("L", " ").replace("Z", " ").split()]
        points = list(zip(numbers[0::2], numbers[1::2]))
        along = [x * ux + y * uy for x, y in points]
        across = [y * ux - x * uy for x, y in points]
        tip = max(range(len(points)), key=lambda k: along[k])
        tail = [k for k in range(len(points)) if along[k] < min(along) + 0.5]
        width = max(across) - min(across)
        if sorted(along)[-2] > along[tip] - 3 or len(tail) < 2 or max(across[k] for k in tail) - min(across[k] for k in tail) > width / 2:
            fail("the arrow to tile %d has no sharp tip ahead of a narrower tail: %s" % (group[0], points))
        else:
            mx, my = sum(points[k][0] for k in tail) / len(tail), sum(points[k][1] for k in tail) / len(tail)
            ax, ay = points[tip][0] - mx, points[tip][1] - my
            length = math.hypot(ax, ay)
            if math.degrees(math.acos(max(-1.0, min(1.0, (ax * ux + ay * uy) / length)))) > 3:
                fail("the arrow to tile %d points along %.3f, %.3f, not towards it (%.3f, %.3f)" % (group[0], ax / length, ay / length, ux, uy))
            if length < 2 * width:
                fail("the arrow to tile %d is %.1f px long and %.1f px wide" % (group[0], length, width))
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        box = (min(xs), min(ys), max(xs), max(ys))
        arrow_boxes[group[0]] = box
        if not (frame[0] <= box[0] and box[2] <= frame[2] and frame[1] <= box[1] and box[3] <= frame[3]):
            fail("the arrow to tile %d leaves the frame" % group[0])
        if any(meet(box, b, slack=3.75) for b in drawn_tiles):
            fail("the arrow to tile %d lies over a tile" % group[0])
    for box, _, content, element in texts:
        if element.get("class") != "far-label":
            continue
        index = int(element.get("data-index"))
        for (other, _, _, _), b in zip(near, drawn_tiles):
            if meet(box, b, slack=3.75):
                fail("the label %r of far tile %d lies over tile %d" % (content, index, other))
        if index not in arrow_boxes or not meet(box, arrow_boxes[index], slack=24):
            fail("the label %r of far tile %d lies away from its arrow" % (content, index))

    # Overlaps, counted here by a plain loop.
    pairs = []
    for a in range(len(tiles)):
        for b in range(a + 1, len(tiles)):
            ta, tb = tiles[a], tiles[b]
            if ta[1] == tb[1] == "tile" and ta[2] != tb[2] and share_area(ta[3], tb[3]):
                pairs.append((min(ta[0], tb[0]), max(ta[0], tb[0])))
    pairs.sort()
    group = [g for g in root.iter(SVG + "g") if g.get("class") == "overlaps"][0]
    if int(group.get("data-pairs")) != len(pairs):
        fail("the map counts %s overlapping pairs, expected %d" % (group.get("data-pairs"), len(pairs)))
    legend = [t[2] for t in texts if t[2].startswith("overlap: ")]
    if not legend or not legend[0].startswith("overlap: %d pair" % len(pairs)):
        fail("the legend says %r, expected %d pairs" % (legend, len(pairs)))
    drawn = []
    for path in group.iter(SVG + "path"):
        if path.get("class") == "overlap":
            for m in re.finditer(r"M([-\d.]+) ([-\d.]+)H([-\d.]+)V([-\d.]+)H[-\d.]+Z", path.get("d")):
                x0, y0, x1, y1 = (float(v) for v in m.groups())
                drawn.append((x0, y0, x1 - x0, y1 - y0))
    if pairs and not drawn:
        fail("tiles overlap, but the map draws no overlap")

    def shared_box(first, second):
        a, b = by_index[first][3], by_index[second][3]
        return page_box([max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3])])

    # Every point of every pair's shared area lies in the shape: points
    # across it, each inside some rectangle.
    drawn_pairs = [(a, b) for a, b in pairs if a not in far_expected and b not in far_expected]
    shared = [shared_box(a, b) for a, b in drawn_pairs]
    for (first, second), sb in zip(drawn_pairs, shared):
        near_rects = [(x, y, x + w, y + h) for x, y, w, h in drawn if meet((x, y, x + w, y + h), sb, slack=1e-3)]
        for i in range(5):
            for j in range(5):
                px, py = sb[0] + (sb[2] - sb[0]) * (i + 0.5) / 5, sb[1] + (sb[3] - sb[1]) * (j + 0.5) / 5
                if not any(r[0] - 1e-3 <= px <= r[2] + 1e-3 and r[1] - 1e-3 <= py <= r[3] + 1e-3 for r in near_rects):
                    fail("the area %d and %d share is not drawn at %.2f, %.2f" % (first, second, px, py))
    # And the shape lies only where tiles overlap: each rectangle's centre in
    # some pair's shared area.
    for x, y, w, h in drawn:
        if w < 2 - 1e-3 or h < 2 - 1e-3:
            fail("an overlap is drawn %.2f by %.2f px" % (w, h))
        cx, cy = x + w / 2, y + h / 2
        if not any(sb[0] - 1e-3 <= cx <= sb[2] + 1e-3 and sb[1] - 1e-3 <= cy <= sb[3] + 1e-3 for sb in shared):
            fail("an overlap is drawn at %.2f, %.2f, where no tiles overlap" % (cx, cy))

    if not shutil.which("rsvg-convert"):
        print("rsvg-convert missing (Debian package librsvg2-bin)")
        sys.exit(77)
    # Only the frame is rendered: what lies around it holds no tile.
    root.set("viewBox", "%f %f %f %f" % (frame[0], frame[1], frame[2] - frame[0], frame[3] - frame[1]))
    root.set("width", str(math.ceil(frame[2] - frame[0])))
    root.set("height", str(math.ceil(frame[3] - frame[1])))
    cropped = png_path + ".svg"
    tree.write(cropped)
    subprocess.run(["rsvg-convert", "-o", png_path, cropped], check=True)
    pixels = read_png(png_path)

    def pixel(x, y):
        row, column = int(y - frame[1]), int(x - frame[0])
        if 0 <= row < len(pixels) and 0 <= column < len(pixels[0]):
            return pixels[row][column]
        return None

    tile_colour = colour(keys["tile"].get("fill"))
    overlap_colour = colour(keys["overlap"].get("fill"))
    page_colour = colour([r.get("fill") for r in root.iter(SVG + "rect") if r.get("class") == "page"][0])

    for x, y, w, h in drawn:
        seen = any(pixel(px + 0.5, py + 0.5) == overlap_colour
                   for py in range(math.floor(y), math.ceil(y + h)) for px in range(math.floor(x), math.ceil(x + w)))
        if not seen:
            fail("the overlap drawn at %.2f, %.2f shows no pixel of the overlap colour" % (x, y))

    # Places no edge or text comes near: the page, by pixel.
    width, height = len(pixels[0]), len(pixels)
    busy = [bytearray(width) for _ in range(height)]

    def mark(x0, y0, x1, y1):
        c0, c1 = max(0, int(math.floor(x0 - frame[0]))), min(width, int(math.ceil(x1 - frame[0])))
        r0, r1 = max(0, int(math.floor(y0 - frame[1]))), min(height, int(math.ceil(y1 - frame[1])))
        if c1 <= c0:
            return
        for r in range(r0, r1):
            busy[r][c0:c1] = b"\x01" * (c1 - c0)

    def mark_edges(b, band=2.5):
        mark(b[0] - band, b[1] - band, b[2] + band, b[1] + band)
        mark(b[0] - band, b[3] - band, b[2] + band, b[3] + band)
        mark(b[0] - band, b[1] - band, b[0] + band, b[3] + band)
        mark(b[2] - band, b[1] - band, b[2] + band, b[3] + band)

    for _, state, _, box in near:
        # A refused tile's edge carries a hatched band.
        mark_edges(page_box(box), 4.5 if state == "refused" else 2.5)
    for x, y, w, h in drawn:
        mark_edges((x, y, x + w, y + h))
    for rect in root.iter(SVG + "rect"):
        if rect.get("class") == "merged":
            x, y, w, h = [float(rect.get(k)) for k in ("x", "y", "width", "height")]
            mark_edges((x, y, x + w, y + h))
    for box, _, _, _ in texts:
        mark(box[0] - 2, box[1] - 2, box[2] + 2, box[3] + 2)
    for x, y, r in markers.values():
        mark(x - r - 2, y - r - 2, x + r + 2, y + r + 2)
    for path in set(far_drawn.values()):
        numbers = [float(v) for v in path.get("d").replace("M", " ").replace("L", " ").replace("Z", " ").split()]
        xs, ys = numbers[0::2], numbers[1::2]
        mark(min(xs) - 2, min(ys) - 2, max(xs) + 2, max(ys) + 2)

    def clear(x, y):
        row, column = int(y - frame[1]), int(x - frame[0])
        return 0 <= row < height and 0 <= column < width and not busy[row][column]

    taken_boxes = [page_box(t[3]) for t in near if t[1] == "tile"]
    refused_boxes = [page_box(t[3]) for t in near if t[1] == "refused"]
    overlap_boxes = [(x, y, x + w, y + h) for x, y, w, h in drawn]

    def inside(b, x, y):
        return b[0] < x < b[2] and b[1] < y < b[3]

    for index, state, _, box in near:
        b = page_box(box)
        if state == "tile":
            cx, cy = (b[0] + b[2]) / 2, (b[1] + b[3]) / 2
            if any(reddish(pixel(cx + dx, cy + dy)) for dx in range(-3, 4) for dy in range(-3, 4)):
                fail("the centre of tile %d has the refused colour" % index)
        # Points across the tile clear of edges and texts, and what must be
        # seen at each.
        spots = [(b[0] + (b[2] - b[0]) * i / 8, b[1] + (b[3] - b[1]) * j / 8) for j in range(1, 8) for i in range(1, 8)]
        for x, y in spots:
            if not clear(x, y):
                continue
            if any(inside(o, x, y) for o in overlap_boxes):
                want = [overlap_colour]
            elif any(inside(t, x, y) for t in taken_boxes):
                want = [tile_colour]
            else:
                # Only refused tiles here: their hatching, near.
                want = None
                if not any(reddish(pixel(x + dx, y + dy)) for dx in range(-4, 5) for dy in range(-4, 5)):
                    fail("tile %d shows no hatching at %.1f, %.1f" % (index, x, y))
            if want is not None and pixel(x, y) not in want:
                fail("tile %d is %s at %.1f, %.1f, expected %s" % (index, pixel(x, y), x, y, want))
    for x, y in gaps:
        got = pixel(offset_x + scale * x, offset_y - scale * y)
        if got != page_colour:
            fail("the gap at %s, %s is %s, expected %s" % (x, y, got, page_colour))

    # Ticks where their coordinates are, labelled with them.
    labels = [t for t in texts if t[3].get("class") == "tick-label"]
    for line in root.iter(SVG + "line"):
        kind = line.get("class")
        if kind not in ("tick-x", "tick-y"):
            continue
        value = float(line.get("data-value"))
        if kind == "tick-x":
            place, want = float(line.get("x1")), offset_x + scale * value
            text = [t for t in labels if abs((t[0][0] + t[0][2]) / 2 - place) < 0.01]
        else:
            place, want = float(line.get("y1")), offset_y - scale * value
            text = [t for t in labels if abs(float(t[3].get("y")) - 0.35 * t[1] - place) < 0.01]
        if abs(place - want) > 0.01:
            fail("the tick for %s stands at %.3f, expected %.3f" % (value, place, want))
        if len(text) != 1 or abs(float(text[0][2]) - value) > 1e-9 * max(1.0, abs(value)):
            fail("the tick for %s is labelled %s" % (value, [t[2] for t in text]))


if __name__ == "__main__":
    main()
    for why in problems:
        print("map: " + why)
    sys.exit(1 if problems else 0)
