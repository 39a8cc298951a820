#include "crs_resolver.h"

#include "geokey_crs.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <unordered_map>
#include <utility>

namespace geo {

namespace {

// How closely a ring follows the edges of a box once placed: about ten
// centimetres on the ground, in degrees. The edges of a tile of a
// kilometre are straight lines to that.
constexpr double kRingTolerance = 1e-6;
// An edge is cut in two at most this many times over (1,024 pieces).
constexpr int kMostCuts = 10;
// How far past a pole or a whole turn a geographic box may reach, in
// degrees: its unit converted to degrees rounds (a hundred grads come to
// 90.00000000000001 degrees), and older WKT texts write a degree to nine
// digits (0.017453293, 90 of which are 90.0000015 degrees).
constexpr double kDegreeSlack = 1e-5;

// The declaration's content as bytes: the same bytes, the same system.
std::string content_key(const kelvane::CrsDeclaration &d) {
    std::string key(1, static_cast<char>(d.state));
    auto put = [&key](const void *bytes, std::size_t n) { key.append(static_cast<const char *>(bytes), n); };
    for (const kelvane::GeoKey &k : d.keys) {
        const std::uint16_t head[3] = {k.id, k.location, k.code};
        const std::uint64_t sizes[2] = {k.doubles.size(), k.text.size()};
        put(head, sizeof head);
        put(sizes, sizeof sizes);
        put(k.doubles.data(), k.doubles.size() * sizeof(double));
        put(k.text.data(), k.text.size());
    }
    key += '\x01';
    return key + d.wkt;
}

bool is_epsg(const char *authority) { return authority && std::strcmp(authority, "EPSG") == 0; }

std::optional<int> code_number(const char *code) {
    if (!code || !*code) return std::nullopt;
    char *end = nullptr;
    const long n = std::strtol(code, &end, 10);
    if (*end != '\0' || n <= 0 || n > 999999999) return std::nullopt;
    return static_cast<int>(n);
}

bool is_geographic(const PJ *crs) {
    const PJ_TYPE t = proj_get_type(crs);
    return t == PJ_TYPE_GEOGRAPHIC_2D_CRS || t == PJ_TYPE_GEOGRAPHIC_3D_CRS;
}

bool is_horizontal(const PJ *crs) { return is_geographic(crs) || proj_get_type(crs) == PJ_TYPE_PROJECTED_CRS; }

// A unit's name as a sentence uses it, for the units a file's coordinates
// are in.
std::string in_words(const std::string &unit) {
    if (unit == "metre") return "metres";
    if (unit == "foot") return "feet";
    if (unit == "US survey foot") return "US survey feet";
    if (unit == "degree") return "degrees";
    return unit;
}

bool unnamed(const char *name) {
    return !name || !*name || std::strcmp(name, "unknown") == 0 || std::strcmp(name, "unnamed") == 0;
}

// PROJ's operations from one horizontal system to another, of which one is
// chosen for each box or set of points: the one PROJ suggests for their
// middle, as it would for that point alone. One operation for all the
// points keeps a ring whole where the areas of two operations meet (they
// may disagree by a metre or two), and sends each point back where it came
// from.
class Operations {
public:
    Operations(PJ_CONTEXT *ctx, const PJ *from, const PJ *to) : ctx_(ctx) {
        if (PJ_OPERATION_FACTORY_CONTEXT *f = proj_create_operation_factory_context(ctx, nullptr)) {
            proj_operation_factory_context_set_spatial_criterion(ctx, f, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
            // Nothing is fetched: an operation whose grid is not on this
            // machine is no way.
            proj_operation_factory_context_set_grid_availability_use(
                ctx, f, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
            // Through a third system only where there is no direct way, as
            // PROJ's own programs go.
            proj_operation_factory_context_set_allow_use_intermediate_crs(
                ctx, f, PROJ_INTERMEDIATE_CRS_USE_IF_NO_DIRECT_TRANSFORMATION);
            list_ = proj_create_operations(ctx, from, to, f);
            proj_operation_factory_context_destroy(f);
        }
        // PROJ asks for a point in the system's own axis order.
        if (Pj cs{proj_crs_get_coordinate_system(ctx, from)}) {
            const char *direction = nullptr;
            if (proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, &direction, nullptr, nullptr, nullptr, nullptr) &&
                direction)
                y_first_ = std::strcmp(direction, "north") == 0 || std::strcmp(direction, "south") == 0;
        }
    }
    ~Operations() {
        chosen_.clear();
        if (list_) proj_list_destroy(list_);
    }
    Operations(const Operations &) = delete;
    Operations &operator=(const Operations &) = delete;

    // The operation for points around (x, y), X first on both sides; null,
    // with why, where there is none.
    PJ *around(double x, double y, std::string &why) {
        if (!list_ || proj_list_get_count(list_) == 0) {
            why = "PROJ finds no way between the two systems";
            return nullptr;
        }
        const PJ_COORD at = y_first_ ? proj_coord(y, x, 0, 0) : proj_coord(x, y, 0, 0);
        // Where no operation's area holds the point, the likeliest one.
        const int k = std::max(0, proj_get_suggested_operation(ctx_, list_, PJ_FWD, at));
        auto it = chosen_.find(k);
        if (it == chosen_.end()) {
            Pj op(proj_list_get(ctx_, list_, k));
            it = chosen_.emplace(k, Pj(op ? proj_normalize_for_visualization(ctx_, op.get()) : nullptr)).first;
        }
        if (!it->second) why = "PROJ cannot use its way between the two systems";
        return it->second.get();
    }

private:
    PJ_CONTEXT *ctx_;
    PJ_OBJ_LIST *list_ = nullptr;
    bool y_first_ = false;
    std::map<int, Pj> chosen_;
};

// A declaration resolved once, with what it is asked for afterwards.
struct Entry {
    Pj whole;       // the system, vertical part included
    Pj horizontal;  // its projected or geographic part, which places points
    std::string why;
    System system;
    // Its horizontal part's definition (WKT), which the declarations of one
    // system share, and with it the ways to other systems.
    std::string plane;
};

}  // namespace

struct Resolver::State {
    PJ_CONTEXT *ctx = nullptr;
    std::string proj_message;  // PROJ's last error, for the reasons given
    std::unordered_map<std::string, std::size_t> by_content;
    std::vector<std::unique_ptr<Entry>> entries;
    std::map<std::pair<std::size_t, std::size_t>, bool> equivalent;
    // What declarations of one system (other citations, other writers)
    // share: its description, by its whole definition, and the ways from it
    // to WGS 84 and to other systems, by its horizontal part's.
    std::unordered_map<std::string, System> described;
    std::map<std::string, std::unique_ptr<Operations>> to_wgs84;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Operations>> operations;
    Pj wgs84;

