#include "effects/FilterTopologyFactory.h"

// State-variable designs
#include "effects/CleanSVF.h"
#include "effects/LinearSVF.h"
#include "effects/SaturatedSVF.h"
#include "effects/SaturatedStageSVF.h"
#include "effects/UnifiedSVF.h"

// Analog models, biquads, combs, ladders, mirrored and morphing designs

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
        case FilterTypes::oberheim:          return nullptr;

        // Korg35-style design
        case FilterTypes::korg35:            return nullptr;

        // Plain biquad
        case FilterTypes::biquad:            return nullptr;

        // Sallen-Key design
        case FilterTypes::sallenKey:         return nullptr;

        // Several resonant peaks
        case FilterTypes::multiPeak:         return nullptr;

        // Tuned comb resonator
        case FilterTypes::combResonator:     return nullptr;

        // Comb with damping and feedback shaping
        case FilterTypes::advancedComb:      return nullptr;

        // Transistor ladder
        case FilterTypes::ladder:            return nullptr;

        // Modern ladder
        case FilterTypes::modernLadder:      return nullptr;

        // Linear state-variable cascade, the engine's default
        case FilterTypes::linearSVF:         return std::make_unique<LinearSVF>();

        // Cutoff-driven mode morph
        case FilterTypes::metamorph:         return nullptr;

        // Vowel formants
        case FilterTypes::formant:           return nullptr;

        // Mirrored state-variable pair
        case FilterTypes::mirrorSVF:         return nullptr;

        // Mirrored pair with skewed tuning
        case FilterTypes::skewedMirror:      return nullptr;

        // Morphing between responses by the third value
        case FilterTypes::morph:             return nullptr;

        default:                             return nullptr;
    }
}
