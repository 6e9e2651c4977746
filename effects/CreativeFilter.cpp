/*
 * Filters one or two channels through an exchangeable pair of topologies, smoothing the controls
 * and fading between pairs when the type changes. The setters move ramp targets; outside a fade,
 * process advances the ramps sample by sample, hands values to the pair once they have moved far
 * enough, and brings filters and display up to date at the end of the block. A type change has two
 * halves: armTypeChange builds the new pair, and the next block that finds typeSwitchPending set
 * moves it in by swapping pointers. A separate display topology follows the targets, so the drawn
 * curve does not wait for the ramps.
 */
#include "effects/CreativeFilter.h"

#include "effects/FilterTopologyFactory.h"

#include <cmath>

namespace
{
    bool movedEnough (float now, float before, float threshold) noexcept
    {
        return std::abs (now - before) > threshold;
    }

    // A usable modulation value replaces the smoothed one and is returned unclamped, without
    // advancing the ramp; finishBlock moves the ramp on. A NaN or infinite entry, or an index past
    // the modulation, falls back to the ramp.
    float nextValue (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoothed,
                     const float* modulation, int length, int index) noexcept
    {
        if (modulation != nullptr && index < length && std::isfinite (modulation[index]))
            return modulation[index];

        return smoothed.getNextValue();
    }
}

CreativeFilter::CreativeFilter()
{
    for (int c = 0; c < 2; ++c)
    {
        channelTopologies[c] = createFilterTopology (type);
        jassert (channelTopologies[c] != nullptr);
        channelTopologies[c]->channelPosition = (float) c;
    }
}

CreativeFilter::~CreativeFilter() = default;

//==============================================================================
std::unique_ptr<FilterTopology> CreativeFilter::makeTopology (int forType, int position,
                                                              const juce::dsp::ProcessSpec& spec) const
{
    auto topology = createFilterTopology (forType);

    if (topology != nullptr)
    {
        // prepare comes first, as CleanSVF derives its cutoff limit from the rate there. The
        // position must be set before the first setParameters, because CleanSVF works out its
        // channel detune from it at a full update. No parameters are applied here; the callers do
        // that.
        topology->prepare (spec);
        topology->reset();
        topology->channelPosition = (float) position;
        topology->setFilterMode (mode);
    }

    return topology;
}

void CreativeFilter::installDisplay (std::unique_ptr<FilterTopology> topology)
{
    displayTopology = std::move (topology);
    displaySampleRate = sampleRate;
    applyTargetsToDisplay();
}

void CreativeFilter::applyTargetsToDisplay()
{
    if (displayTopology == nullptr)
        return;

    // The drawn curve follows the targets, not the ramps, and always applies them fully.
    const auto t = targets();
    displayTopology->resetSmoothing();
    displayTopology->setParameters (t.cutoff, t.resonance, t.drive, t.order);
}

void CreativeFilter::applyToChannels (const Values& v)
{
    lastApplied = v;

    for (auto& topology : channelTopologies)
        topology->setParameters (v.cutoff, v.resonance, v.drive, v.order);
}

void CreativeFilter::applyFullyToChannels()
{
    // Slope, boost and spread of the cascaded designs act only at a full update; without this a
    // ramp that settles between two full updates would leave the channels on a stale slope.
    for (auto& topology : channelTopologies)
    {
        topology->resetSmoothing();
        topology->setParameters (lastApplied.cutoff, lastApplied.resonance, lastApplied.drive, lastApplied.order);
    }
}

void CreativeFilter::snapToTargets()
{
    for (auto* smoothed : { &cutoff, &resonance, &drive, &order })
        smoothed->setCurrentAndTargetValue (smoothed->getTargetValue());
}

CreativeFilter::Values CreativeFilter::targets() const noexcept
{
    return { cutoff.getTargetValue(), resonance.getTargetValue(), drive.getTargetValue(), order.getTargetValue() };
}

CreativeFilter::Values CreativeFilter::currentValues() const noexcept
{
    return { cutoff.getCurrentValue(), resonance.getCurrentValue(), drive.getCurrentValue(), order.getCurrentValue() };
}

