#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"
#include "effects/EffectsHost.h"
#include "effects/PluginEffect.h"
#include "framework/InternalPluginThreads.h"

namespace
{
    constexpr int lowestPatternNote = 64;

    int nextPowerOfTwoAtLeast (int n)
    {
        return juce::nextPowerOfTwo (juce::jmax (1, n));
    }

    juce::Optional<juce::AudioPlayHead::PositionInfo> positionOf (juce::AudioPlayHead* playHead)
    {
        if (playHead == nullptr)
            return {};

        return playHead->getPosition();
    }
}

//==============================================================================
GrooveLatheProc::GrooveLatheProc()
    : InternalPlugin (BusesProperties()
                        .withInput ("In", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    // Processors built here keep this one as their creating parent.
    const auto previousParent = exchangeCreatingParent (this);

    allocator = std::make_unique<LW_Allocator> (*this);

    pattern.lowestNote = 60;
    pattern.setNumRows (72);
    pattern.lowestNote = lowestPatternNote;
    pattern.setNumRows (lowestPatternNote + numPlayers);
    pattern.recMidi = true;

    {
        const juce::ScopedLock sl (pattern.rowsLock);
        for (auto* row : pattern.rows)
            row->colour = 0xffff0000;
    }

    pluginUid = 47;

    for (int i = 0; i < 2; ++i)
        equalisers[i] = std::make_unique<MultiBandEQProcessor>();

    for (int i = 0; i < numPlayers; ++i)
    {
        auto* player = players.add (new SamplePlayer (i));
        player->addChangeListener (this);
    }

    restoreCreatingParent (previousParent);

    addParam (new MidiParam ("intPlugEnabled", intPlugEnabled.get()));

    auto* thru = addParam (new MidiParam ("Thru", &thruNode.volume));
    thru->setName ("Thruput", true);
    thru->saveMode = 1;

    auto* beats = addParam (new MidiParam ("Beats", &beatsNode.volume));
    beats->saveMode = 1;

    auto addOwn = [this] (const char* name, float lo, float hi, float defaultValue)
    {
        auto* p = addParam (new MidiParam (name, juce::NormalisableRange<float> (lo, hi)));
        p->setCurrentRange (lo, hi);
        p->setDefaultValue (defaultValue, false);
        p->setValueInUnits (defaultValue);
        p->saveMode = 1;
        return p;
    };

    addOwn ("Crossfade", -100.0f, 100.0f, 0.0f);
    addOwn ("Mag Threshold", -36.0f, -12.0f, defaultMagThreshold);
    addOwn ("Var Threshold", -48.0f, 0.0f, defaultVarThreshold);

    soundingSince.assign ((size_t) FingerprintMatcher::numSlots, 0);

    const char* thruNames[] = { "Thru Lo", "Thru Mid", "Thru Mid Hi", "Thru Hi" };
    const char* beatsNames[] = { "Beatsz Lo", "Beats Mid", "Beats Mid Hi", "Beats Hi" };

    for (int eq = 0; eq < 2; ++eq)
        for (int band = 0; band < 4; ++band)
            addParam (new MidiParam (eq == 0 ? thruNames[band] : beatsNames[band],
                                     equalisers[eq]->getParam (1 + band)));

    analysisFft.windowType = 1;

    registerHostParameters();
}

GrooveLatheProc::~GrooveLatheProc()
{
    // The threads that call into this processor stop before anything they use goes away: a
    // session load calls the engine's state hooks, and the analysis thread starts the players.
    stopWorkerThreads();
    allocator->stop (100);

    for (auto* p : players)
        p->removeChangeListener (this);

    players.clear();

    const juce::ScopedLock sl (framesLock);
    numFrames = 0;
    frames.clear();
}

//==============================================================================
double GrooveLatheProc::getBarPhase (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position)
{
    if (! position.hasValue())
        return 0.0;

    if (auto bpm = position->getBpm(); bpm.hasValue() && *bpm == 0.0)
        return 0.0;

    int numerator = 4;
    if (auto sig = position->getTimeSignature())
        numerator = sig->numerator;

    numerator = juce::jlimit (2, 20, numerator);
    const double ppq = position->getPpqPosition().orFallback (0.0);

    double phase = std::fmod (ppq, (double) numerator) / numerator;

    if (phase < 0.0)
        phase = 0.0;

    phase = juce::jmin (1.0, phase);
    return phase >= 1.0 ? 0.0 : phase;
}

std::pair<float, float> GrooveLatheProc::crossfadeGains (float u)
{
    auto gainFor = [] (float position)
    {
        const float db = std::pow (juce::jlimit (0.0f, 1.0f, position), 0.0439433f) * 100.0f - 100.0f + 6.0f;
        return db <= -100.0f ? 0.0f : juce::jlimit (0.0f, 1.0f, std::pow (10.0f, juce::jmin (db, 0.0f) / 20.0f));
    };

    return { gainFor (1.0f - u), gainFor (u) };
}

//==============================================================================
void GrooveLatheProc::prepare (double rate, int block)
{
    // The analysis thread stops while the grid, the history and the queues are made anew; it
    // never takes the callback lock this runs under, so this cannot wait for it.
    allocator->stop (2000);

    currentRate = rate;
    currentBlockSize = juce::jmax (1, block);
    const int barLength = juce::jmax (1, shared->getSamplesPerBar());
    currentBarLength = barLength;

    // Room for any bar up to four seconds, so the tempo the host plays at (which often arrives
    // with the first block) changes the bar's length without an allocation.
    const int room = juce::jmax (barLength, (int) (4.0 * rate));
    snapshotBuffer.setSize (2, room);
    ringBuffer.setSize (2, room);
    snapshotBuffer.setSize (2, barLength, false, true, true);
    ringBuffer.setSize (2, barLength, false, true, true);
    snapshotBuffer.clear();
    ringBuffer.clear();
    writePosition = 0;
    prepareDryDelay (room);

    for (auto* p : players)
        p->prepareToPlay (rate, block);

    analysisFft.historyOn = true;
    analysisFft.prepareToPlay (rate, block);
    wideFft.prepareToPlay (rate, block);

    processingPlayHead.factor = juce::jmax (1, getOversamplingFactor());

    analysisFft.setFftSize (fftSizeForBar (barLength, sizeDivision.load()), false);
    const int n = analysisFft.getFftSize();
    wideFft.setFftSize (2 * n, false);
    wantedFftSize = n;

    const int count = juce::jmax (1, numFrames.load());
    analysisFft.setHop ((float) barLength / (float) count);
    allocator->division = 1.0f / (float) count;
    allocator->fftSize = (float) n;

    cepstrumFft.prepareToPlay (rate, block);
    cepstrumFft.setFftSize (256, false);
    matcher.prepare (rate, block);

    // The grid is whole before the first block: the audio thread never waits for it.
    buildGrid (count, n);

    thruBuffer.setSize (2, block);
    beatsBuffer.setSize (2, block);
    playerBuffer.setSize (2, block);
    localMidi.ensureSize (2048);
    patternMidi.ensureSize (2048);
    playerMidi.ensureSize (2048);

    for (auto& eq : equalisers)
        eq->prepareToPlay (rate, block);

    thruNode.prepare (rate, block);
    beatsNode.prepare (rate, block);

    quietSamples.fill (0);
    sampleClock = 0;
    historyWrittenTo = 0;
    expectedHostTime = -1;
    gapBeforeNextFrame = true;
    numWaitingNotes = 0;
    liveMidi.clear();
    frameJobs.clear();
    framesHandedOver = 0;
    framesAnalysed = 0;
    audioCursor = 0;
    analysisCursor = 0;
    previousFrameValid = false;
    forgetRun();

    // The clock starts over: times kept from before it would keep new onsets inside the last
    // one's gap, and notes' ends after their starts, for as long as the processor ran before.
    lastOnset = std::numeric_limits<juce::int64>::min();
    recentHits.fill ({});
    nextRecentHit = 0;
    weakestSinceOnset = 0.0f;
    std::fill (soundingSince.begin(), soundingSince.end(), (juce::int64) 0);

    // A host reads the latency as soon as prepare returns, on whichever thread it prepared from.
    analysisLatency = latencyFor (wantedFftSize.load(), currentBarLength.load());
    tellHostLatency();

    // Its notes are due a block after their frames are whole: it must get the processor then.
    allocator->startThread (juce::Thread::Priority::high);
}

void GrooveLatheProc::buildGrid (int count, int size)
{
    if (count == frames.size() && size <= gridStorage)
    {
        // A tempo that re-sizes the window within the storage the frames hold: re-sized in place,
        // which allocates nothing (making a grid anew takes long enough on a busy machine to
        // hold the analysis up for a good part of a bar).
        const juce::ScopedLock sl (framesLock);

        for (auto* frame : frames)
        {
            // As a new frame reads: nothing analysed yet.
            frame->setSize (size, SpectralFrame::defaultNumBands);
            std::fill (frame->melBands.begin(), frame->melBands.end(), 0.0f);
            std::fill (frame->melChange.begin(), frame->melChange.end(), 0.0f);
            frame->melStats = {};
            frame->melChangeStats = {};
        }
    }
    else
    {
        // Built aside and swapped in, so nobody who reads the frames under their lock waits for
        // the allocation; the old frames are freed after the lock is let go.
        juce::OwnedArray<SpectralFrame> grid;
        grid.ensureStorageAllocated (1000);

        for (int i = 0; i < count; ++i)
            grid.add (new SpectralFrame (size));

        {
            const juce::ScopedLock sl (framesLock);
            frames.swapWith (grid);
        }

        grid.clear();
        gridStorage = size;
    }

    // The learned sounds keep their own frames (and the audio the session stores of them): a
    // tempo that re-sizes the window must not wipe them. A sound learned later brings the size of
    // the frame it is learned from.
    melBank.build (size, currentRate, SpectralFrame::defaultNumBands);
    onsetWork.assign ((size_t) (4 * size), 0.0f);
    onsetLocator.prepare (currentRate, 4 * size);
    levelMeter.prepare (currentRate);
    levelWork.assign ((size_t) levelMeter.getNeededLength(), 0.0f);
    cepstrumScratchA.assign (4 * (size_t) SpectralFrame::defaultNumBands, 0.0f);
    cepstrumScratchB.assign (2 * (size_t) SpectralFrame::defaultNumBands, 0.0f);
    previousFrameValid = false;
    candidate = {};
    consecutiveHits = 0;

    selectedSlot = nullptr;
    sendChangeMessage();
}

int GrooveLatheProc::latencyFor (int fftSize, int barLength) const noexcept
{
    const int factor = juce::jmax (1, getOversamplingFactor());
    const int count = juce::jmax (1, numFrames.load());
    const int hop = (int) std::ceil ((double) juce::jmax (1, barLength) / count);

    // A hit's note leaves once its window is whole, the next frame has shown its peak, and the
    // analysis thread has had a block to hand it back; 2 ms more cover the thread waking up.
    int latency = fftSize + hop + currentBlockSize + (int) std::ceil (0.002 * currentRate);
    return (latency + factor - 1) / factor * factor;
}

int GrooveLatheProc::thruDelay (int numSamples) const noexcept
{
    return juce::jmin (analysisLatency.load(), ringBuffer.getNumSamples() - numSamples);
}

void GrooveLatheProc::updateLatency()
{
    analysisLatency = latencyFor (wantedFftSize.load(), currentBarLength.load());

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        tellHostLatency();
    else
        latencyAnnouncer.triggerAsyncUpdate();
}

void GrooveLatheProc::tellHostLatency()
{
    setLatencySamples (analysisLatency.load() / juce::jmax (1, getOversamplingFactor()));
}

void GrooveLatheProc::LatencyAnnouncer::handleAsyncUpdate()
{
    owner.tellHostLatency();
}

void GrooveLatheProc::followBar (int barLength) noexcept
{
    const int n = fftSizeForBar (barLength, sizeDivision.load());
    bool changed = false;

    if (n != wantedFftSize.load())
    {
        wantedFftSize = n;
        changed = true;
    }

    // The Thru path and the notes take the new delay from this block on; the host hears of it
    // from the message thread, which the analysis thread asks.
    if (const int latency = latencyFor (n, barLength); latency != analysisLatency.load())
    {
        analysisLatency = latency;
        latencyToAnnounce = true;
        changed = true;
    }

    if (changed)
        allocator->notify();
}

void GrooveLatheProc::applyAnalysisFftSize (int n)
{
    analysisFft.setFftSize (n, false);
    wideFft.setFftSize (2 * analysisFft.getFftSize(), false);
    allocator->fftSize = (float) analysisFft.getFftSize();
}

int GrooveLatheProc::fftSizeForBar (int barLength, int windowsPerBar) noexcept
{
    // Within what the analyser can transform.
    return juce::jlimit (2, 1 << 17, nextPowerOfTwoAtLeast (juce::jmax (1, barLength) / juce::jmax (1, windowsPerBar)));
}

int GrooveLatheProc::sizeDivisionFor (int barLength, int size) noexcept
{
    int division = 1;

    while (division < (1 << 16) && fftSizeForBar (barLength, division) > size)
        division *= 2;

    return division;
}

void GrooveLatheProc::setFrameDivision (float division)
{
    const int count = juce::jlimit (1, 1000, juce::roundToInt (1.0f / juce::jmax (1.0e-6f, division)));
    numFrames = count;
    allocator->division = 1.0f / (float) count;
    analysisFft.setHop ((float) juce::jmax (1, currentBarLength.load()) / (float) count);
    updateLatency();
    allocator->notify();
}

void GrooveLatheProc::setAnalysisSizeDivision (int windowsPerBar)
{
    sizeDivision = juce::jlimit (1, 1 << 16, windowsPerBar);

    // Made here at once for the bar as it is, so the editor shows it; the audio thread asks for
    // the same size from its next block on.
    const int n = fftSizeForBar (currentBarLength.load(), sizeDivision.load());
    wantedFftSize = n;
    applyAnalysisFftSize (n);
    updateLatency();
    allocator->notify();
}

void GrooveLatheProc::setAnalysisFftSize (int size)
{
    setAnalysisSizeDivision (sizeDivisionFor (currentBarLength.load(), nextPowerOfTwoAtLeast (size)));
}

bool GrooveLatheProc::isRebuildPending() const noexcept
{
    const int wanted = wantedFftSize.load();
    const juce::ScopedLock sl (framesLock);
    return frames.size() != numFrames.load()
        || (wanted > 0 && analysisFft.getFftSize() != wanted)
        || (frames.size() > 0 && frames.getUnchecked (0)->getFftSize() != analysisFft.getFftSize());
}

int GrooveLatheProc::getNumFrames() const
{
    return numFrames.load();
}

void GrooveLatheProc::selectFingerprintSlot (int index)
{
    selectedSlot = index < 0 ? nullptr : matcher.getSlot (index);
    sendChangeMessage();
}

void GrooveLatheProc::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead == nullptr || newPlayHead == getPlayHead())
        return;

    InternalPlugin::setPlayHead (newPlayHead);
    processingPlayHead.source = newPlayHead;

    // The internal processors run at the processing rate: they see the transport in its samples.
    analysisFft.setPlayHead (&processingPlayHead);

    for (auto& eq : equalisers)
        eq->setPlayHead (&processingPlayHead);

    for (auto* p : players)
        p->setPlayHead (&processingPlayHead);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> GrooveLatheProc::ProcessingPlayHead::getPosition() const
{
    auto* s = source.load();

    if (s == nullptr)
        return {};

    auto position = s->getPosition();

    if (position.hasValue())
        if (auto t = position->getTimeInSamples())
            position->setTimeInSamples (*t * factor.load());

    return position;
}

