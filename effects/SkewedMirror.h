#pragma once

#include "effects/MirrorFilterBase.h"

/** The two mirrored paths weighted by where the cutoff sits between 20 Hz and the top of the
    spectrum: all main path at the bottom, all mirror at the top. */
class SkewedMirror : public MirrorFilterBase
{
public:
    SkewedMirror() : MirrorFilterBase (true) {}
};
