#include "engine/FingerprintSlot.h"
#include "modulation/StateValues.h"

namespace
{
    const juce::Identifier onsetAudioKey ("onsetAudio");
    const juce::Identifier melChangeKey ("melSpecChange");
    const juce::Identifier onsetPosKey ("onset_pos");
    const juce::Identifier onsetLengthKey ("onset_length");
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

    if (! fingerprint.fresh)
    {
        tree.setProperty (onsetAudioKey, toVarArray (fingerprint.samples), nullptr);
        tree.setProperty (melChangeKey, toVarArray (fingerprint.melChange), nullptr);
        tree.setProperty (onsetPosKey, fingerprint.position, nullptr);
        tree.setProperty (onsetLengthKey, fingerprint.length, nullptr);
    }
    else
    {
        // A reused child must not bring back a fingerprint that is gone.
        for (auto* key : { &onsetAudioKey, &melChangeKey, &onsetPosKey, &onsetLengthKey })
            tree.removeProperty (*key, nullptr);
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