void GrooveLatheProc::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);
}

//==============================================================================
void GrooveLatheProc::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const auto position = positionOf (getPlayHead());
    const bool playing = position.hasValue() && position->getIsPlaying();

    if (thruBuffer.getNumSamples() != n)
    {
        thruBuffer.setSize (2, n, false, false, true);
        beatsBuffer.setSize (2, n, false, false, true);
    }

    const double phase = getBarPhase (position);
    const int barLength = juce::jmax (1, shared->getSamplesPerBar());

    if (barLength != ringBuffer.getNumSamples())
    {
        // A new tempo or metre: a new bar length, the same number of frames in it. Within the
        // room prepare made this allocates nothing.
        snapshotBuffer.setSize (2, barLength, false, true, true);
        snapshotBuffer.clear();
        ringBuffer.setSize (2, barLength, false, true, true);
        ringBuffer.clear();
        writePosition = 0;
        currentBarLength = barLength;
        analysisFft.setHop ((float) barLength / (float) juce::jmax (1, numFrames.load()));
        expectedHostTime = -1;
    }

    followBar (barLength);

    // The one-bar ring of the input.
    const int ringLength = ringBuffer.getNumSamples();
    const int inChannels = juce::jmin (2, buffer.getNumChannels());

    for (int ch = 0; ch < inChannels; ++ch)
    {
        const int first = juce::jmin (n, ringLength - writePosition);
        ringBuffer.copyFrom (ch, writePosition, buffer, ch, 0, first);
        if (first < n)
            ringBuffer.copyFrom (ch, 0, buffer, ch, first, n - first);
    }

    writePosition = (writePosition + n) % ringLength;

    // Each completed half of the ring goes to the snapshot the editor reads.
    const int half = ringLength / 2;
    if (half > 0 && writePosition % half < n)
    {
        const int start = writePosition < n ? half : 0;
        for (int ch = 0; ch < 2; ++ch)
            snapshotBuffer.copyFrom (ch, start, ringBuffer, ch, start, juce::jmin (half, ringLength - start));
    }

    // Thru: the input delayed by the latency the processor reports, which the notes keep too.
    {
        int start = writePosition - thruDelay (n) - n;
        while (start < 0)
            start += ringLength;

        const int channels = juce::jmin (thruBuffer.getNumChannels(), ringBuffer.getNumChannels());
        for (int ch = 0; ch < channels; ++ch)
        {
            const int first = juce::jmin (n, ringLength - start);
            thruBuffer.copyFrom (ch, 0, ringBuffer, ch, start, first);
            if (first < n)
                thruBuffer.copyFrom (ch, first, ringBuffer, ch, 0, n - first);
        }
    }

    if (playing)
    {
        emptyMidi.clear();
        analysisFft.processBlock (buffer, emptyMidi);
        historyWrittenTo = sampleClock + n;

        const auto hostTime = position->getTimeInSamples().orFallback (expectedHostTime >= 0 ? expectedHostTime / processingPlayHead.factor.load() : 0)
                                * processingPlayHead.factor.load();
        handOverFrames (hostTime, n, barLength);
    }
    else
    {
        // Whatever comes next is a new stretch of input: no frame may reach across the pause.
        expectedHostTime = -1;
        historyWasReset = true;
    }

    // An offline render waits for the analysis, so it gives the notes a real-time run gives.
    if (isNonRealtime())
        waitForAnalysis();

    localMidi.clear();
    playLiveNotes (n);

    if (! pattern.recMidi && playing)
        playPattern (phase, n, ringLength);

    beatsBuffer.clear();

    if (playerBuffer.getNumSamples() != n)
        playerBuffer.setSize (2, n, false, false, true);

    // A player silent for a second that is at rest would only add silence and keep its state:
    // it is left out. Host MIDI may reach its learned controls, and the engine's modulators may
    // move its parameters, so then every player runs.
    const bool playersMayRest = letPlayersRest.load() && midi.isEmpty() && ! hasActiveModulators();
    const int restAfter = (int) currentRate;
    int resting = 0;

    for (int i = 0; i < players.size(); ++i)
    {
        auto* p = players.getUnchecked (i);
        auto& quiet = quietSamples[(size_t) i];

        if (playersMayRest && quiet >= restAfter && p->isAtRest())
        {
            ++resting;
            continue;
        }

        // Every player hears the engine's input (it may record it), not the player before it.
        for (int ch = 0; ch < 2; ++ch)
            playerBuffer.copyFrom (ch, 0, buffer, juce::jmin (ch, buffer.getNumChannels() - 1), 0, n);

        // Each player sees the host's MIDI (for its learned controls) without changing it.
        playerMidi.clear();
        playerMidi.addEvents (midi, 0, n, 0);
        p->processBlock (playerBuffer, playerMidi);
        p->mixInto (beatsBuffer);

        quiet = p->getOutputPeak() <= SamplePlayer::restLevel ? juce::jmin (quiet + n, restAfter) : 0;
    }

    numRestingPlayers = resting;

    if (! playing)
        thruBuffer.clear();

    buffer.clear();

    const auto gains = crossfadeGains (getParam (crossfadeParam)->getNormalisedValue());
    thruBuffer.applyGainRamp (0, n, lastThruGain, gains.first);
    beatsBuffer.applyGainRamp (0, n, lastBeatsGain, gains.second);
    lastThruGain = gains.first;
    lastBeatsGain = gains.second;

    equalisers[0]->processBlock (thruBuffer, midi);
    equalisers[1]->processBlock (beatsBuffer, midi);

    if (auto* fx = getEffectsHost())
    {
        fx->processOwnerSlot (0, firstEffectOnThru.load() ? thruBuffer : beatsBuffer, midi);
        fx->processOwnerSlot (1, secondEffectOnThru.load() ? thruBuffer : beatsBuffer, midi);
    }

    thruNode.process (thruBuffer);
    beatsNode.process (beatsBuffer);

    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        buffer.addFrom (ch, 0, thruBuffer, ch, 0, n);
        buffer.addFrom (ch, 0, beatsBuffer, ch, 0, n);
    }

    midi.addEvents (localMidi, 0, n, 0);
    sampleClock += n;
}

