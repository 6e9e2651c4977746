/*
 * Splits a stereo signal into four bands with chained state-variable filters, scales each band and
 * sums them in place. For each block, process compares the parameters with the smoothers' targets,
 * starts ramps where they differ, refreshes the response curve and then filters sample by sample,
 * retuning while a frequency glides. Audio and curve both take their crossovers from
 * computeCrossovers, so they work from the same three frequencies. prepare must run before
 * process, because it sets the ramp lengths and section rates and clears the filter history. Once
 * silent input has let the output die away, further silent blocks skip the filters.
 */
#include "engine/MultiBandEQProcessor.h"
#include "framework/DataRoot.h"

#include <cmath>

namespace
{
    constexpr float butterworthQ = 0.70710677f;
    // Long enough to hide steps in gain or frequency: 960 samples at 48 kHz.
    constexpr double rampSeconds = 0.02;

    MidiParam* makeGainParam (const juce::String& name)
    {
        auto* p = new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f));
        // The lowest setting is quiet but not mute: gainFromDecibels turns -80 dB into 0.0001 and
        // gives zero only from -100 dB down.
        p->setCurrentRange (-80.0f, 6.0f);
        p->setUnits ("dB");
        p->setSkewForCentre (0.0);
        p->setDefaultValue (0.0f, false);
        p->setValueInUnits (0.0f);
        return p;
    }

    MidiParam* makeFrequencyParam (const juce::String& name, float initialHz)
    {
        auto* p = new MidiParam (name, Globals::getFrequencyRange());
        p->setCurrentRange (20.0f, 20000.0f);
        p->setUnits ("Hz");
        p->setSkew (0.3);
        p->setValueInUnits (initialHz);
        return p;
    }
}

//==============================================================================
void MultiBandEQProcessor::FilterSection::clear() noexcept
{
    // Only the history of both channels goes; g and R stay, so a cleared section is still tuned.
    for (int c = 0; c < 2; ++c)
        s1[c] = s2[c] = 0.0f;
}

void MultiBandEQProcessor::FilterSection::update (float frequency, float q) noexcept
{
    // The tangent below grows without bound towards half the sample rate, so the frequency stops
    // at 0.45 of it, where g is about 6.3. At 44.1 kHz a request for 20000 Hz becomes 19845 Hz.
    // The outer 20 keeps the limits in order at very low rates.
    const double top = juce::jmax (20.0, 0.45 * sampleRate);
    const double f = juce::jlimit (20.0, top, (double) frequency);

    g = (float) std::tan (juce::MathConstants<double>::pi * f / sampleRate);
    // R is half the inverse of q: 0.7071 gives 0.7071. The floor on q avoids a division by zero
    // and holds R to at most 10.
    R = 1.0f / (2.0f * juce::jmax (q, 0.05f));
}