    ~State() {
        // PROJ's objects go before their context.
        to_wgs84.clear();
        operations.clear();
        entries.clear();
        wgs84.reset();
        if (ctx) proj_context_destroy(ctx);
    }

    static void keep_message(void *state, int level, const char *message) {
        if (level <= PJ_LOG_ERROR && message) static_cast<State *>(state)->proj_message = message;
    }

    static void drop_message(void *, int, const char *) {}

    PJ_CONTEXT *context() {
        if (!ctx) {
            // libgeotiff makes contexts of its own for a few lookups (a
            // prime meridian in other units), copies of PROJ's default
            // context: they fetch nothing and print nothing either.
            proj_context_set_enable_network(nullptr, 0);
            proj_log_func(nullptr, nullptr, drop_message);
            ctx = proj_context_create();
            proj_context_set_enable_network(ctx, 0);
            // PROJ's complaints become the reasons given, not lines on
            // standard error.
            proj_log_func(ctx, this, keep_message);
        }
        return ctx;
    }

    std::size_t index_of(const kelvane::CrsDeclaration &d) {
        std::string key = content_key(d);
        if (auto it = by_content.find(key); it != by_content.end()) return it->second;
        auto e = std::make_unique<Entry>();
        build(d, *e);
        entries.push_back(std::move(e));
        by_content.emplace(std::move(key), entries.size() - 1);
        return entries.size() - 1;
    }

    Entry &entry(const kelvane::CrsDeclaration &d) { return *entries[index_of(d)]; }