void GrooveLatheProc::handOverFrames (juce::int64 hostTime, int numSamples, int barLength)
{
    const int count = juce::jmax (1, numFrames.load());
    const int size = juce::jmax (1, wantedFftSize.load());
    const double hop = (double) barLength / (double) count;
    auto frameStart = [&] (juce::int64 bar, int index) { return bar * barLength + (juce::int64) (index * hop); };

    if (hostTime != expectedHostTime || nextFrameIndex >= count)
    {
        // The input is heard from here on: the first frame to hand over starts here or later.
        heardFrom = hostTime;
        gapBeforeNextFrame = true;
        nextFrameBar = hostTime >= 0 ? hostTime / barLength : (hostTime - barLength + 1) / barLength;
        nextFrameIndex = juce::jlimit (0, count, (int) std::floor ((double) (hostTime - nextFrameBar * barLength) / hop));

        while (nextFrameIndex < count && frameStart (nextFrameBar, nextFrameIndex) < heardFrom)
            ++nextFrameIndex;

        if (nextFrameIndex >= count)
        {
            nextFrameIndex = 0;
            ++nextFrameBar;
        }
    }

    expectedHostTime = hostTime + numSamples;
    const auto blockEnd = hostTime + numSamples;
    bool handedOver = false;

    for (;;)
    {
        const auto start = frameStart (nextFrameBar, nextFrameIndex);

        if (start + size > blockEnd)
            break;

        FrameJob job;
        job.frame = nextFrameIndex;
        job.numFrames = count;
        job.fftSize = size;
        job.barLength = barLength;
        job.hop = (float) hop;
        job.start = sampleClock + (start - hostTime);
        job.afterGap = gapBeforeNextFrame;
        job.handedOverBy = sampleClock + numSamples;

        // A full queue means the analysis is a bar behind: the frame is left out, and the one
        // after it starts a new chain.
        const bool queued = frameJobs.push (job);
        framesHandedOver += queued ? 1 : 0;
        handedOver = handedOver || queued;
        gapBeforeNextFrame = ! queued;
        audioCursor = nextFrameIndex;

        if (++nextFrameIndex >= count)
        {
            nextFrameIndex = 0;
            ++nextFrameBar;
        }
    }

    if (handedOver)
        allocator->notify();
}

