// The map's layout checked as data, without drawing it: one scale for every
// tile, and the label rules (legible, apart, inside their tile or beside
// their marker, one a place, the key giving every number) on lists that
// used to be hard to label.
#include "map_layout.h"
#include "tile_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

using namespace tilemap;

struct TileBox {
    std::string name;
    double x0, y0, x1, y1;
    bool refused = false;
};

// A survey of tiles made in memory: LAS 1.2 headers on a 0.01 grid, five
// points each; a refused tile has its reason.
Survey survey_of(const std::vector<TileBox> &boxes) {
    Survey s;
    for (const TileBox &box : boxes) {
        Tile t;
        t.name = box.name;
        t.has_header = true;
        t.header.VersionMajor = 1, t.header.VersionMinor = 2, t.header.PointDataFormatID = 3;
        t.header.XScaleFactor = t.header.YScaleFactor = t.header.ZScaleFactor = 0.01;
        t.header.NumberOfPointReturns = 5;
        t.header.MinX = box.x0, t.header.MinY = box.y0, t.header.MaxX = box.x1, t.header.MaxY = box.y1;
        t.header.MinZ = 100, t.header.MaxZ = 101;
        if (box.refused) t.problems.push_back("XScaleFactor differs from the first file's");
        s.tiles.push_back(t);
    }
    s.overlaps_of.assign(boxes.size(), 0);
    return s;
}

std::vector<TileBox> grid(int rows, int columns, double side, double buffer, const std::string &prefix) {
    std::vector<TileBox> tiles;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const double x = 500000 + side * c, y = 4000000 + side * r;
            tiles.push_back({prefix + std::to_string(static_cast<long>(x)) + "_" + std::to_string(static_cast<long>(y)) +
                                 ".las",
                             x - buffer, y - buffer, x + side + buffer, y + side + buffer});
        }
    return tiles;
}

bool apart(const Area &a, const Area &b, double slack = 0) {
    return a.x1 + slack <= b.x0 || b.x1 + slack <= a.x0 || a.y1 + slack <= b.y0 || b.y1 + slack <= a.y0;
}