    void build(const kelvane::CrsDeclaration &d, Entry &e) {
        using State = kelvane::CrsDeclaration::State;
        if (d.state == State::None) {
            e.why = "it declares no coordinate system";
            return;
        }
        if (d.state == State::Unreadable) {
            e.why = "its projection records cannot be read";
            return;
        }
        if (d.has_geokeys()) {
            proj_message.clear();
            GeoKeySystem s = system_from_geokeys(context(), d, proj_message);
            e.whole = std::move(s.whole);
            e.horizontal = std::move(s.horizontal);
            e.why = s.why;
        }
        if (!e.whole && d.has_wkt()) {
            std::string wkt_why;
            if (from_wkt(d.wkt, e, wkt_why)) {
                e.why.clear();
                e.system.from_wkt = true;
            } else {
                e.why = e.why.empty() ? "its WKT text: " + wkt_why : e.why + "; its WKT text: " + wkt_why;
            }
        }
        if (!e.whole) return;
        const bool from_wkt = e.system.from_wkt;
        const std::string whole = definition(e.whole.get());
        if (auto it = described.find(whole); it != described.end()) {
            e.system = it->second;
        } else {
            describe(e);
            described.emplace(whole, e.system);
        }
        e.system.from_wkt = from_wkt;
        if (e.horizontal) e.plane = definition(e.horizontal.get());
    }

    // A system's definition as WKT, names included, or where PROJ cannot
    // write one, a text that no other system has.
    std::string definition(const PJ *crs) {
        if (const char *wkt = proj_as_wkt(context(), crs, PJ_WKT2_2019, nullptr)) return wkt;
        std::string unique = "#";
        return unique += std::to_string(reinterpret_cast<std::uintptr_t>(crs));
    }

    bool from_wkt(const std::string &text, Entry &e, std::string &why) {
        const char *options[] = {"STRICT=NO", nullptr};
        PROJ_STRING_LIST warnings = nullptr, errors = nullptr;
        proj_message.clear();
        Pj crs(proj_create_from_wkt(context(), text.c_str(), options, &warnings, &errors));
        if (errors && errors[0]) why = errors[0];
        proj_string_list_destroy(warnings);
        proj_string_list_destroy(errors);
        if (!crs) {
            if (why.empty()) why = proj_message.empty() ? "PROJ cannot read it" : proj_message;
            return false;
        }
        if (!proj_is_crs(crs.get())) {
            why = "it describes no coordinate system";
            return false;
        }
        // A system bound to WGS 84 by a transformation (TOWGS84) is the
        // system itself, as it is with GeoKeys.
        if (proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) crs.reset(proj_get_source_crs(context(), crs.get()));
        if (!crs) {
            why = "PROJ cannot take the system out of its bound form";
            return false;
        }
        if (proj_get_type(crs.get()) == PJ_TYPE_COMPOUND_CRS) {
            Pj part(proj_crs_get_sub_crs(context(), crs.get(), 0));
            if (part && proj_get_type(part.get()) == PJ_TYPE_BOUND_CRS)
                part.reset(proj_get_source_crs(context(), part.get()));
            if (part && is_horizontal(part.get())) e.horizontal = std::move(part);
        } else if (is_horizontal(crs.get())) {
            e.horizontal.reset(proj_clone(context(), crs.get()));
        }
        e.whole = std::move(crs);
        return true;
    }

    // The EPSG code an object carries, or that PROJ identifies with full
    // confidence, which it gives only where the name is the database's too
    // (a system without a name is not looked up).
    std::optional<int> code_of(const PJ *object) {
        if (is_epsg(proj_get_id_auth_name(object, 0))) return code_number(proj_get_id_code(object, 0));
        if (unnamed(proj_get_name(object))) return std::nullopt;
        int *confidence = nullptr;
        PJ_OBJ_LIST *candidates = proj_identify(context(), object, "EPSG", nullptr, &confidence);
        std::optional<int> code;
        for (int i = 0; candidates && i < proj_list_get_count(candidates) && !code; ++i) {
            if (confidence[i] < 100) continue;
            Pj candidate(proj_list_get(context(), candidates, i));
            if (candidate && is_epsg(proj_get_id_auth_name(candidate.get(), 0)))
                code = code_number(proj_get_id_code(candidate.get(), 0));
        }
        proj_int_list_destroy(confidence);
        proj_list_destroy(candidates);
        return code;
    }