void GrooveLatheProc::waitForAnalysis()
{
    // Bounded, so a stalled analysis can never hang a render.
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;

    while (framesAnalysed.load() < framesHandedOver.load() && allocator->isThreadRunning())
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            break;

        frameAnalysed.wait ((int) juce::jmin<juce::uint32> (50, deadline - now));
    }
}

void GrooveLatheProc::playLiveNotes (int numSamples)
{
    TimedNote note;

    while (numWaitingNotes < (int) waitingNotes.size() && liveMidi.pop (note))
        waitingNotes[(size_t) numWaitingNotes++] = note;

    const auto blockEnd = sampleClock + numSamples;

    // Played in order of time, then slot, whatever order the analysis handed them over in: notes
    // that fall on the same sample then leave in the same order offline as in real time.
    std::sort (waitingNotes.begin(), waitingNotes.begin() + numWaitingNotes,
               [] (const TimedNote& a, const TimedNote& b) { return a.due != b.due ? a.due < b.due : a.slot < b.slot; });

    // Ends before starts: a note that ends where the next begins must not cut the new one.
    for (const bool starts : { false, true })
    {
        for (int i = 0; i < numWaitingNotes; ++i)
        {
            auto& w = waitingNotes[(size_t) i];

            if (w.slot < 0 || w.due >= blockEnd || (w.velocity > 0.0f) != starts)
                continue;

            if (w.due < sampleClock)
                ++notesPlayedLate;

            const int offset = (int) juce::jlimit<juce::int64> (0, numSamples - 1, w.due - sampleClock);
            const int noteNumber = lowestPatternNote + w.slot;
            auto* player = players[w.slot];

            if (starts)
            {
                localMidi.addEvent (juce::MidiMessage::noteOn (1, noteNumber, w.velocity), offset);

                if (player != nullptr)
                    player->trigger (0, w.velocity, false, offset);

                if (auto* slot = matcher.getSlot (w.slot))
                    slot->triggered = true;
            }
            else
            {
                localMidi.addEvent (juce::MidiMessage::noteOff (1, noteNumber), offset);

                if (player != nullptr)
                    player->stopFromNoteOff (offset);
            }

            w.slot = -1;
        }
    }

    const auto played = std::remove_if (waitingNotes.begin(), waitingNotes.begin() + numWaitingNotes,
                                        [] (const TimedNote& w) { return w.slot < 0; });
    numWaitingNotes = (int) (played - waitingNotes.begin());
}

