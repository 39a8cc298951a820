// The rules of a build with PROJ and libgeotiff: systems compared and named
// as GIS software resolves them.
#include "judge.h"

#include "crs_resolver.h"

namespace zandrel {

SystemRules rules_of_this_build() {
    // One resolver for the run, so that each distinct declaration is
    // resolved once; never destroyed, since the merge may exit from within
    // its passes and PROJ's own state is gone by the time static objects are.
    static geo::Resolver &resolver = *new geo::Resolver;
    SystemRules rules;
    rules.name = [](const kelvane::CrsDeclaration &d) { return resolver.name(d); };
    rules.describe = [](const kelvane::CrsDeclaration &d) {
        const geo::Resolution r = resolver.resolve(d);
        if (!r.system) return resolver.name(d);
        return r.system->label_has_code ? r.system->label + ", " + r.system->units_text : r.system->label;
    };
    rules.resolve = [](const kelvane::CrsDeclaration &a, const kelvane::CrsDeclaration &b) {
        const geo::Comparison c = resolver.compare(a, b);
        using O = geo::Comparison::Outcome;
        switch (c.outcome) {
        case O::Same: return Sameness{};
        case O::Different: return Sameness{Sameness::Outcome::Different};
        case O::Unresolved: break;
        }
        return Sameness{Sameness::Outcome::Unresolved, c.first_why, c.second_why};
    };
    return rules;
}

}  // namespace zandrel
