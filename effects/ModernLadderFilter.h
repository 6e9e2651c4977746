#pragma once

#include "effects/LadderFilterBase.h"

/** The ladder with a weaker feedback law and make-up gain, a solver that runs to convergence,
    recovery from a non-finite state and twice the drive range. */
class ModernLadderFilter : public LadderFilterBase
{
public:
    ModernLadderFilter() : LadderFilterBase (true) {}
};