void GrooveLatheProc::playPattern (double phase, int numSamples, int barLength)
{
    // The output runs the reported latency behind the input; the pattern plays in step with it.
    const double t = (double) numSamples / (double) barLength;
    double start = phase - (double) analysisLatency.load() / (double) barLength;
    start -= std::floor (start);

    const double samplesPerBeat = barLength / 4.0;
    patternMidi.clear();
    pattern.addEventsInRangeTo (patternMidi, (float) (start * 4.0), (float) (juce::jmin (1.0, start + t) * 4.0), samplesPerBeat);

    if (start + t > 1.0)
    {
        // The block reaches into the next bar: its start follows on at the block's remaining samples.
        emptyMidi.clear();
        pattern.addEventsInRangeTo (emptyMidi, 0.0f, (float) ((start + t - 1.0) * 4.0), samplesPerBeat);
        patternMidi.addEvents (emptyMidi, 0, -1, (int) std::round ((1.0 - start) * barLength));
    }

    for (const auto event : patternMidi)
    {
        const auto m = event.getMessage();
        const int slotIndex = m.getNoteNumber() - lowestPatternNote;
        auto* slot = matcher.getSlot (slotIndex);

        if (slot == nullptr || ! slot->enabled)
            continue;

        const int offset = juce::jlimit (0, numSamples - 1, event.samplePosition);
        localMidi.addEvent (m, offset);

        if (auto* player = players[slotIndex])
        {
            if (m.isNoteOn())
            {
                player->trigger (0, m.getFloatVelocity(), false, offset);
                slot->triggered = true;
            }
            else if (m.isNoteOff())
            {
                player->stopFromNoteOff (offset);
            }
        }
    }
}

