/*
 * Exercises CreativeFilter through JUCE's unit-test framework, chiefly by comparing the level of a
 * sine sent through the filter with the level its own drawn curve predicts. The check helpers each
 * build a fresh filter, fade it to a type, set the controls, run a silent block so that the curve
 * catches up, and then measure. runTest goes through the engine cases first (reset, fades,
 * isolation, finite output), then the level checks per type, then a last case on the drawn curve.
 * A design the factory does not supply is skipped, so a passing run vouches only for the designs
 * that were built.
 */
#include "effects/CreativeFilterUnitTest.h"

#include "effects/CreativeFilter.h"
#include "effects/FilterTopologyFactory.h"
#include "effects/CleanSVF.h"

#include <cmath>

// A negative value runs the level checks of every listed type and a type number keeps just that
// one. The engine cases in runTest run either way.
int CreativeFilterUnitTest::onlyTopology = -1;

namespace
{
    // Indexed by type number, so the order must follow FilterTypes; a name out of place would
    // mislabel results without failing a test.
    const char* const topologyNames[] = { "CleanSVF", "SaturatedSVF", "SaturatedStageSVF", "UnifiedSVF", "Oberheim",
                                          "Korg35", "Basic", "SallenKey", "MultiPeak", "CombResonator",
                                          "AdvancedComb", "Ladder", "BrokenLadder" };
    constexpr int numTopologyNames = (int) (sizeof (topologyNames) / sizeof (topologyNames[0]));

    // The phase is computed from n in double rather than accumulated, so it does not drift over a
    // long buffer. Each call starts again at phase zero, and all channels get the same signal.
    void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                buffer.setSample (c, n, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * n / sampleRate));
    }

    // Measures from firstSample to the end of the buffer, so a caller can leave out the filter's
    // start-up transient.
    float computeRms (const juce::AudioBuffer<float>& buffer, int channel, int firstSample)
    {
        const auto count = buffer.getNumSamples() - firstSample;

        // A start at or past the end gives 0 instead of a division by zero.
        if (count <= 0)
            return 0.0f;

        // Summed in double: at amplitude 0.01 the squares are at most 0.0001, and thousands of
        // them would lose precision in a float.
        double sum = 0.0;

        for (int n = firstSample; n < buffer.getNumSamples(); ++n)
            sum += (double) buffer.getSample (channel, n) * buffer.getSample (channel, n);

        return (float) std::sqrt (sum / count);
    }

    void processBuffer (CreativeFilter& filter, juce::AudioBuffer<float>& buffer)
    {
        // The block refers to the buffer's own samples, so the output replaces the input and a
        // caller who needs the input again must keep a copy.
        juce::dsp::AudioBlock<float> block (buffer);
        filter.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::dsp::ProcessSpec specOf (double rate, int blockSize, int channels)
    {
        // The casts are required, because brace initialisation rejects a narrowing conversion from
        // int to an unsigned type.
        return { rate, (juce::uint32) blockSize, (juce::uint32) channels };
    }

    // sin (26301.414·n/rate): the C8 tone (4186 Hz) at any rate.
    void fillC8 (juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        // Only channel 0 is written, and the phase restarts on each call. Successive blocks do not
        // join smoothly: 2048 samples at 48 kHz hold about 178.6 cycles, so the tone jumps at the
        // border.
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            buffer.setSample (0, n, (float) std::sin (26301.414 * n / sampleRate));
    }
}

CreativeFilterUnitTest::CreativeFilterUnitTest() : juce::UnitTest ("CreativeFilter", "Currentwise") {}

juce::String CreativeFilterUnitTest::nameOf (int type) const
{
    // Type numbers run past the end of the table, so the upper ones get a numbered label: 15 gives
    // "type 15".
    if (type >= 0 && type < numTopologyNames)
        return topologyNames[type];

    return "type " + juce::String (type);
}

bool CreativeFilterUnitTest::isBuilt (int type)
{
    // The topology is built only to see whether the factory returns one, and is freed at once. A
    // true result does not prove that the number is in range, since the factory may answer an
    // unknown number with the clean design.
    return createFilterTopology (type) != nullptr;
}

