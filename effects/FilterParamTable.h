/*
 * Assigns all seven FilterParamInfo fields as given, without checking the range, so a constructor
 * can describe each control in one call.
 */
#pragma once

#include "effects/FilterTopology.h"

/** Fills one entry of a topology's parameter table. */
inline void setFilterParam (FilterParamInfo& p, const char* name, float minimum, float maximum, float defaultValue,
                            float centre, const char* unit, const char* help)
{
    p.name = name;
    p.minimum = minimum;
    p.maximum = maximum;
    p.defaultValue = defaultValue;
    p.centre = centre;
    p.unit = unit;
    p.help = help;
}