//==============================================================================
GrooveLatheProc::LW_Allocator::LW_Allocator (GrooveLatheProc& ownerToUse)
    : juce::Thread ("LW Allocator"), owner (ownerToUse)
{
}

GrooveLatheProc::LW_Allocator::~LW_Allocator()
{
    stop (100);
}

void GrooveLatheProc::LW_Allocator::stop (int timeoutMs)
{
    stopThreadSafely (*this, timeoutMs);
}

void GrooveLatheProc::LW_Allocator::run()
{
    while (! threadShouldExit())
    {
        if (owner.latencyToAnnounce.exchange (false))
            owner.latencyAnnouncer.triggerAsyncUpdate();

        // A window or grid asked for while the transport stands is made now, not when frames
        // next come.
        if (const int n = owner.wantedFftSize.load(); n > 0 && n != owner.analysisFft.getFftSize())
            owner.applyAnalysisFftSize (n);

        {
            FrameJob wanted;
            wanted.numFrames = juce::jmax (1, owner.numFrames.load());
            wanted.fftSize = owner.analysisFft.getFftSize();
            owner.rebuildGridIfNeeded (wanted);
        }

        owner.completeFingerprints();

        bool worked = false;
        FrameJob job;

        while (! threadShouldExit() && owner.frameJobs.pop (job))
        {
            owner.analyseJob (job);
            owner.publishForViews (job);
            ++owner.framesAnalysed;
            owner.frameAnalysed.signal();
            worked = true;
        }

        // The audio thread wakes this thread when it hands frames over; the time-out only lets
        // stored fingerprints be completed while the transport stands.
        if (! worked)
            wait (100);
    }
}