// What the rules say of a map, as failures; every_place: each place must
// carry a label.
std::vector<std::string> broken_rules(const std::vector<TileBox> &boxes, const MapLayout &m, bool every_place) {
    std::vector<std::string> broken;
    auto fail = [&](const std::string &why) { broken.push_back(why); };

    // One scale on both axes, north up, from the first tile drawn.
    if (!m.tiles.empty()) {
        const TileBox &f = boxes[m.tiles[0].index];
        const double scale = m.tiles[0].area.width() / (f.x1 - f.x0);
        for (const TileShape &t : m.tiles) {
            const TileBox &b = boxes[t.index];
            const double want[4] = {m.tiles[0].area.x0 + (b.x0 - f.x0) * scale, m.tiles[0].area.y1 - (b.y1 - f.y0) * scale,
                                    m.tiles[0].area.x0 + (b.x1 - f.x0) * scale, m.tiles[0].area.y1 - (b.y0 - f.y0) * scale};
            const double got[4] = {t.area.x0, t.area.y0, t.area.x1, t.area.y1};
            for (int k = 0; k < 4; ++k)
                if (std::fabs(got[k] - want[k]) > 0.01) fail("tile " + std::to_string(t.index) + " is not to scale");
            if (!holds(m.frame, t.area)) fail("tile " + std::to_string(t.index) + " leaves the frame");
        }
    }

    // Places: tiles whose boxes are the same, labelled once by the first.
    std::map<std::tuple<double, double, double, double>, std::vector<std::size_t>> places;
    std::map<std::size_t, const TileShape *> shape;
    for (const TileShape &t : m.tiles) {
        const TileBox &b = boxes[t.index];
        places[{b.x0, b.y0, b.x1, b.y1}].push_back(t.index);
        shape[t.index] = &t;
    }
    std::map<std::size_t, std::vector<std::size_t>> place_of;
    for (auto &[box, tiles] : places) {
        std::sort(tiles.begin(), tiles.end());
        place_of[tiles[0]] = tiles;
    }
    std::map<std::size_t, std::string> key;
    for (const KeyRow &row : m.key) key[row.first] = row.text.text;
    // A key too long to fit beside the map is left out, and a note says so.
    const bool keyless =
        std::any_of(m.notes.begin(), m.notes.end(), [](const Note &n) { return n.kind == Note::Kind::NoKey; });
    if (keyless && !key.empty()) fail("a key, and a note that it is left out");

    std::vector<Area> taken;  // what a label may not cover
    for (const TileShape &t : m.tiles)
        if (t.marker) taken.push_back({t.marker->x - t.marker->r, t.marker->y - t.marker->r, t.marker->x + t.marker->r,
                                       t.marker->y + t.marker->r});
    for (const Arrow &a : m.arrows) {
        Area box{a.outline[0][0], a.outline[0][1], a.outline[0][0], a.outline[0][1]};
        for (const auto &p : a.outline)
            box = {std::min(box.x0, p[0]), std::min(box.y0, p[1]), std::max(box.x1, p[0]), std::max(box.y1, p[1])};
        taken.push_back(box);
    }
    std::set<std::size_t> labelled;
    for (const Label &l : m.labels) {
        const std::string what = "the label '" + l.text.text + "'";
        if (l.text.size < 9) fail(what + " is under 9 px");
        // Its box holds its glyphs as the map measures them.
        if (l.text.area.width() + 1e-9 < text_width(l.text.text, l.text.size) ||
            l.text.area.height() + 1e-9 < (kAscent + kDescent) * l.text.size)
            fail(what + " has a box smaller than its text");
        for (const Area &a : taken)
            if (!apart(a, l.text.area)) fail(what + " covers a marker or another label");
        taken.push_back(l.text.area);
        if (l.kind == Label::Kind::FarName || l.kind == Label::Kind::FarNumber) {
            // Where no tile is, so that it reads as no tile's name.
            for (const TileShape &t : m.tiles)
                if (!apart(t.area, l.text.area)) fail(what + " of a far group lies over tile " + std::to_string(t.index));
            continue;
        }
        if (!place_of.count(l.first)) {
            fail(what + " names tile " + std::to_string(l.first) + ", which is no place's first");
            continue;
        }
        const std::vector<std::size_t> &tiles = place_of[l.first];
        if (!labelled.insert(l.first).second) fail("the place of tile " + std::to_string(l.first) + " is labelled twice");
        const std::string more = tiles.size() > 1 ? " and " + std::to_string(tiles.size() - 1) + " more" : "";
        const std::string name = boxes[l.first].name + more;
        std::string number;
        if (tiles.size() >= 3 && tiles.back() - tiles.front() + 1 == tiles.size()) {
            number = std::to_string(tiles.front() + 1) + "\u2013" + std::to_string(tiles.back() + 1) + " (" +
                     std::to_string(tiles.size()) + " files)";
        } else {
            for (std::size_t k = 0; k < tiles.size() && k < 3; ++k) number += (k ? ", " : "") + std::to_string(tiles[k] + 1);
            if (tiles.size() > 3) number += " and " + std::to_string(tiles.size() - 3) + " more";
        }
        if (l.text.text != (l.kind == Label::Kind::Name ? name : number))
            fail(what + " of tile " + std::to_string(l.first) + ", expected '" + name + "' or '" + number + "'");
        if (l.kind == Label::Kind::Number && !keyless && key[l.first] != number + "  " + name)
            fail("the key gives tile " + std::to_string(l.first) + " as '" + key[l.first] + "'");
        const TileShape &t = *shape[l.first];
        if (t.marker) {
            const Area dot{t.marker->x - t.marker->r, t.marker->y - t.marker->r, t.marker->x + t.marker->r,
                           t.marker->y + t.marker->r};
            if (apart(dot, l.text.area, 4)) fail(what + " lies away from its marker");
        } else if (!holds(t.area, l.text.area)) {
            fail(what + " leaves its tile");
        }
    }
    if (every_place)
        for (const auto &[first, tiles] : place_of)
            if (!labelled.count(first)) fail("the place of tile " + std::to_string(first) + " has no label");
    return broken;
}

