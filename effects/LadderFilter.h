#pragma once

#include "effects/LadderFilterBase.h"

/** The classic ladder: strong feedback (self-oscillates near full resonance), a fixed four-step
    solver, slopes below 12 dB read as 12 dB. */
class LadderFilter : public LadderFilterBase
{
public:
    LadderFilter() : LadderFilterBase (false) {}
};