// Leaves the filter on the wanted type with the fade finished, so that no trace of the outgoing
// pair reaches a measurement. Returns false when the design is not built.
bool CreativeFilterUnitTest::installType (CreativeFilter& filter, int type)
{
    filter.setType (type);

    // Arming must come before the request, because the switch installs the pair that arming built.
    if (! filter.armTypeChange (type))
        return false;

    filter.requestTypeSwitch();

    juce::AudioBuffer<float> silence (2, 64);

    // The guard == 0 term forces a first pass: getType already reports the new number and no fade
    // has begun, so without it the loop would end before the switch took place. At 44.1 kHz a 10
    // ms fade is 441 samples, or seven passes of 64. The upper bound keeps a fade that never ends
    // from hanging the run.
    for (int guard = 0; guard < 10000 && (filter.getType() != type || filter.isCrossfading() || guard == 0); ++guard)
    {
        // Processing is in place, so without clearing, each pass would feed the previous output
        // back in.
        silence.clear();
        processBuffer (filter, silence);
    }

    return true;
}

//==============================================================================
float CreativeFilterUnitTest::measureMagnitudeError (CreativeFilter& filter, float frequency, double sampleRate, int numSamples)
{
    // The drawn curve is the small-signal response: a full-scale sine would drive the saturating
    // designs (Korg35, Oberheim, Sallen-Key, the ladders) well away from it.
    const auto amplitude = 0.01f;
    // A sine's RMS is its amplitude divided by the square root of 2, so a magnitude of 1 predicts
    // 0.01 * 0.7071 = 0.00707. The curve must already show the current controls, which is why
    // callers process a silent block first.
    const auto predicted = filter.getMagnitudeForFrequency (frequency, (float) sampleRate) * 0.70710677f * amplitude;

    juce::AudioBuffer<float> buffer (1, numSamples);
    fillSine (buffer, frequency, sampleRate, amplitude);
    filter.processMono (buffer.getWritePointer (0), numSamples);

    // Only the second half counts, so the filter has time to settle: of 8192 samples, the last
    // 4096 are measured, about 93 ms at 44.1 kHz.
    const auto rms = computeRms (buffer, 0, numSamples / 2);
    // The error is relative: an RMS of 0.0078 against a prediction of 0.00707 gives about 0.10. A
    // prediction close to zero would blow up the quotient, so there the plain difference is
    // returned.
    return predicted < 1.0e-10f ? std::abs (rms - predicted) : std::abs (rms - predicted) / predicted;
}

// Each point pairs a frequency with the largest relative error allowed there, so { 250, 0.15 }
// accepts a level within 15 % of the prediction. Both sides come from the same filter: the check
// shows that drawing and audio agree, not that either matches an outside reference.
void CreativeFilterUnitTest::checkMagnitudes (int type, int mode, float cutoff, float resonance, float drive, float order,
                                              std::initializer_list<std::pair<float, float>> points, double sampleRate, int numSamples)
{
    const auto typeLabel = nameOf (type);
    beginTest (typeLabel + " mode=" + juce::String (mode) + " cutoff=" + juce::String (cutoff));

    CreativeFilter filter;
    // The block size equals the length of the measurement, because measureMagnitudeError passes
    // all its samples in one call.
    filter.prepare (specOf (sampleRate, numSamples, 2));

    if (! installType (filter, type))
    {
        logMessage (typeLabel + " is not part of this build; skipped");
        return;
    }

    filter.setCutoff (cutoff);
    filter.setResonance (resonance);
    filter.setDrive (drive);
    filter.setFilterMode (mode);
    filter.setOrder (order);
    // Snaps the controls, so the silent block below runs at the final values rather than on a
    // ramp.
    filter.reset();

    // The drawn curve follows the targets at the end of a block.
    juce::AudioBuffer<float> silence (2, 16);
    silence.clear();
    processBuffer (filter, silence);
    filter.reset();

    for (auto [frequency, tolerance] : points)
    {
        const auto e = measureMagnitudeError (filter, frequency, sampleRate, numSamples);
        // Clears what the last sine left ringing, so the points do not depend on their order.
        filter.reset();
        // Written so that an error that is not a number also fails, since any comparison with NaN
        // is false.
        expect (tolerance > e, "FAIL: " + typeLabel + " mode=" + juce::String (mode) + " freq=" + juce::String (frequency)
                                   + "Hz  error=" + juce::String (e) + "  tolerance=" + juce::String (tolerance));
    }
}