TEST(MapLayout, LabelRules) {
    const double x = 500000, y = 4000000;
    struct Case {
        const char *what;
        std::vector<TileBox> tiles;
        bool every_place;
    };
    std::vector<Case> cases = {
        {"four overlapping tiles",
         {{"ta.las", x, y, x + 100, y + 100},
          {"tb.las", x + 20, y + 10, x + 120, y + 110},
          {"tc.las", x + 10, y + 25, x + 110, y + 125},
          {"td.las", x + 30, y + 30, x + 130, y + 130}},
         true},
        {"200 tiles with long names", grid(10, 20, 1000, 0, "survey_2023_"), true},
        {"200 tiles with 5 m buffers", grid(10, 20, 1000, 5, "survey_2023_"), true},
        {"a refused file between two good ones",
         {{"left.las", x, y, x + 100, y + 100},
          {"other_scale.las", x + 30, y + 20, x + 130, y + 80, true},
          {"right.las", x + 100, y, x + 200, y + 100}},
         true},
        {"a tiny tile among large ones",
         {{"w.las", x, y, x + 1000, y + 1000},
          {"tiny.las", x + 1200, y + 500, x + 1201, y + 501},
          {"e.las", x + 1400, y, x + 2400, y + 1000}},
         true},
        {"copies of small tiles beside a large one",
         {{"large.las", x, y, x + 1000, y + 1000},
          {"block_a_first_copy.las", x + 1000, y, x + 1150, y + 60},
          {"block_b_first_copy.las", x + 1000, y + 100, x + 1150, y + 160},
          {"block_a_second_copy.las", x + 1000, y, x + 1150, y + 60},
          {"block_a_third_copy.las", x + 1000, y, x + 1150, y + 60},
          {"block_b_second_copy.las", x + 1000, y + 100, x + 1150, y + 160},
          {"block_c_first_copy.las", x + 1000, y + 200, x + 1150, y + 260},
          {"block_c_second_copy.las", x + 1000, y + 200, x + 1150, y + 260},
          {"block_c_third_copy.las", x + 1000, y + 200, x + 1150, y + 260},
          {"dot1.las", x + 1100, y + 600, x + 1100, y + 601},
          {"dot2.las", x + 1100, y + 600, x + 1100, y + 601}},
         true},
    };
    {
        // Ten tiles of 1 m in a row 20 m apart beside two of 1 km: their
        // markers a px apart, their labels competing for the same room.
        std::vector<TileBox> tiles = {{"w.las", x, y, x + 1000, y + 1000}, {"e.las", x + 1400, y, x + 2400, y + 1000}};
        for (int k = 0; k < 10; ++k)
            tiles.push_back({"tiny" + std::to_string(k) + ".las", x + 1100 + 20 * k, y + 500, x + 1101 + 20 * k, y + 501});
        cases.push_back({"a row of tiny tiles", tiles, false});
    }
    {
        std::vector<TileBox> tiles = grid(4, 10, 1000, 0, "survey_2023_");
        tiles.push_back({"stray.las", x + 5500, y + 400000, x + 6500, y + 401000});
        cases.push_back({"a stray north of a grid", tiles, true});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Survey s = survey_of(c.tiles);
        const MapLayout m = lay_out(s, own_coordinates(s), "list.txt");
        for (const std::string &why : broken_rules(c.tiles, m, c.every_place)) ADD_FAILURE() << why;
    }
}

// Every tile of a grid can be told apart on the page itself: each carries
// its own number (or name) inside it, at 9 px or more, the page growing for
// it up to what it can hold; past that, the map says so and points to the
// tile index.
TEST(MapLayout, EveryTileOfAGridIdentifiedUpToWhatAPageHolds) {
    const struct {
        int rows, columns;
        bool all;  // every tile labelled; else none, and a note says why
    } cases[] = {{40, 50, true}, {100, 100, true}, {50, 200, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        const std::vector<TileBox> tiles = grid(c.rows, c.columns, 1000, 0, "t");
        const Survey s = survey_of(tiles);
        const MapLayout m = lay_out(s, own_coordinates(s), "list.txt");
        for (const std::string &why : broken_rules(tiles, m, c.all)) ADD_FAILURE() << why;
        std::set<std::string> texts;
        for (const Label &l : m.labels) texts.insert(l.text.text);
        EXPECT_EQ(texts.size(), c.all ? tiles.size() : 0u);
        const auto note = std::find_if(m.notes.begin(), m.notes.end(),
                                       [](const Note &n) { return n.kind == Note::Kind::Unlabelled; });
        if (c.all) {
            EXPECT_EQ(note, m.notes.end());
            continue;
        }
        ASSERT_NE(note, m.notes.end());
        EXPECT_EQ(note->text.text.rfind(std::to_string(tiles.size()) + " tiles are too small", 0), 0u) << note->text.text;
        EXPECT_NE(note->text.text.find("tile index"), std::string::npos) << note->text.text;
    }
}

// How much of an area the rectangles cover: the grid of all their edges
// within it, cell by cell.
double covered(const Area &a, const std::vector<Area> &rects) {
    std::vector<double> xs = {a.x0, a.x1}, ys = {a.y0, a.y1};
    for (const Area &r : rects) {
        for (double x : {r.x0, r.x1})
            if (x > a.x0 && x < a.x1) xs.push_back(x);
        for (double y : {r.y0, r.y1})
            if (y > a.y0 && y < a.y1) ys.push_back(y);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    double area = 0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i)
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            const double x = (xs[i] + xs[i + 1]) / 2, y = (ys[j] + ys[j + 1]) / 2;
            for (const Area &r : rects)
                if (r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1) {
                    area += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
                    break;
                }
        }
    return area;
}

