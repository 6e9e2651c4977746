#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

/** One parameter of a filter topology, as a control presents it. Nothing reads it while filtering. */
struct FilterParamInfo
{
    juce::String name;
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    float centre = -1.0f;   // the value shown at mid travel; -1 for a linear control
    juce::String unit;
    juce::String help;      // a title, a newline, a one-sentence description
};

/** The filter types of the creative filter family: the integer that selects a topology. */
namespace FilterTypes
{
    enum
    {
        cleanSVF = 0,
        saturatedSVF,
        saturatedStageSVF,
        unifiedSVF,
        oberheim,
        korg35,
        biquad,
        sallenKey,
        multiPeak,
        combResonator,
        advancedComb,
        ladder,
        modernLadder,
        linearSVF,
        metamorph,
        formant,
        mirrorSVF,
        skewedMirror,
        morph,
        numTypes
    };
}

/** The filter modes passed to FilterTopology::setFilterMode. */
namespace FilterModes
{
    enum
    {
        lowPass0 = 0,
        lowPass,
        highPass,
        bandPass,
        notch,
        lowShelf,
        highShelf,
        peak,
        lowPass8,
        modeBlend,
        notch10,
        shelfBlend,
        numModes
    };

    /** Modes whose second value is a boost or cut in dB rather than a resonance. */
    inline bool isShelving (int mode) noexcept
    {
        return mode == lowShelf || mode == highShelf || mode == peak || mode == shelfBlend;
    }
}

/** One channel of a creative filter: a filter design the engine (CreativeFilter) talks to only
    through these operations. Ports are single precision; a design may keep double state.

    A topology is created by createFilterTopology, prepared, reset, given its channelPosition,
    mode and four parameters, and then fed one sample at a time on the audio thread. It is not
    thread-safe; only getMagnitudeForFrequency is also called by whatever draws the response.

    Designs offering the standard responses form their output from the mix weights as
        mixDry·x + mixLowPass·LP + mixBandPass·BP + mixHighPass·HP
        + (A − 1)·(mixLowShelf·LP + mixPeak·BP + mixHighShelf·HP),  A = stageGain[0].
*/
class FilterTopology
{
public:
    static constexpr int maxStages = 8;

    FilterTopology();
    virtual ~FilterTopology() = default;

    /** Stores the rate, sizes buffers, then clears the state. The shared form only stores the
        rate and resets. */
    virtual void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the filter state; keeps parameters and coefficients. */
    virtual void reset() = 0;

    virtual float processSample (float x) = 0;

    /** The engine's four values in this order; each design says how it reads them (the parameter
        table names them: entries 0-3 in the normal modes, 4-7 in the shelving modes). */
    virtual void setParameters (float cutoff, float resonance, float drive, float order) = 0;

    virtual void updateCoefficients() = 0;

    /** The slower coefficient stage of the cascaded state-variable designs. */
    virtual void computeCoefficients() {}

    /** Restarts the coefficient-update schedule, so the next setParameters applies fully. */
    void resetSmoothing() noexcept { fullUpdateCounter = 0; }

    /** Linear magnitude at a frequency from the current coefficients; 1 when sampleRate ≤ 0.
        Leaves the audio state alone. */
    virtual float getMagnitudeForFrequency (float frequency, float sampleRate) = 0;

    /** Tunes a pitched design. */
    virtual void setTargetPitch (float /*hz*/) {}

    /** Stores the mode and derives the output mix or coefficients. */
    virtual void setFilterMode (int newMode);

    virtual bool hasMorph() const { return false; }

    //==============================================================================
    /** Prewarp used in place of tan (π·x), x = cutoff / sample rate (callers clamp the cutoff). */
    static float tanPi (float x) noexcept;

    /** The drive stages' waveshaper: odd, about x when small, peaks near |x| ≈ 1.7 and falls back
        towards 0 for large |x| (not a hard limit). */
    static float saturate (float x) noexcept;

    /** cos x by its series to the sixth power. */
    static float cosSeries (float x) noexcept;

    /** [i][j] = (0.1 + 19.9·j/255)^(1/(i + 1)): the (i+1)-th root of a gain in 0.1..20, built once. */
    using RootTable = std::array<std::array<float, 256>, maxStages>;
    static const RootTable& rootTable();

    /** The root of gain g for n stages from rootTable. */
    static float lookUpRoot (float gain, int numStages) noexcept;

    //==============================================================================
    int mode = 1;
    std::array<float, maxStages> stageCutoff {};
    std::array<float, maxStages> stageDamping {};
    std::array<float, maxStages> stageGain {};

    double mixDry = 0, mixLowPass = 0, mixBandPass = 0, mixHighPass = 0,
           mixLowShelf = 0, mixPeak = 0, mixHighShelf = 0;

    /** Entries 0-3 describe the four values in the normal modes, 4-7 in the shelving modes. */
    std::array<FilterParamInfo, 8> params;

    /** 0 for the first channel and the display, 1 for the second. */
    float channelPosition = 0.0f;

    double sampleRate = 44100.0;

protected:
    /** Mix weights of the four mode sets. Modes outside 0-11 fall to low-pass. */
    void applyStandardModeSet (int m) noexcept;
    void applyExtendedModeSet (int m) noexcept;
    /** morph in 0..1 (clamped) blends the modes 9-11. */
    void applyMorphModeSet (int m, float morph) noexcept;

    void setMix (double dry, double lp, double bp, double hp,
                 double lowShelf, double peakMix, double highShelf) noexcept;

    /** The schedule of the designs whose slow coefficient stage runs only now and then: true on
        the first call after construction or resetSmoothing, then on every 64th. Counts the call. */
    bool fullUpdateDue() noexcept
    {
        const auto due = fullUpdateCounter == 0;

        if (++fullUpdateCounter >= fullUpdatePeriod)
            fullUpdateCounter = 0;

        return due;
    }

private:
    static constexpr int fullUpdatePeriod = 64;
    int fullUpdateCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterTopology)
};