//==============================================================================
// The views' side of the engine.

int GrooveLatheProc::HitView::stepOf (float phase) noexcept
{
    if (! (phase >= 0.0f && phase < 1.0f))
        return -1;

    return juce::jlimit (0, FingerprintMatcher::numSteps - 1, (int) (phase * (float) FingerprintMatcher::numSteps));
}

juce::Array<int> GrooveLatheProc::HitView::slotsHitAtPhase (float phase) const
{
    juce::Array<int> result;
    const auto step = stepOf (phase);

    if (step >= 0)
        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
            if (slots[(size_t) i][(size_t) step] != 0)
                result.add (i);

    return result;
}

bool GrooveLatheProc::HitView::isHistoryMarkedAt (float phase) const noexcept
{
    const auto step = stepOf (phase);
    return step >= 0 && history[(size_t) step] != 0;
}

void GrooveLatheProc::publishForViews (const FrameJob& job)
{
    // The analysis thread is the only writer of the hit records: read here, they need no lock.
    HitView view;

    for (int step = 0; step < FingerprintMatcher::numSteps; ++step)
        view.history[(size_t) step] = matcher.getHitHistoryEntry (step);

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
    {
        if (auto* slot = matcher.getSlot (i))
        {
            const auto numRecords = juce::jmin ((int) slot->hits.size(), FingerprintMatcher::numSteps);

            for (int step = 0; step < numRecords; ++step)
                view.slots[(size_t) i][(size_t) step] = slot->hits[(size_t) step].hitFlag;
        }
    }

    analysisHop = job.hop;
    analysisRate = currentRate;

    const juce::ScopedLock sl (framesLock);
    publishedHits = view;
}

GrooveLatheProc::HitView GrooveLatheProc::getHitView() const
{
    const juce::ScopedLock sl (framesLock);
    return publishedHits;
}

bool GrooveLatheProc::readSlot (int index, SlotView& out)
{
    auto* slot = matcher.getSlot (index);

    if (slot == nullptr)
        return false;

    const juce::ScopedLock wl (matcher.workLock);

    out.name = slot->name;
    out.scanLo = slot->scanLo;
    out.scanHi = slot->scanHi;
    out.magnitudeThreshold = slot->magnitudeThreshold;
    out.varianceThreshold = slot->varianceThreshold;
    out.fingerprintDeviation = slot->fingerprint.cepstrum0Stats.stdDev;
    out.cepstrum.assign (slot->windowed.cepstrum0.begin(), slot->windowed.cepstrum0.end());
    out.cepstrumNorm = slot->windowed.cepstrum0Stats.norm;
    out.cepstrumDeviation = slot->windowed.cepstrum0Stats.stdDev;
    out.melChange.assign (slot->fingerprint.melChange.begin(), slot->fingerprint.melChange.end());
    return true;
}