    void describe(Entry &e) {
        System &s = e.system;
        const PJ *whole = e.whole.get();
        s.name = unnamed(proj_get_name(whole)) ? "unknown" : proj_get_name(whole);
        const bool compound = proj_get_type(whole) == PJ_TYPE_COMPOUND_CRS;
        std::optional<int> own = code_of(whole);
        if (compound && !own) {
            Pj vertical(proj_crs_get_sub_crs(context(), whole, 1));
            if (e.horizontal) s.epsg = code_of(e.horizontal.get());
            if (vertical) s.vertical_epsg = code_of(vertical.get());
        } else {
            s.epsg = own;
        }
        const PJ *plane = e.horizontal ? e.horizontal.get() : whole;
        s.geographic = is_geographic(plane);
        if (Pj cs{proj_crs_get_coordinate_system(context(), plane)}) {
            const char *unit = nullptr;
            double to_si = 0;
            if (proj_cs_get_axis_info(context(), cs.get(), 0, nullptr, nullptr, nullptr, &to_si, &unit, nullptr, nullptr) &&
                unit)
                s.units = unit;
            if (s.geographic && to_si > 0) s.degrees_per_unit = to_si * 180 / std::numbers::pi;
        }
        s.units_text = in_words(s.units);
        double west = 0, south = 0, east = 0, north = 0;
        if (proj_get_area_of_use(context(), whole, &west, &south, &east, &north, nullptr) && west > -1000)
            s.area = System::Area{west, south, east, north};

        if (s.epsg && (!compound || own || s.vertical_epsg)) {
            s.label = "EPSG " + std::to_string(*s.epsg);
            if (s.vertical_epsg) s.label += '+' + std::to_string(*s.vertical_epsg);
            s.label += " (" + s.name + ")";
            s.label_has_code = true;
            return;
        }
        // A system of the file's own: its name, or where it has none its
        // projection method, and its unit.
        std::string what = s.name;
        if (unnamed(what.c_str())) {
            what = s.geographic ? "geographic" : "unnamed";
            if (Pj operation{e.horizontal ? proj_crs_get_coordoperation(context(), e.horizontal.get()) : nullptr}) {
                const char *method = nullptr;
                if (proj_coordoperation_get_method_info(context(), operation.get(), &method, nullptr, nullptr) && method)
                    what = method;
            }
        }
        s.label = "user-defined (" + what + (s.units_text.empty() ? "" : ", " + s.units_text) + ")";
    }

    const PJ *wgs84_system() {
        if (!wgs84) wgs84.reset(proj_create_from_database(context(), "EPSG", "4326", PJ_CATEGORY_CRS, 0, nullptr));
        return wgs84.get();
    }