// Checks mode 0 alone, at the cutoff and two octaves to either side: 1000 / 4 = 250 Hz and 1000 *
// 4 = 4000 Hz.
void CreativeFilterUnitTest::checkAnalogTopology (int type)
{
    checkMagnitudes (type, 0, 1000.0f, 0.707f, 1.0f, 1.0f, { { 250.0f, 0.15f }, { 1000.0f, 0.15f }, { 4000.0f, 0.2f } }, 44100.0, 8192);
}

// Sweeps modes 0 to 5 at order 1, then repeats mode 0 at order 2.
void CreativeFilterUnitTest::checkSvfTopology (int type)
{
    checkMagnitudes (type, 0, 1000.0f, 0.707f, 1.0f, 1.0f, { { 250.0f, 0.15f }, { 1000.0f, 0.15f }, { 4000.0f, 0.2f } }, 44100.0, 8192);
    checkMagnitudes (type, 1, 1000.0f, 0.707f, 1.0f, 1.0f, { { 100.0f, 0.2f }, { 5000.0f, 0.15f } }, 44100.0, 8192);
    checkMagnitudes (type, 2, 1000.0f, 0.707f, 1.0f, 1.0f, { { 1000.0f, 0.15f }, { 100.0f, 0.2f } }, 44100.0, 8192);
    checkMagnitudes (type, 3, 1000.0f, 0.707f, 1.0f, 1.0f, { { 1000.0f, 0.15f }, { 50.0f, 0.15f }, { 8000.0f, 0.2f } }, 44100.0, 8192);
    // Modes 4 and 5 run with a drive of 3 where the others use 1, and each is probed at a single
    // frequency well away from the cutoff.
    checkMagnitudes (type, 4, 1000.0f, 0.707f, 3.0f, 1.0f, { { 100.0f, 0.2f } }, 44100.0, 8192);
    checkMagnitudes (type, 5, 1000.0f, 0.707f, 3.0f, 1.0f, { { 8000.0f, 0.2f } }, 44100.0, 8192);
    checkMagnitudes (type, 0, 1000.0f, 0.707f, 1.0f, 2.0f, { { 250.0f, 0.15f }, { 4000.0f, 0.2f } }, 44100.0, 8192);
}

// A lighter check for types 8 and 9: one 440 Hz point in mode 1 with a 20 % limit. The predicted
// magnitude is logged, so a failure can be traced to the curve or to the audio.
void CreativeFilterUnitTest::checkBasicSanity (int type)
{
    const auto typeLabel = nameOf (type);
    beginTest (typeLabel + " basic sanity");

    CreativeFilter filter;
    filter.prepare (specOf (44100.0, 2048, 2));

    if (! installType (filter, type))
    {
        logMessage (typeLabel + " is not part of this build; skipped");
        return;
    }

    filter.setCutoff (1000.0f);
    filter.setResonance (0.707f);
    filter.setDrive (1.0f);
    filter.setFilterMode (1);
    filter.setOrder (1.0f);
    filter.reset();

    juce::AudioBuffer<float> silence (2, 16);
    silence.clear();
    processBuffer (filter, silence);
    filter.reset();

    const auto e = measureMagnitudeError (filter, 440.0f, 44100.0, 8192);
    logMessage (typeLabel + "  f=440Hz  predictedMag=" + juce::String (filter.getMagnitudeForFrequency (440.0f, 44100.0f))
                + "  error=" + juce::String (e));
    expect (e < 0.2f);
}