bool GrooveLatheProc::copyFrame (int index, SpectralFrame& out) const
{
    // A frame of another shape is sized for outside the lock, so the analysis thread never waits
    // for an allocation; a rebuild in between only means another try.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        int size = 0, bands = 0;

        {
            const juce::ScopedLock sl (framesLock);
            auto* frame = frames[index];

            if (frame == nullptr)
                return false;

            if (frame->getFftSize() == out.getFftSize() && frame->getNumBands() == out.getNumBands())
            {
                // A copy counts as filled; a frame not analysed yet must still read as one.
                out.copyFrom (*frame);
                out.fresh = frame->fresh;
                return true;
            }

            size = frame->getFftSize();
            bands = frame->getNumBands();
        }

        out.setSize (size, bands);
    }

    return false;
}

bool GrooveLatheProc::copySlotFingerprint (int slotIndex, SpectralFrame& out)
{
    auto* slot = matcher.getSlot (slotIndex);

    if (slot == nullptr)
        return false;

    const juce::ScopedLock wl (matcher.workLock);
    const auto& fp = slot->fingerprint;

    if (fp.getFftSize() != out.getFftSize() || fp.getNumBands() != out.getNumBands())
        out.setSize (fp.getFftSize(), fp.getNumBands());

    out.copyFrom (fp);
    return true;
}

void GrooveLatheProc::learnSlotFromFrameIndex (int slotIndex, int frameIndex)
{
    if (matcher.getSlot (slotIndex) == nullptr)
        return;

    SpectralFrame frame (0);

    if (! copyFrame (frameIndex, frame) || frame.fresh)
        return;

    matcher.learnSlotFromFrame (slotIndex, &frame);
}

void GrooveLatheProc::clearSlot (int slotIndex)
{
    if (auto* slot = matcher.getSlot (slotIndex))
    {
        const juce::ScopedLock wl (matcher.workLock);
        slot->clear();
    }
}

void GrooveLatheProc::setSlotScanRange (int slotIndex, float lo, float hi)
{
    if (auto* slot = matcher.getSlot (slotIndex))
    {
        lo = juce::jlimit (0.0f, 1.0f, lo);
        hi = juce::jlimit (lo, 1.0f, hi);

        const juce::ScopedLock wl (matcher.workLock);
        slot->scanLo = lo;
        slot->scanHi = hi;
    }
}

void GrooveLatheProc::centreSlotOnScanRange (int slotIndex)
{
    if (auto* slot = matcher.getSlot (slotIndex))
    {
        const juce::ScopedLock wl (matcher.workLock);
        auto& stats = slot->fingerprint.melChangeStats;
        const auto bands = (float) SpectralFrame::defaultNumBands;
        stats.powerCentroid = (slot->scanLo + slot->scanHi) * 0.5f * bands;
        stats.powerSpread = (slot->scanHi - slot->scanLo) * bands;
    }
}

void GrooveLatheProc::setSlotThreshold (int slotIndex, bool variance, float thresholdDb)
{
    if (auto* slot = matcher.getSlot (slotIndex))
    {
        const juce::ScopedLock wl (matcher.workLock);
        (variance ? slot->varianceThreshold : slot->magnitudeThreshold) = thresholdDb;
    }
}

int GrooveLatheProc::getSelectedSlotIndex()
{
    if (auto* selected = selectedSlot.load())
        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
            if (matcher.getSlot (i) == selected)
                return i;

    return -1;
}

void GrooveLatheProc::setAnalysisWindow (int type)
{
    analysisFft.windowType = type == 1 ? 1 : 0;
    analysisFft.updateWindow();
}

double GrooveLatheProc::snapToRecordGrid (double barPosition) noexcept
{
    const auto snap = (double) recordSnap.load();

    if (! (snap > 0.0))
        return barPosition;

    return std::floor (barPosition / snap) * snap;
}

//==============================================================================
void GrooveLatheProc::offerOwnEffects (MySharedData& shared)
{
    shared.addNativeEffect ([] { return std::make_unique<MultiBandEQProcessor>(); });
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new GrooveLatheProc();
    processor->setAsMasterProcessor (true);
    processor->registerHostParameters();

    if (const auto shared = MySharedData::getInstance())
        GrooveLatheProc::offerOwnEffects (*shared);

    return processor;
}
