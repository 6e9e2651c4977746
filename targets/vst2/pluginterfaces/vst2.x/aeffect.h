// Maps the VST2 header JUCE's hosting code includes onto Debian's free fst headers.
// fst declares VstSpeakerArrangement::speakers[] without a size, while JUCE sizes its buffers for
// eight speakers; giving the array its classic size keeps the layout JUCE and plug-ins expect.
#pragma once
#define speakers speakers[8]; char fstShimFlexiblePadding
#include <pluginterfaces/fst/aeffect.h>
#undef speakers
