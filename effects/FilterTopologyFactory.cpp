#include "effects/FilterTopologyFactory.h"

// State-variable designs
#include "effects/CleanSVF.h"
#include "effects/LinearSVF.h"
#include "effects/SaturatedSVF.h"
#include "effects/SaturatedStageSVF.h"
#include "effects/UnifiedSVF.h"

// Analog models, biquads, combs, ladders, mirrored and morphing designs
#include "effects/AdvancedComb.h"
#include "effects/BiquadFilter.h"
#include "effects/CombResonator.h"
#include "effects/FormantFilter.h"
#include "effects/Korg35Filter.h"
#include "effects/LadderFilter.h"
#include "effects/MetamorphFilter.h"
#include "effects/MirrorSVF.h"
#include "effects/ModernLadderFilter.h"
#include "effects/MorphFilter.h"
#include "effects/MultiPeakFilter.h"
#include "effects/OberheimFilter.h"
#include "effects/SallenKeyFilter.h"
#include "effects/SkewedMirror.h"

std::unique_ptr<FilterTopology> createFilterTopology (int type)
{
    if (type < 0 || type >= FilterTypes::numTypes)
        type = FilterTypes::cleanSVF;

    // One registration line per type, each under its own heading line.
    switch (type)
    {
        // Clean cascade of linear state-variable stages
        case FilterTypes::cleanSVF:          return std::make_unique<CleanSVF>();

        // State-variable stages with a Newton-solved saturator inside
        case FilterTypes::saturatedSVF:      return std::make_unique<SaturatedSVF>();

        // Linear stages, each with a biased waveshaper on its output
        case FilterTypes::saturatedStageSVF: return std::make_unique<SaturatedStageSVF>();

        // Identical stages under zero-delay global feedback
        case FilterTypes::unifiedSVF:        return std::make_unique<UnifiedSVF>();

        // Two-pole state-variable model of the classic synth filter
        case FilterTypes::oberheim:          return std::make_unique<OberheimFilter>();

        // Korg35-style design
        case FilterTypes::korg35:            return std::make_unique<Korg35Filter>();

        // Plain biquad
        case FilterTypes::biquad:            return std::make_unique<BiquadFilter>();

        // Sallen-Key design
        case FilterTypes::sallenKey:         return std::make_unique<SallenKeyFilter>();

        // Several resonant peaks
        case FilterTypes::multiPeak:         return std::make_unique<MultiPeakFilter>();

        // Tuned comb resonator
        case FilterTypes::combResonator:     return std::make_unique<CombResonator>();

        // Comb with damping and feedback shaping
        case FilterTypes::advancedComb:      return std::make_unique<AdvancedComb>();

        // Transistor ladder
        case FilterTypes::ladder:            return std::make_unique<LadderFilter>();

        // Modern ladder
        case FilterTypes::modernLadder:      return std::make_unique<ModernLadderFilter>();

        // Linear state-variable cascade, the engine's default
        case FilterTypes::linearSVF:         return std::make_unique<LinearSVF>();

        // Cutoff-driven mode morph
        case FilterTypes::metamorph:         return std::make_unique<MetamorphFilter>();

        // Vowel formants
        case FilterTypes::formant:           return std::make_unique<FormantFilter>();

        // Mirrored state-variable pair
        case FilterTypes::mirrorSVF:         return std::make_unique<MirrorSVF>();

        // Mirrored pair with skewed tuning
        case FilterTypes::skewedMirror:      return std::make_unique<SkewedMirror>();

        // Morphing between responses by the third value
        case FilterTypes::morph:             return std::make_unique<MorphFilter>();

        default:                             return nullptr;
    }
}
