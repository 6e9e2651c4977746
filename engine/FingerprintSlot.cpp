#include "engine/FingerprintSlot.h"
#include "modulation/StateValues.h"

#include <algorithm>
#include <cmath>

namespace
{
    const juce::Identifier onsetAudioKey ("onsetAudio");
    const juce::Identifier melChangeKey ("melSpecChange");
    const juce::Identifier onsetPosKey ("onset_pos");
    const juce::Identifier onsetLengthKey ("onset_length");
    const juce::Identifier bodyKey ("melSpecBody");
    const juce::Identifier hitShapeKey ("hitShape");
    const juce::Identifier hitLevelKey ("hitLevel");
    const juce::Identifier magnitudeThresholdKey ("magnitudeThreshold");
    const juce::Identifier varianceThresholdKey ("varianceThreshold");
    const juce::Identifier correlationThresholdKey ("correlationThreshold");
    const juce::Identifier matchSensitivityKey ("matchSensitivity");
    const juce::Identifier scanLoKey ("scan_lo");
    const juce::Identifier scanHiKey ("scan_hi");

    /** A number stored as a number, or as text that is one (trees that went through XML); a
        flag is not taken for a number here. */
    bool readNumber (const juce::var& v, float& out)
    {
        double d = 0.0;

        if (v.isBool() || ! StateValues::toNumber (v, d))
            return false;

        out = (float) d;
        return true;
    }

    void readNumberInto (const juce::ValueTree& tree, const juce::Identifier& key, float& field)
    {
        float value;

        if (readNumber (tree.getProperty (key), value))
            field = value;
    }

    /** An array whose every element is a number; false (out untouched) for anything else. */
    bool readFloatArray (const juce::var& v, std::vector<float>& out)
    {
        const auto* array = v.getArray();

        if (array == nullptr)
            return false;

        std::vector<float> values;
        values.reserve ((size_t) array->size());

        for (const auto& element : *array)
        {
            float f;

            if (! readNumber (element, f))
                return false;

            values.push_back (f);
        }

        out = std::move (values);
        return true;
    }

    juce::var toVarArray (const std::vector<float>& values)
    {
        juce::Array<juce::var> array;
        array.ensureStorageAllocated ((int) values.size());

        for (auto f : values)
            array.add (f);

        return array;
    }
}

//==============================================================================
FingerprintSlot::FingerprintSlot (int index)
    : scanLo ((float) index / 6.0f),
      scanHi ((float) (index + 1) / 6.0f),
      hits ((size_t) numSteps)
{
    onsetBuffer.reserve ((size_t) onsetBufferCapacity);
}

void FingerprintSlot::clear()
{
    ready = false;
    hitLevel = 0.0f;
    hitShape.fill (0.0f);
    fingerprint.reset();
}

void FingerprintSlot::saveState (juce::ValueTree& session, int index) const
{
    auto tree = session.getOrCreateChildWithName (stateKey (index), nullptr);

    // What the samples cannot give back goes with them: the bands of the hit with its attack
    // whole (the body) and where its energy lay and how loud it was, which matching weighs as
    // much as the bands' change. Without them a reopened project would hear its own sounds as
    // new ones.
    for (auto* key : { &onsetAudioKey, &melChangeKey, &onsetPosKey, &onsetLengthKey, &bodyKey, &hitShapeKey, &hitLevelKey })
        tree.removeProperty (*key, nullptr);

    if (! fingerprint.fresh)
    {
        tree.setProperty (onsetAudioKey, toVarArray (fingerprint.samples), nullptr);
        tree.setProperty (melChangeKey, toVarArray (fingerprint.melChange), nullptr);
        tree.setProperty (onsetPosKey, fingerprint.position, nullptr);
        tree.setProperty (onsetLengthKey, fingerprint.length, nullptr);

        if (fingerprint.hasBody)
            tree.setProperty (bodyKey, toVarArray (fingerprint.melSpare), nullptr);

        if (SpectralFrame::isMeasured (hitShape))
            tree.setProperty (hitShapeKey, toVarArray (std::vector<float> (hitShape.begin(), hitShape.end())), nullptr);

        if (hitLevel > 0.0f)
            tree.setProperty (hitLevelKey, hitLevel, nullptr);
    }

    tree.setProperty (magnitudeThresholdKey, magnitudeThreshold, nullptr);
    tree.setProperty (varianceThresholdKey, varianceThreshold, nullptr);
    tree.setProperty (correlationThresholdKey, correlationThreshold, nullptr);
    tree.setProperty (matchSensitivityKey, matchSensitivity, nullptr);
    tree.setProperty (scanLoKey, scanLo, nullptr);
    tree.setProperty (scanHiKey, scanHi, nullptr);
}

void FingerprintSlot::loadState (const juce::ValueTree& session, int index)
{
    const auto tree = session.getChildWithName (stateKey (index));

    if (! tree.isValid())
        return;

    std::vector<float> audio;

    // Samples are the window followed by as many zeros: an empty or odd count is not a frame.
    if (readFloatArray (tree.getProperty (onsetAudioKey), audio)
         && ! audio.empty() && audio.size() % 2 == 0)
    {
        // The stored sound takes the place of whatever the slot held, at the length it was heard
        // with (the window of the tempo and rate it was learned at): it is no longer ready, and
        // nothing of the sound before is left to be taken for its features, which the analysis
        // works out from these samples (see GrooveLatheProc::completeFingerprints).
        clear();
        fingerprint.setSize ((int) audio.size() / 2, fingerprint.getNumBands());
        fingerprint.setSamples (audio);
        fingerprint.matchCount = 0;
        fingerprint.compareCount = 0;

        // The mel change keeps the frame's band count; what is missing of it reads as zero.
        std::vector<float> change;
        const auto numBands = fingerprint.melChange.size();

        if (! readFloatArray (tree.getProperty (melChangeKey), change))
            change.clear();

        change.resize (numBands, 0.0f);
        fingerprint.melChange = std::move (change);
        SpectralStats::compute (fingerprint.melChange, fingerprint.melChangeStats);

        readNumberInto (tree, onsetPosKey, fingerprint.position);
        readNumberInto (tree, onsetLengthKey, fingerprint.length);

        // The body's bands; its cepstrum is worked out with the rest of the features.
        std::vector<float> body;

        if (readFloatArray (tree.getProperty (bodyKey), body) && body.size() == fingerprint.melSpare.size())
        {
            fingerprint.melSpare = std::move (body);
            fingerprint.hasBody = true;
        }

        std::vector<float> shape;

        if (readFloatArray (tree.getProperty (hitShapeKey), shape) && shape.size() == hitShape.size())
            std::copy (shape.begin(), shape.end(), hitShape.begin());

        float storedLevel = 0.0f;

        if (readNumber (tree.getProperty (hitLevelKey), storedLevel) && storedLevel > 0.0f && std::isfinite (storedLevel))
            hitLevel = storedLevel;
    }

    readNumberInto (tree, magnitudeThresholdKey, magnitudeThreshold);
    readNumberInto (tree, varianceThresholdKey, varianceThreshold);
    readNumberInto (tree, correlationThresholdKey, correlationThreshold);
    readNumberInto (tree, matchSensitivityKey, matchSensitivity);
    readNumberInto (tree, scanLoKey, scanLo);
    readNumberInto (tree, scanHiKey, scanHi);

    if (scanLo > scanHi)
        scanLo = scanHi;
}
