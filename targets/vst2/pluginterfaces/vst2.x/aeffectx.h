// See aeffect.h beside this file.
#pragma once
#define speakers speakers[8]; char fstShimFlexiblePadding
#include <pluginterfaces/fst/aeffectx.h>
#undef speakers