// The area that tiles the merge takes share, pair by pair as a plain loop
// finds them on the page, is all drawn, and nothing is drawn elsewhere.
TEST(MapLayout, EveryOverlapIsDrawn) {
    const double x = 500000, y = 4000000;
    struct Case {
        const char *what;
        std::vector<TileBox> tiles;
        std::size_t pairs;  // as written here, for the plain loop to meet
    };
    std::vector<Case> cases = {
        // 19 x 10 + 20 x 9 pairs along the edges, 2 x 19 x 9 at the corners.
        {"200 tiles with 5 m buffers", grid(10, 20, 1000, 5, "survey_2023_"), 712},
        {"four overlapping tiles",
         {{"ta.las", x, y, x + 100, y + 100},
          {"tb.las", x + 20, y + 10, x + 120, y + 110},
          {"tc.las", x + 10, y + 25, x + 110, y + 125},
          {"td.las", x + 30, y + 30, x + 130, y + 130}},
         6},
        // A refused tile overlaps nothing the merge takes.
        {"a refused tile over two taken ones",
         {{"left.las", x, y, x + 100, y + 100},
          {"other_scale.las", x + 30, y + 20, x + 130, y + 80, true},
          {"right.las", x + 90, y, x + 190, y + 100}},
         1},
    };
    {
        std::vector<TileBox> copies;
        for (int k = 0; k < 60; ++k) copies.push_back({std::to_string(k) + ".las", x, y, x + 1000, y + 1000});
        cases.push_back({"60 copies of one tile", copies, 60 * 59 / 2});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Survey s = survey_of(c.tiles);
        const MapLayout m = lay_out(s, own_coordinates(s), "list.txt");
        std::vector<Area> shared;
        for (std::size_t a = 0; a < m.tiles.size(); ++a)
            for (std::size_t b = a + 1; b < m.tiles.size(); ++b) {
                const TileShape &p = m.tiles[a], &q = m.tiles[b];
                const Area both{std::max(p.area.x0, q.area.x0), std::max(p.area.y0, q.area.y0),
                                std::min(p.area.x1, q.area.x1), std::min(p.area.y1, q.area.y1)};
                if (!p.refused && !q.refused && both.x0 < both.x1 && both.y0 < both.y1) shared.push_back(both);
            }
        EXPECT_EQ(shared.size(), c.pairs);
        for (const Area &a : shared)
            EXPECT_NEAR(covered(a, m.overlaps), a.width() * a.height(), 1e-6 * a.width() * a.height())
                << "the area at " << a.x0 << ", " << a.y0 << " to " << a.x1 << ", " << a.y1;
        for (const Area &r : m.overlaps) {
            EXPECT_GE(r.width(), 2 - 1e-9);
            EXPECT_GE(r.height(), 2 - 1e-9);
            EXPECT_TRUE(std::any_of(shared.begin(), shared.end(), [&](const Area &a) {
                return a.x0 <= r.cx() && r.cx() <= a.x1 && a.y0 <= r.cy() && r.cy() <= a.y1;
            })) << "drawn at " << r.cx() << ", " << r.cy() << ", where no tiles overlap";
        }
    }
}

}  // namespace