//==============================================================================
void CreativeFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    for (auto& topology : channelTopologies)
        topology->prepare (spec);

    // Rebuilt only when there is none or the rate changed, since it was prepared for one rate.
    if (displayTopology == nullptr || std::abs (displaySampleRate - sampleRate) > 0.5)
        if (auto display = makeTopology (type, 0, spec))
            installDisplay (std::move (display));

    // Two channels at least, so a stereo fade never has to grow it on the audio thread.
    const auto channels = std::max (2, (int) spec.numChannels);
    const auto samples = std::max (1, (int) spec.maximumBlockSize);

    if (crossfadeBuffer.getNumChannels() != channels || crossfadeBuffer.getNumSamples() != samples)
        crossfadeBuffer.setSize (channels, samples);

    crossfadeBuffer.clear();

    // A fade of 0.01 s at 48 kHz, for example, steps by 1/480 per sample. With no fade time the
    // step is 1, which ends the fade after a single sample of the outgoing pair.
    crossfadeStep = (crossfadeTime > 0.0f && sampleRate > 0.0) ? (float) (1.0 / (crossfadeTime * sampleRate)) : 1.0f;

    const auto shortRamp = (int) std::floor (0.005 * sampleRate);
    const auto longRamp = (int) std::floor (0.05 * sampleRate);
    // reset also snaps each ramp to its target, so currentValues below returns the targets. At 48
    // kHz the ramps are 240 and 2400 samples long.
    cutoff.reset (shortRamp);
    resonance.reset (shortRamp);
    drive.reset (longRamp);
    order.reset (longRamp);

    lastApplied = currentValues();
    applyFullyToChannels();
}

void CreativeFilter::reset()
{
    snapToTargets();

    for (auto& topology : channelTopologies)
        topology->reset();

    lastApplied = currentValues();
    applyFullyToChannels();
}

//==============================================================================
void CreativeFilter::setCutoff (float hz)       { cutoff.setTargetValue (juce::jlimit (20.0f, 20000.0f, hz)); }
void CreativeFilter::setResonance (float value) { resonance.setTargetValue (value); }
void CreativeFilter::setDrive (float value)     { drive.setTargetValue (value); }

void CreativeFilter::setOrder (float value)
{
    order.setTargetValue (value);
    displayDirty = true;
}

void CreativeFilter::setFilterMode (int newMode)
{
    mode = newMode;

    for (auto& topology : channelTopologies)
        topology->setFilterMode (mode);

    if (displayTopology != nullptr)
        displayTopology->setFilterMode (mode);

    // Some designs derive their mode weights only at a full update.
    applyFullyToChannels();
}

// Only records the type. The filters change once armTypeChange has built a pair and process finds
// typeSwitchPending set.
void CreativeFilter::setType (int newType)
{
    if (newType != pendingType && newType < FilterTypes::numTypes)
        pendingType = newType;
}

int CreativeFilter::getType() const noexcept
{
    return typeSwitchPending.load() ? pendingType : type;
}

// Builds the new pair and its display here, to keep these allocations off the audio thread, and
// leaves the switch itself to process. The block size comes from the crossfade buffer, so prepare
// has to run first. A type out of range becomes cleanSVF.
bool CreativeFilter::armTypeChange (int newType)
{
    if (newType < 0 || newType >= FilterTypes::numTypes)
        newType = FilterTypes::cleanSVF;

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) crossfadeBuffer.getNumSamples(), 2 };

    std::unique_ptr<FilterTopology> incoming[2] = { makeTopology (newType, 0, spec), makeTopology (newType, 1, spec) };
    auto display = makeTopology (newType, 0, spec);

    // All three are built before a member changes, so a failure leaves the running filters, the
    // pending pair and the display as they were.
    if (incoming[0] == nullptr || incoming[1] == nullptr || display == nullptr)
        return false;

    snapToTargets();
    const auto t = targets();

    for (int c = 0; c < 2; ++c)
    {
        incoming[c]->setParameters (t.cutoff, t.resonance, t.drive, t.order);
        // A pair armed earlier and not yet switched in is freed by this assignment, on the calling
        // thread.
        pendingTopologies[c] = std::move (incoming[c]);
        retiredTopologies[c].reset();   // the switches free nothing on the audio thread; this does it
    }

    // The switch installs the type the pair was built for.
    pendingType = newType;
    installDisplay (std::move (display));
    return true;
}

// Keeps the pointers, not the values, so the arrays must stay alive until the block has been
// processed. finishBlock and the fade path clear them, so they are set anew for each block; a null
// pointer leaves that control on its ramp.
void CreativeFilter::setModulationInputs (const float* cutoffValues, const float* resonanceValues,
                                          const float* driveValues, const float* orderValues, int length) noexcept
{
    cutoffModulation = cutoffValues;
    resonanceModulation = resonanceValues;
    driveModulation = driveValues;
    orderModulation = orderValues;
    modulationLength = std::max (0, length);
}

void CreativeFilter::clearModulation() noexcept
{
    setModulationInputs (nullptr, nullptr, nullptr, nullptr, 0);
}

