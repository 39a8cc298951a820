// The rules of a build with PROJ and libgeotiff: systems compared and named
// as GIS software resolves them.
#include "judge.h"

#include "crs_resolver.h"
#include "output_text.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace zandrel {

namespace {

// The part of text that shows where it parts from other: from a little
// before the first byte where they differ, a few lines at most, with "..."
// where text goes on; a long name or parameter from the file never makes
// the message a page long. Cut between UTF-8 characters, not inside one.
std::string around_difference(const std::string &text, const std::string &other) {
    constexpr std::size_t kBefore = 40, kMost = 240;
    const auto between_characters = [&](std::size_t i) {
        for (int k = 0; k < 3 && i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; ++k)
            --i;
        return i;
    };
    const auto parts = static_cast<std::size_t>(
        std::mismatch(text.begin(), text.end(), other.begin(), other.end()).first - text.begin());
    const std::size_t from = between_characters(parts > kBefore ? parts - kBefore : 0);
    const std::size_t to = text.size() - from > kMost ? between_characters(from + kMost) : text.size();
    return (from > 0 ? "..." : "") + text.substr(from, to - from) + (to < text.size() ? "..." : "");
}

}  // namespace

SystemRules rules_of_this_build() {
    // One resolver for the run, so that each distinct declaration is
    // resolved once; never destroyed, since the merge may exit from within
    // its passes and PROJ's own state is gone by the time static objects are.
    static geo::Resolver &resolver = *new geo::Resolver;
    // A system's name and PROJ's reasons hold text from the file (a WKT
    // text's names, its tokens): shown with their control characters as
    // \xNN, so that no file writes a control sequence to the terminal
    // through the merge's messages.
    using output_text::shown;
    SystemRules rules;
    rules.name = [](const kelvane::CrsDeclaration &d) { return shown(resolver.name(d)); };
    rules.describe = [](const kelvane::CrsDeclaration &d) {
        const geo::Resolution r = resolver.resolve(d);
        if (!r.system) return shown(resolver.name(d));
        return shown(r.system->label_has_code ? r.system->label + ", " + r.system->units_text : r.system->label);
    };
    // Two systems of one name as PROJ strings, or where those are one text
    // (they leave out datum names, vertical datums and axis order) as WKT.
    rules.tell_apart = [](const kelvane::CrsDeclaration &a, const kelvane::CrsDeclaration &b) {
        std::string in_a = resolver.definition(a), in_b = resolver.definition(b);
        if (in_a == in_b) {
            in_a = resolver.definition(a, geo::Resolver::Written::AsWkt);
            in_b = resolver.definition(b, geo::Resolver::Written::AsWkt);
        }
        return std::pair{shown(around_difference(in_a, in_b)), shown(around_difference(in_b, in_a))};
    };
    rules.resolve = [](const kelvane::CrsDeclaration &a, const kelvane::CrsDeclaration &b) {
        const geo::Comparison c = resolver.compare(a, b);
        using O = geo::Comparison::Outcome;
        switch (c.outcome) {
        case O::Same: return Sameness{};
        case O::Different: return Sameness{Sameness::Outcome::Different};
        case O::Unresolved: break;
        }
        return Sameness{Sameness::Outcome::Unresolved, shown(c.first_why), shown(c.second_why)};
    };
    return rules;
}

}  // namespace zandrel
