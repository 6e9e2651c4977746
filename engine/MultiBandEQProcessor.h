#pragma once

#include "framework/InternalPlugin.h"
#include "engine/FFTProcessor.h"
#include "engine/CrossoverLanes.h"

#include <array>
#include <atomic>

/**
    A four-band equaliser: three Linkwitz-Riley crossovers (24 dB/octave, each built from two
    second-order state-variable sections) split a stereo signal into Low, Mid, Mid Hi and Hi, each
    band gets its own gain, and the bands are summed again.

    The bands below the middle crossover pass an allpass at the high crossover and the bands above
    it an allpass at the low crossover, so both halves carry the same phase and the sum of the bands
    is flat at equal gains (only the phase turns).

    The product owns two of them (the "Thru" and the "Beats" path) and processes them inside its
    own process step; their band gains appear under the product's parameter names. The editor page
    reads the response curve and the analyser, which is fed with the equaliser's output.
*/
class MultiBandEQProcessor : public InternalPlugin
{
public:
    MultiBandEQProcessor();
    ~MultiBandEQProcessor() override;

    const juce::String getName() const override     { return "MultiBand EQ"; }

    void prepare (double processingRate, int processingBlock) override;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The equaliser page (a MultiBandEQ_UI on this processor); the caller owns it. */
    juce::Component* createEditorComponent() override;

    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    //==============================================================================
    /** The parameters of the own list, by their place in it. */
    enum ParamIndex { mixParam = 0, lowParam, midParam, midHiParam, hiParam, freqLoParam, freqHiParam };

    enum Band { lowBand = 0, midBand, midHiBand, hiBand, numBands };

    static constexpr int curveSize = 256;

    /** The three crossover frequencies in hertz, before each section's own limit to the rate. */
    struct Crossovers
    {
        float lo = 200.0f, mid = 0.0f, hi = 8000.0f;
    };

    /** Low crossover from "Freq Lo" held to 20..18000 Hz; the high one at least 10 Hz above it and
        at most 20000 Hz; the middle one their geometric mean. */
    static Crossovers computeCrossovers (float freqLo, float freqHi) noexcept;

    /** Decibels to a linear factor; -100 dB and below is silence. */
    static float gainFromDecibels (float decibels) noexcept;

    /** Counts the recomputations of responseCurve, so a reader can tell that it changed. */
    juce::uint32 getResponseCurveVersion() const noexcept               { return curveVersion.load(); }

    /** Smoothed band gains as they stand (linear), for tests and meters. */
    float getCurrentBandGain (int band) const noexcept;

    //==============================================================================
    /** One second-order section in the topology-preserving state-variable form; it gives the
        high-pass and the low-pass output of the same step (Butterworth at Q = 1/sqrt 2). */
    struct FilterSection
    {
        double sampleRate = 44100.0;
        float g = 0.0f;
        float R = 0.0f;
        float s1[2] {}, s2[2] {};

        void setSampleRate (double newRate) noexcept        { sampleRate = newRate; }
        void clear() noexcept;
        void update (float frequency, float q = 0.70710677f) noexcept;

        /** Both outputs of one step; band is the band-pass output (the allpass needs it). */
        inline void step (int channel, float x, float& high, float& band, float& low) noexcept
        {
            auto& z1 = s1[channel];
            auto& z2 = s2[channel];
            const float twoR = 2.0f * R;

            high = (x - (twoR + g) * z1 - z2) / (1.0f + twoR * g + g * g);
            band = g * high + z1;
            z1 = g * high + band;
            low = g * band + z2;
            z2 = g * band + low;
        }

        inline void step (int channel, float x, float& high, float& low) noexcept
        {
            float band;
            step (channel, x, high, band, low);
        }

        /** The second-order allpass of the same section: high + low - 2R band = x - 4R band. It
            equals the sum of the two 24 dB/octave outputs of a crossover at this frequency. */
        inline float allpass (int channel, float x) noexcept
        {
            float high, band, low;
            step (channel, x, high, band, low);
            return x - 4.0f * R * band;
        }
    };

    //==============================================================================
    /** The spectrum analyser, fed with the equaliser's output. */
    FFTProcessor analyser;

    /** Linear magnitudes (1 = unity) of the current settings (gain and crossover targets) at 256
        frequencies of the global frequency range, point k at position (k + 1) / 256. Written by
        prepare and, when a setting changed, by process (audio thread); the page only reads it. */
    std::array<float, curveSize> responseCurve {};

private:
    void updateSections (float freqLoHz, float freqHiHz) noexcept;
    void recomputeResponseCurve() noexcept;
    float readBandGain (int band) const noexcept;

    std::atomic<juce::uint32> curveVersion { 0 };

    /** Three at the middle crossover, three at the low one, three at the high one. */
    FilterSection sections[9];

    /** Phase alignment of the two halves: an allpass at the high crossover for the lower half and
        one at the low crossover for the upper half. */
    FilterSection lowerHalfAllpass, upperHalfAllpass;

    juce::LinearSmoothedValue<float> bandGain[numBands];
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> freqLo { 200.0f }, freqHi { 8000.0f };

    MidiParam* gainParams[numBands] {};
    MidiParam* freqLoParamPtr = nullptr;
    MidiParam* freqHiParamPtr = nullptr;

    float appliedFreqLo = -1.0f, appliedFreqHi = -1.0f;
    bool resting = false;                   // silent input and the filters rung out
   #if GL_CROSSOVER_LANES
    CrossoverLanes lanes;                   // the sections above, run four at a time
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiBandEQProcessor)
};