float CreativeFilter::getMagnitudeForFrequency (float frequency, float sampleRateToDraw) const
{
    if (displayTopology != nullptr)
        return displayTopology->getMagnitudeForFrequency (frequency, sampleRateToDraw);

    if (channelTopologies[0] != nullptr)
        return channelTopologies[0]->getMagnitudeForFrequency (frequency, sampleRateToDraw);

    return 1.0f;
}

bool CreativeFilter::isCrossfading() const noexcept
{
    return crossfadeActive();
}

bool CreativeFilter::isSmoothing() const noexcept
{
    return cutoff.isSmoothing() || resonance.isSmoothing() || drive.isSmoothing() || order.isSmoothing();
}

//==============================================================================
void CreativeFilter::switchTopology (int newType)
{
    // With no pair armed the request is dropped and the type stays.
    if (pendingTopologies[0] == nullptr || pendingTopologies[1] == nullptr)
        return;

    type = newType;

    for (int c = 0; c < 2; ++c)
    {
        // The pairs move along one place: pending, current, outgoing, retired. The oldest goes
        // first, as another order would overwrite a pair still needed. armTypeChange has emptied
        // the retired slot, so this first move deletes nothing.
        retiredTopologies[c] = std::move (outgoingTopologies[c]);
        outgoingTopologies[c] = std::move (channelTopologies[c]);
        channelTopologies[c] = std::move (pendingTopologies[c]);
        channelTopologies[c]->setFilterMode (mode);
    }

    // The pair was built with the targets of its arming; controls set since (or snapped by a
    // reset, which only reached the outgoing pair) must reach it too.
    lastApplied = currentValues();
    applyFullyToChannels();

    displayDirty = true;

    if (displayTopology != nullptr)
    {
        displayTopology->setFilterMode (mode);
        applyTargetsToDisplay();
    }

    crossfadePosition = 0.0f;
}

bool CreativeFilter::crossfadeActive() const noexcept
{
    // A re-armed pair of the same type starts from rest too, so it fades in like any other.
    return crossfadePosition < 1.0f && outgoingTopologies[0] != nullptr;
}

void CreativeFilter::processCrossfade (float* left, float* right, int numSamples)
{
    // In chunks of the prepared block size, so a longer block never grows the scratch here.
    const auto chunk = crossfadeBuffer.getNumSamples();

    // A block of 1000 samples with a 512-sample buffer runs as 512 and 488. prepare keeps the
    // buffer at one sample or more; a chunk of 0 would never advance.
    for (int offset = 0; offset < numSamples; offset += chunk)
        processCrossfadeChunk (left + offset, right != nullptr ? right + offset : nullptr,
                               std::min (chunk, numSamples - offset));

    // The outgoing pair stays allocated once faded out: freeing it here would free on the audio thread.
    if (crossfadePosition >= 1.0f)
        crossfadePosition = 1.0f;
}

void CreativeFilter::processCrossfadeChunk (float* left, float* right, int numSamples)
{
    float* channels[2] = { left, right };

    for (int c = 0; c < 2; ++c)
    {
        auto* samples = channels[c];

        if (samples == nullptr)
            continue;

        auto* scratch = crossfadeBuffer.getWritePointer (c);
        // Both pairs must filter the same dry input, and the new one works in place, so the input
        // is copied for the old one first.
        juce::FloatVectorOperations::copy (scratch, samples, numSamples);

        if (auto* outgoing = outgoingTopologies[c].get())
            for (int i = 0; i < numSamples; ++i)
                scratch[i] = outgoing->processSample (scratch[i]);

        auto* current = channelTopologies[c].get();

        for (int i = 0; i < numSamples; ++i)
            samples[i] = current->processSample (samples[i]);
    }

    const auto* outLeft = crossfadeBuffer.getReadPointer (0);
    const auto* outRight = crossfadeBuffer.getReadPointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        // The fade can end inside a chunk: the position then goes past 1, the cap holds the weight
        // at 1 and the rest is the new pair alone. Left and right share a weight, so the position
        // advances once per frame.
        const auto w = std::min (crossfadePosition, 1.0f);
        left[i] = (1.0f - w) * outLeft[i] + w * left[i];

        if (right != nullptr)
            right[i] = (1.0f - w) * outRight[i] + w * right[i];

        crossfadePosition += crossfadeStep;
    }
}