    // The horizontal part of an entry, or why it has none.
    static const PJ *plane_of(const Entry &e, std::string &why) {
        if (!e.whole) {
            why = e.why;
        } else if (!e.horizontal) {
            why = "its system has no horizontal part";
        }
        return e.whole ? e.horizontal.get() : nullptr;
    }
};

namespace {

// How far a point may come back from a round trip: a millimetre in a
// projected system (whatever its unit), about as much in a geographic one,
// whose longitudes may come back a turn apart (200 degrees as -160).
struct RoundTrip {
    double tolerance;
    double turn;  // a turn in the system's unit of longitude; 0 for a projected system
    bool holds(double x, double y, double back_x, double back_y) const {
        const double dx = turn > 0 ? std::remainder(back_x - x, turn) : back_x - x;
        return std::fabs(dx) <= tolerance && std::fabs(back_y - y) <= tolerance;
    }
};

RoundTrip round_trip(const Entry &e) {
    return e.system.geographic ? RoundTrip{1e-8, 360 / e.system.degrees_per_unit} : RoundTrip{1e-3, 0};
}

// Moves one point through op, and back again to check it: an operation can
// give numbers for points far outside where its system is defined.
bool move_point(PJ *op, double x, double y, const RoundTrip &trip, double &out_x, double &out_y) {
    PJ_COORD c = proj_trans(op, PJ_FWD, proj_coord(x, y, 0, HUGE_VAL));
    if (!std::isfinite(c.xy.x) || !std::isfinite(c.xy.y)) return false;
    const PJ_COORD back = proj_trans(op, PJ_INV, c);
    if (!trip.holds(x, y, back.xy.x, back.xy.y)) return false;
    out_x = c.xy.x;
    out_y = c.xy.y;
    return true;
}

// A longitude PROJ placed, moved by whole turns to lie where the ring goes
// on: PROJ gives them from -180 to 180, and a ring that crosses the
// antimeridian goes on past it instead of back across the Earth. From a
// geographic system it lies beside the point's own longitude in degrees
// (a change of datum moves it a little); from a projected one, beside the
// point before it on the ring.
double on_ring(const RoundTrip &trip, double lon, Point source, LonLat before) {
    const double near = trip.turn > 0 ? source.x * 360 / trip.turn : before.lon;
    return lon + 360 * std::round((near - lon) / 360);
}

// The box's edge from p to r, whose ends lie at q and s, as the points
// after q, each where the ring goes on: the middle is placed, and the edge
// is cut in two where the middle lies away from the straight line from q
// to s.
bool follow_edge(PJ *op, const RoundTrip &trip, Point p, LonLat q, Point r, LonLat s, int cuts,
                 std::vector<LonLat> &out) {
    const Point m{(p.x + r.x) / 2, (p.y + r.y) / 2};
    LonLat mq{};
    if (!move_point(op, m.x, m.y, trip, mq.lon, mq.lat)) return false;
    mq.lon = on_ring(trip, mq.lon, m, q);
    s.lon = on_ring(trip, s.lon, r, mq);
    const bool straight = std::fabs(mq.lon - (q.lon + s.lon) / 2) <= kRingTolerance &&
                          std::fabs(mq.lat - (q.lat + s.lat) / 2) <= kRingTolerance;
    if (straight || cuts == kMostCuts) {
        out.push_back(s);
        return true;
    }
    return follow_edge(op, trip, p, q, m, mq, cuts + 1, out) && follow_edge(op, trip, m, mq, r, s, cuts + 1, out);
}

}  // namespace

Resolver::Resolver() : state_(std::make_unique<State>()) {}
Resolver::~Resolver() = default;

Resolution Resolver::resolve(const kelvane::CrsDeclaration &d) {
    const Entry &e = state_->entry(d);
    return e.whole ? Resolution{&e.system, {}} : Resolution{nullptr, e.why};
}

Comparison Resolver::compare(const kelvane::CrsDeclaration &a, const kelvane::CrsDeclaration &b) {
    Comparison c;
    if (a == b) return c;
    const std::size_t i = state_->index_of(a), j = state_->index_of(b);
    const Entry &ea = *state_->entries[i], &eb = *state_->entries[j];
    if (ea.whole) c.first = ea.system.label;
    if (eb.whole) c.second = eb.system.label;
    // The same bytes (doubles that are NaN included), resolved or not.
    if (i == j) return c;
    if (!ea.whole || !eb.whole) {
        c.outcome = Comparison::Outcome::Unresolved;
        if (!ea.whole) c.first_why = ea.why;
        if (!eb.whole) c.second_why = eb.why;
        return c;
    }
    const std::pair key(std::min(i, j), std::max(i, j));
    auto it = state_->equivalent.find(key);
    if (it == state_->equivalent.end())
        it = state_->equivalent
                 .emplace(key, proj_is_equivalent_to_with_ctx(state_->context(), ea.whole.get(), eb.whole.get(),
                                                              PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0)
                 .first;
    if (!it->second) c.outcome = Comparison::Outcome::Different;
    return c;
}

std::string Resolver::name(const kelvane::CrsDeclaration &d) {
    const Entry &e = state_->entry(d);
    return e.whole ? e.system.label : kelvane::system_label(d);
}

std::string Resolver::definition(const kelvane::CrsDeclaration &d, Written as) {
    const Entry &e = state_->entry(d);
    if (!e.whole) return {};
    PJ_CONTEXT *context = state_->context();
    if (as == Written::AsProjString)
        if (const char *proj = proj_as_proj_string(context, e.whole.get(), PJ_PROJ_5, nullptr)) return proj;
    const char *const one_line[] = {"MULTILINE=NO", nullptr};
    const char *wkt = proj_as_wkt(context, e.whole.get(), PJ_WKT2_2019, one_line);
    return wkt ? wkt : "";
}

Outline Resolver::outline_in_wgs84(const kelvane::CrsDeclaration &d, double x0, double y0, double x1, double y1) {
    Outline o;
    Entry &e = state_->entry(d);
    const PJ *plane = State::plane_of(e, o.why);
    if (!plane) return o;
    if (!(x0 <= x1 && y0 <= y1) || !std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) {
        o.why = "its box has no finite extent";
        return o;
    }
    const double f = e.system.degrees_per_unit;
    if (e.system.geographic && !(x0 * f >= -360 - kDegreeSlack && x1 * f <= 360 + kDegreeSlack &&
                                 (x1 - x0) * f <= 360 + kDegreeSlack && y0 * f >= -90 - kDegreeSlack &&
                                 y1 * f <= 90 + kDegreeSlack)) {
        o.why = "its box lies outside the longitudes and latitudes of its geographic system";
        return o;
    }
    const PJ *wgs84 = state_->wgs84_system();
    if (!wgs84) {
        o.why = "PROJ's database holds no WGS 84 (EPSG 4326)";
        return o;
    }
    std::unique_ptr<Operations> &ways = state_->to_wgs84[e.plane];
    if (!ways) ways = std::make_unique<Operations>(state_->context(), plane, wgs84);
    PJ *op = ways->around((x0 + x1) / 2, (y0 + y1) / 2, o.why);
    if (!op) return o;
    const RoundTrip trip = round_trip(e);
    const Point corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    LonLat placed[4];
    for (int k = 0; k < 4; ++k)
        if (!move_point(op, corners[k].x, corners[k].y, trip, placed[k].lon, placed[k].lat)) {
            o.why = "its box lies where its system cannot place points on Earth";
            return o;
        }
    std::vector<LonLat> ring = {{on_ring(trip, placed[0].lon, corners[0], placed[0]), placed[0].lat}};
    for (int k = 0; k < 4; ++k)
        if (!follow_edge(op, trip, corners[k], ring.back(), corners[(k + 1) % 4], placed[(k + 1) % 4], 0, ring)) {
            o.why = "its box lies where its system cannot place points on Earth";
            return o;
        }
    // A box around a pole (a polar stereographic tile): its outline goes
    // once round the Earth and comes back a turn away from where it began.
    // What it holds reaches the pole, along whose latitude it closes.
    if (std::fabs(ring.back().lon - ring.front().lon) > 180) {
        double lat_sum = 0;
        for (const LonLat &q : ring) lat_sum += q.lat;
        const double pole = lat_sum > 0 ? 90 : -90;
        const LonLat start = ring.front();
        ring.push_back({ring.back().lon, pole});
        ring.push_back({start.lon, pole});
        ring.push_back(start);
    }
    // A latitude within the slack of a pole is the pole; one past it is no
    // place on Earth.
    for (LonLat &q : ring) {
        if (!(std::fabs(q.lat) <= 90 + kDegreeSlack)) {
            o.why = "its box lies where its system cannot place points on Earth";
            return o;
        }
        q.lat = std::clamp(q.lat, -90.0, 90.0);
    }
    // Longitudes from -180, as RFC 7946 has them: a geographic system may
    // count them from 0 to 360, and PROJ keeps them so.
    double west = ring[0].lon;
    for (const LonLat &q : ring) west = std::min(west, q.lon);
    if (const double turns = std::floor((west + 180) / 360); turns != 0)
        for (LonLat &q : ring) q.lon -= 360 * turns;
    // Counter-clockwise, as RFC 7946 wants an outer ring: a system whose
    // axes point west or south turns the box over.
    double twice_area = 0;
    for (std::size_t k = 0; k + 1 < ring.size(); ++k)
        twice_area += ring[k].lon * ring[k + 1].lat - ring[k + 1].lon * ring[k].lat;
    if (twice_area < 0) std::reverse(ring.begin(), ring.end());
    o.ring = std::move(ring);
    return o;
}

bool Resolver::transform(const kelvane::CrsDeclaration &from, const kelvane::CrsDeclaration &to,
                         std::vector<Point> &points, std::string *why) {
    std::string reason;
    auto failed = [&](const std::string &text) {
        if (why) *why = text;
        return false;
    };
    const std::size_t i = state_->index_of(from), j = state_->index_of(to);
    const Entry &ef = *state_->entries[i], &et = *state_->entries[j];
    const PJ *source = State::plane_of(ef, reason);
    if (!source) return failed("the first system: " + reason);
    const PJ *target = State::plane_of(et, reason);
    if (!target) return failed("the second system: " + reason);
    if (points.empty()) return true;
    std::unique_ptr<Operations> &ways = state_->operations[{ef.plane, et.plane}];
    if (!ways) ways = std::make_unique<Operations>(state_->context(), source, target);
    double low[2] = {points[0].x, points[0].y}, high[2] = {points[0].x, points[0].y};
    for (const Point &p : points) {
        low[0] = std::min(low[0], p.x), high[0] = std::max(high[0], p.x);
        low[1] = std::min(low[1], p.y), high[1] = std::max(high[1], p.y);
    }
    PJ *op = ways->around((low[0] + high[0]) / 2, (low[1] + high[1]) / 2, reason);
    if (!op) return failed(reason);
    std::vector<Point> moved(points.size());
    const RoundTrip trip = round_trip(ef);
    for (std::size_t k = 0; k < points.size(); ++k)
        if (!move_point(op, points[k].x, points[k].y, trip, moved[k].x, moved[k].y))
            return failed("a point lies where its system cannot place it in the other");
    points = std::move(moved);
    return true;
}

}  // namespace geo
