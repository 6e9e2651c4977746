#pragma once

#include "effects/FilterTopology.h"

#include <memory>

/** A new topology of the given filter type (FilterTypes), constructed with its defaults and not yet
    prepared; any type outside 0-18 gives the type-0 design. Returns nullptr for a type whose
    design is not part of this build, so callers must check. */
std::unique_ptr<FilterTopology> createFilterTopology (int type);