//==============================================================================
void CreativeFilter::filterFrames (float* left, float* right, int numSamples)
{
    auto* first = channelTopologies[0].get();
    auto* second = channelTopologies[1].get();

    for (int i = 0; i < numSamples; ++i)
    {
        const Values v { nextValue (cutoff, cutoffModulation, modulationLength, i),
                         nextValue (resonance, resonanceModulation, modulationLength, i),
                         nextValue (drive, driveModulation, modulationLength, i),
                         nextValue (order, orderModulation, modulationLength, i) };

        // Compared with the values last applied, not the previous sample's, so slow ramps add up:
        // at 0.4 Hz a sample the cutoff is applied at every third one, after 1.2 Hz. This spares
        // the designs a recalculation per sample.
        if (movedEnough (v.cutoff, lastApplied.cutoff, 1.0f)
            || movedEnough (v.resonance, lastApplied.resonance, 0.01f)
            || movedEnough (v.drive, lastApplied.drive, 0.01f)
            || movedEnough (v.order, lastApplied.order, 0.01f))
        {
            lastApplied = v;
            first->setParameters (v.cutoff, v.resonance, v.drive, v.order);

            // In mono the second filter is skipped here and catches up through
            // applyFullyToChannels in finishBlock.
            if (right != nullptr)
                second->setParameters (v.cutoff, v.resonance, v.drive, v.order);

            parametersMoved = true;
        }

        left[i] = first->processSample (left[i]);

        if (right != nullptr)
            right[i] = second->processSample (right[i]);
    }
}

void CreativeFilter::silenceIfNotFinite (float* left, float* right, int numSamples)
{
    auto allFinite = [numSamples] (const float* samples)
    {
        if (samples == nullptr)
            return true;

        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                return false;

        return true;
    };

    if (allFinite (left) && allFinite (right))
        return;

    // A poisoned state would keep every later block silent too, so it is cleared with the block.
    juce::FloatVectorOperations::clear (left, numSamples);

    if (right != nullptr)
        juce::FloatVectorOperations::clear (right, numSamples);

    for (auto& topology : channelTopologies)
        topology->reset();

    // While a fade is running, the bad value may have come from the outgoing pair.
    for (auto& topology : outgoingTopologies)
        if (topology != nullptr)
            topology->reset();
}

void CreativeFilter::finishBlock (int numSamples)
{
    const bool modulated = cutoffModulation != nullptr || resonanceModulation != nullptr
                        || driveModulation != nullptr || orderModulation != nullptr;

    if (modulated)
    {
        // nextValue took the modulation instead of these ramps, so they are skipped by a block to
        // stay in time with the unmodulated ones.
        if (cutoffModulation != nullptr)    cutoff.skip (numSamples);
        if (resonanceModulation != nullptr) resonance.skip (numSamples);
        if (driveModulation != nullptr)     drive.skip (numSamples);
        if (orderModulation != nullptr)     order.skip (numSamples);

        // Modulation lasts for its block: the filters go back to the control values before the
        // next one.
        lastApplied = currentValues();
    }

    if (modulated || parametersMoved)
        applyFullyToChannels();

    parametersMoved = false;
    applyTargetsToDisplay();
    displayDirty = true;
    clearModulation();
}

//==============================================================================
void CreativeFilter::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // Decaying states would otherwise crawl through the subnormal range in every silent tail.
    juce::ScopedNoDenormals noDenormals;
    auto& block = context.getOutputBlock();
    const auto numChannels = (int) block.getNumChannels();
    const auto numSamples = (int) block.getNumSamples();

    if (numChannels == 0)
        return;

    if (numChannels == 1)
    {
        processMono (block.getChannelPointer (0), numSamples);
        return;
    }

    // exchange takes the request and clears it in one step, so a switch runs once per request. It
    // comes before the fade test so that the fade starts in this block.
    if (typeSwitchPending.exchange (false))
        switchTopology (pendingType);

    // Channels past the second stay as they came.
    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);

    if (crossfadeActive())
    {
        processCrossfade (left, right, numSamples);
        silenceIfNotFinite (left, right, numSamples);
        // The ramps stand still during a fade and no new parameters are applied, so control
        // changes wait until it ends; modulation for this block is dropped.
        clearModulation();
        return;
    }

    filterFrames (left, right, numSamples);
    silenceIfNotFinite (left, right, numSamples);
    finishBlock (numSamples);
}

void CreativeFilter::processMono (float* samples, int numSamples)
{
    // An empty block returns before the flag is read, so a waiting switch survives to the next
    // block.
    if (samples == nullptr || numSamples <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (typeSwitchPending.exchange (false))
        switchTopology (pendingType);

    if (crossfadeActive())
    {
        processCrossfade (samples, nullptr, numSamples);
        silenceIfNotFinite (samples, nullptr, numSamples);
        clearModulation();
        return;
    }

    filterFrames (samples, nullptr, numSamples);
    silenceIfNotFinite (samples, nullptr, numSamples);
    finishBlock (numSamples);
}
