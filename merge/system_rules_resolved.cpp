// The rules of a build with PROJ and libgeotiff: systems compared and named
// as GIS software resolves them.
#include "judge.h"

#include "crs_resolver.h"
#include "output_text.h"

namespace zandrel {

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
    rules.define = [](const kelvane::CrsDeclaration &d) { return shown(resolver.definition(d)); };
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