//==============================================================================
MultiBandEQProcessor::MultiBandEQProcessor()
    : InternalPlugin (BusesProperties()
                        .withInput ("In", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginUid = 5;
    loadsDefaultPreset = false;

    // The order of these calls must match ParamIndex, which names parameters by their place in the
    // list.
    addParam (new MidiParam (mix.get()));
    gainParams[lowBand]   = addParam (makeGainParam ("Low"));
    gainParams[midBand]   = addParam (makeGainParam ("Mid"));
    gainParams[midHiBand] = addParam (makeGainParam ("Mid Hi"));
    gainParams[hiBand]    = addParam (makeGainParam ("Hi"));
    freqLoParamPtr = addParam (makeFrequencyParam ("Freq Lo", 200.0f));
    freqHiParamPtr = addParam (makeFrequencyParam ("Freq Hi", 8000.0f));

    // Current and target are set together so nothing ramps up from a default, and before the curve
    // is computed, because the curve reads the targets.
    for (int b = 0; b < numBands; ++b)
        bandGain[b].setCurrentAndTargetValue (readBandGain (b));

    freqLo.setCurrentAndTargetValue (freqLoParamPtr->getCurrentValue());
    freqHi.setCurrentAndTargetValue (freqHiParamPtr->getCurrentValue());

    // A page opened before the first prepare still shows the settings.
    recomputeResponseCurve();

    registerHostParameters();
}

MultiBandEQProcessor::~MultiBandEQProcessor()
{
    // The page's scope reads the analyser from its own thread: the page goes first.
    closePanels();
    // Done in the destructor body, while the analyser and the other members still exist.
    stopWorkerThreads();
}

//==============================================================================
MultiBandEQProcessor::Crossovers MultiBandEQProcessor::computeCrossovers (float a, float b) noexcept
{
    Crossovers c;
    c.lo = juce::jlimit (20.0f, 18000.0f, a);
    // Crossed settings push the high crossover up, not the low one down: 500 and 300 Hz give 500
    // and 510. As lo ends at 18000, the 10 Hz gap cannot carry hi past 20000.
    c.hi = b < c.lo + 10.0f ? c.lo + 10.0f : juce::jmin (b, 20000.0f);
    // The geometric mean lies halfway on a logarithmic scale: 200 and 8000 Hz give about 1265 Hz.
    c.mid = std::sqrt (c.lo * c.hi);
    return c;
}

float MultiBandEQProcessor::gainFromDecibels (float decibels) noexcept
{
    // The factor 0.05 is 1/20, for amplitude rather than power: 6 dB gives about 1.995 and -6 dB
    // about 0.501.
    return decibels > -100.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

float MultiBandEQProcessor::readBandGain (int band) const noexcept
{
    return gainFromDecibels (gainParams[band]->getCurrentValue());
}

float MultiBandEQProcessor::getCurrentBandGain (int band) const noexcept
{
    return juce::isPositiveAndBelow (band, (int) numBands) ? bandGain[band].getCurrentValue() : 0.0f;
}

void MultiBandEQProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
}

//==============================================================================
void MultiBandEQProcessor::updateSections (float freqLoHz, float freqHiHz) noexcept
{
    const auto c = computeCrossovers (freqLoHz, freqHiHz);

    // One tangent per crossover; the sections at the same frequency share the coefficients.
    auto setGroup = [this] (int first, float frequency)
    {
        // Only the first section of a group computes the tangent; the other two copy its result,
        // which holds because prepare gives all sections the same rate.
        sections[first].update (frequency, butterworthQ);

        for (int s = first + 1; s < first + 3; ++s)
        {
            sections[s].g = sections[first].g;
            sections[s].R = sections[first].R;
        }
    };

    setGroup (0, c.mid);
    setGroup (3, c.lo);
    setGroup (6, c.hi);

    // Must follow the setGroup calls, as the allpasses borrow the coefficients just computed for
    // the opposite crossover.
    lowerHalfAllpass.g = sections[6].g;
    lowerHalfAllpass.R = sections[6].R;
    upperHalfAllpass.g = sections[3].g;
    upperHalfAllpass.R = sections[3].R;

    // Stores the requested values, not the limited ones, because process compares them with the
    // smoothers' output. With 500 and 300 Hz requested, storing the corrected 510 would never
    // match 300 and would retune on every sample.
    appliedFreqLo = freqLoHz;
    appliedFreqHi = freqHiHz;
}

void MultiBandEQProcessor::recomputeResponseCurve() noexcept
{
    // Targets rather than current values, so the curve shows where a ramp will end.
    const auto c = computeCrossovers (freqLo.getTargetValue(), freqHi.getTargetValue());
    const auto& range = Globals::getFrequencyRange();

    float g[numBands];
    for (int b = 0; b < numBands; ++b)
        g[b] = bandGain[b].getTargetValue();

    for (int k = 0; k < curveSize; ++k)
    {
        // Runs from 1/256 to exactly 1, so the top of the range is included and the very bottom is
        // not.
        const float p = juce::jlimit (0.0f, 1.0f, (float) (k + 1) / (float) curveSize);
        const double f = range.convertFrom0to1 (p);

        // Magnitude of a 24 dB/octave low-pass at x; the high-pass of the same crossover is its
        // complement, and all four bands share one phase, so the band magnitudes add.
        auto lowPass = [f] (double x) { const double r = f / x; return 1.0 / (1.0 + r * r * r * r); };

        const double aLo = lowPass (c.lo), aMid = lowPass (c.mid), aHi = lowPass (c.hi);

        // The weights of the four bands add up to 1 at any frequency, so equal gains g give a flat
        // curve at g. At a crossover its low-pass is 0.5, an even split between the two sides.
        responseCurve[(size_t) k] = (float) (aLo * aMid * g[lowBand]
                                             + (1.0 - aLo) * aMid * g[midBand]
                                             + aHi * (1.0 - aMid) * g[midHiBand]
                                             + (1.0 - aHi) * (1.0 - aMid) * g[hiBand]);
    }

    // Raised after the last point is stored, so the count moves only when a pass is complete.
    curveVersion.fetch_add (1);
}

//==============================================================================
void MultiBandEQProcessor::prepare (double rate, int block)
{
    setPlayConfigDetails (2, 2, rate, block);

    const int rampSteps = (int) std::floor (rampSeconds * rate);

    for (int b = 0; b < numBands; ++b)
    {
        // reset sets the ramp length; the next call then starts at the parameter's value with no
        // ramp pending.
        bandGain[b].reset (rampSteps);
        bandGain[b].setCurrentAndTargetValue (readBandGain (b));
    }

    // These two ramp by a constant factor per step, so a glide from 200 to 800 Hz passes 400
    // halfway. Such a ramp cannot start from or reach zero.
    freqLo.reset (rampSteps);
    freqHi.reset (rampSteps);
    freqLo.setCurrentAndTargetValue (freqLoParamPtr->getCurrentValue());
    freqHi.setCurrentAndTargetValue (freqHiParamPtr->getCurrentValue());

    for (auto* s : { &sections[0], &sections[1], &sections[2], &sections[3], &sections[4], &sections[5],
                     &sections[6], &sections[7], &sections[8], &lowerHalfAllpass, &upperHalfAllpass })
    {
        s->setSampleRate (rate);
        s->clear();
    }

    // At a rate of zero the tuning would divide by zero, so the old coefficients stay.
    if (getSampleRate() > 0.0)
        updateSections (freqLo.getCurrentValue(), freqHi.getCurrentValue());

    recomputeResponseCurve();
    analyser.prepareToPlay (rate, block);
}

void MultiBandEQProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (buffer.getNumChannels() < 2)
        return;

    // Decaying filter states would otherwise sink into denormal numbers, which can be very slow to
    // compute.
    const juce::ScopedNoDenormals noDenormals;

    bool curveChanged = false;

    for (int b = 0; b < numBands; ++b)
    {
        const float g = readBandGain (b);

        // An exact comparison, so even the smallest change reaches the curve.
        if (g == bandGain[b].getTargetValue())
            continue;

        curveChanged = true;

        // A real change ramps. A rounding-sized one is adopted directly, or waits for a running
        // ramp to end; left unadopted, it would fail the exact test above and rebuild the curve in
        // every block.
        if (! juce::approximatelyEqual (g, bandGain[b].getTargetValue()))
            bandGain[b].setTargetValue (g);
        else if (! bandGain[b].isSmoothing())
            bandGain[b].setCurrentAndTargetValue (g);   // a rounding step: adopt it, no ramp
    }

    const float loTarget = freqLoParamPtr->getCurrentValue();
    const float hiTarget = freqHiParamPtr->getCurrentValue();

    if (loTarget != freqLo.getTargetValue() || hiTarget != freqHi.getTargetValue())
    {
        curveChanged = true;
        freqLo.setTargetValue (loTarget);
        freqHi.setTargetValue (hiTarget);
    }

    if (curveChanged || freqLo.isSmoothing() || freqHi.isSmoothing())
        recomputeResponseCurve();

    const int numSamples = buffer.getNumSamples();

    // Silence in, with the filters rung out: silence out, and nothing to compute. The smoothing
    // still moves on, so a change made meanwhile is in place when sound comes back.
    const bool silentInput = buffer.getMagnitude (0, 0, numSamples) == 0.0f && buffer.getMagnitude (1, 0, numSamples) == 0.0f;

    if (silentInput && resting)
    {
        // The skipped time counts towards the ramps. The coefficients are left alone here; the
        // comparison in the sample loop retunes them when filtering resumes.
        for (auto& gain : bandGain)
            gain.skip (numSamples);

        freqLo.skip (numSamples);
        freqHi.skip (numSamples);
        analyser.process (buffer, midi);
        return;
    }

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

   #if GL_CROSSOVER_LANES
    CrossoverLanes::Section laneSections[11];

    auto describeSections = [&]
    {
        for (int k = 0; k < 11; ++k)
        {
            // Slots 0 to 8 are the crossover sections, 9 the lower half's allpass and 10 the upper
            // half's.
            auto& section = k < 9 ? sections[k] : (k == 9 ? lowerHalfAllpass : upperHalfAllpass);
            laneSections[k] = { section.g, section.R, section.s1, section.s2 };
        }
    };

    describeSections();
    lanes.setCoefficients (laneSections);
    lanes.loadStates (laneSections);
   #endif

    for (int i = 0; i < numSamples; ++i)
    {
        // The frequencies glide sample by sample; the coefficients follow only while they move.
        const float lo = freqLo.getNextValue();
        const float hi = freqHi.getNextValue();

        // Exact comparison works because a finished ramp returns its target unchanged, so the
        // tangents are computed only while a frequency moves.
        if (lo != appliedFreqLo || hi != appliedFreqHi)
        {
            updateSections (lo, hi);

           #if GL_CROSSOVER_LANES
            describeSections();
            // Coefficients only: the states were loaded before the loop and are running on in the
            // lanes, so loading them again here would disturb the filters.
            lanes.setCoefficients (laneSections);
           #endif
        }

        // Fetched once per sample, outside the channel loop, so both channels get the same gain
        // and the ramps do not run at double speed.
        const float gLow = bandGain[lowBand].getNextValue();
        const float gMid = bandGain[midBand].getNextValue();
        const float gMidHi = bandGain[midHiBand].getNextValue();
        const float gHi = bandGain[hiBand].getNextValue();

       #if GL_CROSSOVER_LANES
        lanes.process (channels[0][i], channels[1][i], gLow, gMid, gMidHi, gHi);
       #else
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = channels[ch][i];
            float h1, l1, lower, upper, unused;

            // Outputs come as high, then low. Filtering l1 again for its low part and h1 again for
            // its high part gives each side its full slope.
            sections[0].step (ch, x, h1, l1);
            sections[1].step (ch, l1, unused, lower);
            sections[2].step (ch, h1, upper, unused);

            // Applied before the second split, so one allpass per half serves both of its bands.
            lower = lowerHalfAllpass.allpass (ch, lower);
            upper = upperHalfAllpass.allpass (ch, upper);

            float h4, l4, low, mid;
            sections[3].step (ch, lower, h4, l4);
            sections[4].step (ch, l4, unused, low);
            sections[5].step (ch, h4, mid, unused);

            float h7, l7, midHi, high;
            sections[6].step (ch, upper, h7, l7);
            sections[7].step (ch, l7, unused, midHi);
            sections[8].step (ch, h7, high, unused);

            channels[ch][i] = mid * gMid + low * gLow + midHi * gMidHi + high * gHi;
        }
       #endif
    }

   #if GL_CROSSOVER_LANES
    lanes.storeStates (laneSections);
   #endif

    // Any block that was actually filtered ends the rest; it is granted again only if both input
    // and output were silent.
    resting = false;

    // The limit is -140 dB relative to full scale. silentInput was measured before filtering,
    // since the buffer now holds the output.
    if (silentInput && buffer.getMagnitude (0, 0, numSamples) < 1.0e-7f && buffer.getMagnitude (1, 0, numSamples) < 1.0e-7f)
    {
        // What still rings is far below hearing: let it go, so the next silent block is free.
        for (auto& section : sections)
            section.clear();

        lowerHalfAllpass.clear();
        upperHalfAllpass.clear();
        buffer.clear();
        resting = true;
    }

    // Runs last, so the analyser sees the finished output, including the zeros written when the
    // filters come to rest.
    analyser.process (buffer, midi);
}
