#pragma once

#include "framework/MidiParam.h"
#include <memory>

// The loop length shared by the sequence and curve modulators: measures, snapped to powers of two.
namespace MeasureLength
{
    /** Loads "Length"; a node written without its quantisation (older sessions) keeps the
        power-of-two measures instead of falling back to a free value without units. */
    inline void loadLength (MidiParam& length, juce::ValueTree tree)
    {
        const auto node = tree.getChildWithName (length.getNodeName());
        const bool keepsMeasures = node.hasProperty ("value") && ! node.hasProperty ("QIndex");

        length.loadState (tree);

        if (keepsMeasures)
        {
            const float measures = length.getCurrentValue();
            length.setQuantization (3);
            length.setValueInUnits (measures);
        }
    }

    /** A loop length in measures, snapped to powers of two. */
    inline std::unique_ptr<MidiParam> makeLengthParam()
    {
        const juce::NormalisableRange<float> measures (0.125f, 8.0f);
        auto p = std::make_unique<MidiParam> ("Length", measures);
        p->setSkewForCentre (1.0);
        p->setRangeForMode (ParameterValueObject::tempoSet, measures);
        p->setQuantization (3);
        p->setSkewForCentre (1.0);
        p->setDefaultValue (1.0f, false);
        p->setValueInUnits (1.0f);
        p->setValueNames ({ "1/8", "1/4", "1/2", "1", "2", "4", "8" }, 1);
        return p;
    }
}
