#pragma once

#include "effects/MirrorFilterBase.h"

/** The two mirrored paths added; in the notch modes the resonance sets the depth of the two
    notches (at the cutoff and at its mirror). */
class MirrorSVF : public MirrorFilterBase
{
public:
    MirrorSVF() : MirrorFilterBase (false) {}
};