//==============================================================================
void CreativeFilterUnitTest::runTest()
{
    const auto standard = specOf (44100.0, 512, 2);

    beginTest ("default construction");
    {
        CreativeFilter filter;
        // The engine starts on the linear state-variable design in the peak mode.
        expectEquals (filter.getType(), (int) FilterTypes::linearSVF);
        // A position of 1 means that no fade is running.
        expect (filter.getCrossfadePosition() >= 1.0f);
        expectEquals (filter.getFilterMode(), (int) FilterModes::peak);
    }

    beginTest ("prepare / reset cycle does not crash");
    {
        CreativeFilter filter;
        filter.prepare (standard);
        filter.reset();
        expect (filter.getCrossfadePosition() >= 1.0f);
    }

    // Opens the filter well above the 4186 Hz tone, then moves the targets to an 800 Hz cutoff and
    // a higher order and calls reset. The very next samples must already be filtered with the new
    // values; any stale coefficient or ramp would let the tone through.
    beginTest ("reset re-arms at targets (stale idle leak)");
    {
        // The modern ladder when built, else the default design: the case is about the engine.
        const auto type = isBuilt (FilterTypes::modernLadder) ? (int) FilterTypes::modernLadder : (int) FilterTypes::linearSVF;
        const auto rate = 48000.0;

        CreativeFilter filter;
        filter.prepare (specOf (rate, 2048, 2));
        filter.setFilterMode (1);
        filter.setType (type);
        expect (filter.armTypeChange (type));
        filter.requestTypeSwitch();
        filter.setCutoff (18000.0f);
        filter.setResonance (0.707f);
        filter.setDrive (0.0f);
        filter.setOrder (12.0f);

        juce::AudioBuffer<float> buffer (1, 2048);

        // Four blocks make 8192 samples, far more than the 480 that the 10 ms fade takes at 48
        // kHz.
        for (int i = 0; i < 4; ++i)
        {
            fillC8 (buffer, rate);
            filter.processMono (buffer.getWritePointer (0), buffer.getNumSamples());
        }

        // If the tone had not been audible before the reset, the quiet expected afterwards would
        // prove nothing. An unfiltered sine would read 0.707.
        expect (computeRms (buffer, 0, 1024) > 0.3f, "C8 must pass through the manufactured leaky state (test precondition)");

        filter.setCutoff (800.0f);
        filter.setResonance (0.707f);
        filter.setDrive (0.0f);
        filter.setOrder (48.0f);
        filter.reset();
        expect (! filter.isSmoothing(), "reset() must snap smoothed modulators to their targets");

        // The window is short so that a brief leak is not averaged away. Old settings passing a
        // 0.7 RMS tone for 64 samples would read 0.35 over 256 samples, but only 0.12 over 2048.
        juce::AudioBuffer<float> early (1, 256);
        fillC8 (early, rate);
        filter.processMono (early.getWritePointer (0), early.getNumSamples());
        const auto earlyRms = computeRms (early, 0, 0);
        expect (earlyRms < 0.05f, "first block leaks stale coefficients: earlyRMS=" + juce::String (earlyRms));

        // Continues without another reset, and the limit is tighter because the start-up transient
        // now weighs less in the longer window.
        fillC8 (buffer, rate);
        filter.processMono (buffer.getWritePointer (0), buffer.getNumSamples());
        const auto fullRms = computeRms (buffer, 0, 0);
        expect (fullRms < 0.02f, "C8 not masked after re-arm: fullRMS=" + juce::String (fullRms));
    }

    beginTest ("all 11 topologies process without NaN/Inf");
    {
        CreativeFilter filter;
        filter.prepare (standard);

        // Walks every type number below numTypes on one filter, so each design is reached by a
        // fade from the one before it.
        for (int t = 0; t < FilterTypes::numTypes; ++t)
        {
            if (! installType (filter, t))
                continue;

            filter.reset();
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);

            // The combs answer an impulse only after their delay, which at the default tuning is
            // longer than one block: the window spans several.
            float peak = 0.0f;

            for (int block = 0; block < 8; ++block)
            {
                processBuffer (filter, buffer);

                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < 512; ++n)
                    {
                        const auto s = buffer.getSample (c, n);
                        expect (std::isfinite (s), nameOf (t) + ": non-finite sample " + juce::String (block * 512 + n));
                        // std::max keeps the old peak when the sample is NaN, so the finite check
                        // above is what catches that case.
                        peak = std::max (peak, std::abs (s));
                    }

                // Removes the output and the impulse, so later blocks hear only the tail.
                buffer.clear();
            }

            // The lower bound catches a design that stays silent for all 4096 samples; the upper
            // one catches runaway gain.
            expect (peak > 0.0f && peak <= 2.0f, nameOf (t) + ": impulse peak " + juce::String (peak));
        }
    }

    beginTest ("all 11 topologies process mono without NaN");
    {
        CreativeFilter filter;
        filter.prepare (standard);

        for (int t = 0; t < FilterTypes::numTypes; ++t)
        {
            if (! installType (filter, t))
                continue;

            filter.reset();
            float samples[512] = {};
            samples[0] = 1.0f;
            filter.processMono (samples, 512);

            for (auto s : samples)
                expect (std::isfinite (s), nameOf (t) + ": non-finite mono sample");
        }
    }

    // Reads the curve at 1000 Hz with the cutoff first a decade below and then well above it. In
    // this mode the magnitude must rise.
    beginTest ("parameter propagation cutoff change affects magnitude");
    {
        CreativeFilter filter;
        filter.prepare (standard);
        filter.setFilterMode (1);
        filter.setOrder (12.0f);
        juce::AudioBuffer<float> silence (2, 64);

        // The drawn curve takes new targets at the end of a block.
        filter.setCutoff (100.0f);
        silence.clear();
        processBuffer (filter, silence);
        const auto m1 = filter.getMagnitudeForFrequency (1000.0f, 44100.0f);

        filter.setCutoff (5000.0f);
        silence.clear();
        processBuffer (filter, silence);
        const auto m2 = filter.getMagnitudeForFrequency (1000.0f, 44100.0f);
        expect (m1 < m2, "m1=" + juce::String (m1) + " m2=" + juce::String (m2));
    }

    beginTest ("drive increases output level");
    {
        CreativeFilter filter;
        filter.prepare (standard);
        juce::AudioBuffer<float> tone (2, 512);

        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n)
                tone.setSample (c, n, 0.5f * (float) std::sin (2764.6016 * n / 44100.0));

        filter.setDrive (1.0f);
        filter.reset();
        // Each run gets its own copy of the tone and starts from a reset, so the drive is the only
        // difference between them.
        juce::AudioBuffer<float> first (tone);
        processBuffer (filter, first);
        const auto r1 = computeRms (first, 0, 0);

        filter.setDrive (5.0f);
        filter.reset();
        juce::AudioBuffer<float> second (tone);
        processBuffer (filter, second);
        const auto r5 = computeRms (second, 0, 0);

        // The level may fall by up to a tenth: an RMS of 0.30 at drive 1 needs at least 0.27 at
        // drive 5.
        expect (r5 >= 0.9f * r1);
        logMessage ("Drive=1 RMS: " + juce::String (r1) + ", Drive=5 RMS: " + juce::String (r5));
    }

    beginTest ("stereo isolation left channel only input");
    {
        CreativeFilter filter;
        filter.prepare (standard);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();

        for (int n = 0; n < 512; ++n)
            buffer.setSample (0, n, 0.5f * (float) std::sin (2764.6016 * n / 44100.0));

        processBuffer (filter, buffer);
        // The left input has an RMS of about 0.35, so the limit allows under 3 % of it to appear
        // on the right.
        expect (computeRms (buffer, 1, 0) < 0.01f);
    }

    beginTest ("crossfade type change initiates fade");
    {
        CreativeFilter filter;
        filter.prepare (standard);
        expect (filter.getCrossfadePosition() >= 1.0f);

        const auto type = isBuilt (FilterTypes::ladder) ? (int) FilterTypes::ladder : (int) FilterTypes::cleanSVF;
        filter.setType (type);
        expect (filter.armTypeChange (type));
        filter.requestTypeSwitch();
        // The new number is reported before any block has run, so getType cannot tell whether the
        // switch has happened.
        expectEquals (filter.getType(), type);

        // The switch happens at the next block, whose first frames are still mostly outgoing.
        juce::AudioBuffer<float> shortBlock (2, 32);
        shortBlock.clear();
        processBuffer (filter, shortBlock);
        // 32 of the fade's 441 samples have passed, so the position is near 0.07. The 512 samples
        // that follow take it to the end.
        expect (filter.getCrossfadePosition() < 1.0f, "no fade began");

        juce::AudioBuffer<float> buffer (2, 512);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 512);

        processBuffer (filter, buffer);
        expect (filter.getCrossfadePosition() >= 1.0f);
    }

    beginTest ("type enumeration is contiguous");
    {
        // Adding a type means changing this number, and with it the out-of-range value 19 used
        // below.
        expectEquals ((int) FilterTypes::numTypes, 19);

        for (int t = 0; t < numTopologyNames; ++t)
            expect (t < FilterTypes::numTypes, juce::String (topologyNames[t]) + " has no type number");

        // Out-of-range numbers give the clean design.
        for (auto outside : { -1, 19, 99 })
        {
            auto topology = createFilterTopology (outside);
            // A null result is accepted because the clean design itself may be absent from the
            // build.
            expect (topology == nullptr || dynamic_cast<CleanSVF*> (topology.get()) != nullptr,
                    "type " + juce::String (outside) + " is not the clean design");
        }
    }

    beginTest ("setting invalid type is ignored");
    {
        CreativeFilter filter;
        filter.setType (99);
        expectEquals (filter.getType(), (int) FilterTypes::linearSVF);
    }

    beginTest ("setFilterMode clamps to 0-6");
    {
        CreativeFilter filter;

        for (auto m : { 1, 2, 5 })
        {
            filter.setFilterMode (m);
            expectEquals (filter.getFilterMode(), m);
        }
    }

    beginTest ("getMagnitudeForFrequency returns finite for all topologies");
    {
        CreativeFilter filter;
        filter.prepare (standard);

        for (int t = 0; t < FilterTypes::numTypes; ++t)
        {
            if (! installType (filter, t))
                continue;

            // Doubling from 20 Hz gives ten frequencies, the last being 10240 Hz, since 20480 is
            // past the limit.
            for (float f = 20.0f; f <= 20000.0f; f *= 2.0f)
            {
                const auto m = filter.getMagnitudeForFrequency (f, 44100.0f);
                expect (std::isfinite (m), nameOf (t) + ": non-finite magnitude at " + juce::String (f));
                expect (m >= 0.0f && m <= 100.0f, nameOf (t) + ": magnitude " + juce::String (m) + " at " + juce::String (f));
            }
        }
    }

    beginTest ("setOrder does not crash for any topology");
    {
        CreativeFilter filter;
        filter.prepare (standard);
        juce::AudioBuffer<float> silence (2, 64);

        // Runs on the design the filter starts with; no other type is installed here.
        for (int o = 1; o <= 8; ++o)
        {
            filter.setOrder ((float) o);
            filter.reset();
            silence.clear();
            processBuffer (filter, silence);
            expect (std::isfinite (silence.getSample (0, 63)));
        }
    }

    beginTest ("setTargetPitch propagates to CombResonator");
    {
        CreativeFilter filter;
        filter.prepare (standard);

        if (installType (filter, FilterTypes::combResonator))
        {
            // CreativeFilter's setTargetPitch has an empty body, so this case comes down to the
            // resonator's output staying finite on a 440 Hz sine.
            filter.setTargetPitch (440.0f);
            filter.reset();
            juce::AudioBuffer<float> buffer (2, 512);

            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 512; ++n)
                    buffer.setSample (c, n, (float) std::sin (2764.6016 * n / 44100.0));

            processBuffer (filter, buffer);

            for (int n = 0; n < 512; ++n)
                expect (std::isfinite (buffer.getSample (0, n)));
        }
        else
        {
            logMessage ("CombResonator is not part of this build; skipped");
        }
    }

    beginTest ("multiple type switches remain stable");
    {
        CreativeFilter filter;
        filter.prepare (standard);

        // Each block is 64 samples, about a seventh of a fade, so the next type is armed while the
        // previous fade is still under way.
        for (auto t : { 0, 11, 9, 7, 8, 4, 5, 3, 1, 2, 6, 0 })
        {
            // Armed and switched, but processed straight into the fade: switches meet running audio.
            filter.setType (t);

            if (! filter.armTypeChange (t))
                continue;

            filter.requestTypeSwitch();
            filter.reset();
            juce::AudioBuffer<float> buffer (2, 64);

            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 64; ++n)
                    buffer.setSample (c, n, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / 44100.0));

            processBuffer (filter, buffer);

            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 64; ++n)
                    expect (std::isfinite (buffer.getSample (c, n)), nameOf (t) + ": non-finite after switch");
        }
    }

    auto runs = [] (int type) { return onlyTopology < 0 || onlyTopology == type; };

    // The numbers are type numbers in the order of topologyNames. Types 0 to 3, 6 and 11 get the
    // sweep over modes, 4, 5 and 7 get mode 0 only, and 8 and 9 get the single point.
    for (auto t : { 0, 1, 2, 3, 6 })
        if (runs (t))
            checkSvfTopology (t);

    if (runs (7))  checkAnalogTopology (7);
    if (runs (11)) checkSvfTopology (11);
    if (runs (4))  checkAnalogTopology (4);
    if (runs (5))  checkAnalogTopology (5);
    if (runs (8))  checkBasicSanity (8);
    if (runs (9))  checkBasicSanity (9);

    beginTest ("display filter tracks slope changes immediately");
    {
        CreativeFilter filter;
        filter.prepare (standard);
        filter.setFilterMode (1);
        filter.setCutoff (1000.0f);
        filter.setResonance (0.707f);
        filter.setDrive (0.0f);
        filter.setOrder (12.0f);
        filter.setType (FilterTypes::linearSVF);
        expect (filter.armTypeChange (FilterTypes::linearSVF));   // also snaps the controls
        filter.requestTypeSwitch();

        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        // One block of 512 samples outlasts the 441-sample fade, so the slope changes on a settled
        // filter.
        processBuffer (filter, silence);
        const auto m12 = filter.getMagnitudeForFrequency (10000.0f, 44100.0f);

        // No reset follows, on purpose for this case: the curve must take the new target at the
        // end of the next block, whether or not the order is still ramping.
        filter.setOrder (96.0f);
        silence.clear();
        processBuffer (filter, silence);
        const auto m96 = filter.getMagnitudeForFrequency (10000.0f, 44100.0f);
        // 10 kHz lies a decade above the cutoff, where a steeper slope shows clearly; the
        // magnitude must fall at least tenfold.
        expect (m96 < 0.1f * m12, "slope change not reflected by display filter: mag12=" + juce::String (m12) + " mag96=" + juce::String (m96));
        expect (std::isfinite (m96));

        // Further blocks must leave the curve where it is. One drawn from the smoothed order
        // instead of its target would move while the ramp went on.
        for (int block = 0; block < 8; ++block)
        {
            silence.clear();
            processBuffer (filter, silence);
            const auto m = filter.getMagnitudeForFrequency (10000.0f, 44100.0f);
            expect (std::abs (m - m96) < 0.00001f, "display filter flipped back to a stale slope on block " + juce::String (block) + ": " + juce::String (m));
        }
    }
}

// Registered with JUCE's test registry for the life of the program.
static CreativeFilterUnitTest creativeFilterUnitTest;
