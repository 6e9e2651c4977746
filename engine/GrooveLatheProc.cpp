#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"
#include "effects/EffectsHost.h"
#include "effects/PluginEffect.h"
#include "framework/InternalPluginThreads.h"

namespace
{
    constexpr int numPlayers = 6;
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
    addOwn ("Mag Threshold", -36.0f, -12.0f, -36.0f);
    addOwn ("Var Threshold", -48.0f, 0.0f, -12.0f);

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
    stopLoading();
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
    currentRate = rate;
    const int barLength = juce::jmax (1, shared->getSamplesPerBar());
    currentBarLength = barLength;

    snapshotBuffer.setSize (2, barLength);
    ringBuffer.setSize (2, barLength);
    snapshotBuffer.clear();
    ringBuffer.clear();
    writePosition = 0;

    for (auto* p : players)
        p->prepareToPlay (rate, block);

    {
        const juce::ScopedLock sl (framesLock);
        frames.ensureStorageAllocated (1000);
    }

    analysisFft.historyOn = true;
    analysisFft.prepareToPlay (rate, block);
    wideFft.prepareToPlay (rate, block);

    processingPlayHead.factor = juce::jmax (1, getOversamplingFactor());
    setAnalysisFftSize (barLength / 64);
    setFrameDivision (1.0f / 128.0f);

    thruBuffer.setSize (2, block);
    beatsBuffer.setSize (2, block);
    playerBuffer.setSize (2, block);
    liveMidi.reset (rate);
    localMidi.ensureSize (2048);
    patternMidi.ensureSize (2048);
    playerMidi.ensureSize (2048);

    cepstrumFft.prepareToPlay (rate, block);
    cepstrumFft.setFftSize (256, false);

    for (auto& eq : equalisers)
        eq->prepareToPlay (rate, block);

    matcher.prepare (rate, block);
}

void GrooveLatheProc::startAllocator()
{
    if (! allocator->isThreadRunning())
        allocator->startThread();
}

void GrooveLatheProc::restartAnalysis (float division)
{
    // Called under the callback lock: the audio thread sees the new grid only once it is whole.
    allocator->division = division;
    allocator->fftSize = (float) analysisFft.getFftSize();
    allocator->rebuild = true;
    startAllocator();
    audioCursor = 0;
    analysisCursor = 0;
    analysisFft.resetHistory();
}

void GrooveLatheProc::setFrameDivision (float division)
{
    const juce::ScopedLock sl (getCallbackLock());
    analysisFft.setHop ((float) juce::jmax (1, currentBarLength) * division);
    restartAnalysis (division);
}

void GrooveLatheProc::setAnalysisFftSize (int size)
{
    const juce::ScopedLock sl (getCallbackLock());
    analysisFft.setFftSize (nextPowerOfTwoAtLeast (size), false);
    const int n = analysisFft.getFftSize();
    wideFft.setFftSize (2 * n, false);
    restartAnalysis (analysisFft.getHop() / (float) juce::jmax (1, currentBarLength));

    // The Thru path runs n processing samples late; hosts count latency in their own samples.
    setLatencySamples (n / juce::jmax (1, getOversamplingFactor()));
}

int GrooveLatheProc::getNumFrames() const
{
    // Read by the audio thread, which must not wait for the analysis thread's hold on the frames.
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

int GrooveLatheProc::getAnalysisTarget() const
{
    const int count = getNumFrames();

    if (count == 0)
        return 0;

    const double phase = getBarPhase (shared->playHead.getPosition());
    const int target = ((int) (count * phase)) % count;
    const double hop = analysisFft.getHop();
    const int fftSize = analysisFft.getFftSize();

    for (int t = analysisCursor.load() % count; t != target; t = (t + 1) % count)
        if (! analysisFft.isRangeReady ((int) (t * hop), fftSize))
            return t;

    return target;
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
        // A new tempo or metre: a new bar length, the same number of frames in it.
        snapshotBuffer.setSize (2, barLength);
        snapshotBuffer.clear();
        ringBuffer.setSize (2, barLength);
        ringBuffer.clear();
        writePosition = 0;
        currentBarLength = barLength;
        const int frameCount = juce::jmax (1, getNumFrames());
        setFrameDivision (1.0f / (float) frameCount);
    }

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

    // Thru: the input delayed by the analysis latency.
    {
        const int latency = analysisFft.getFftSize();
        int start = writePosition - latency - n;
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

        if (getNumFrames() == 0)
            return;

        markFrames (phase);
    }
    else
    {
        audioCursor = 0;
        analysisCursor = 0;
        analysisFft.resetHistory();
        historyWasReset = true;
    }

    localMidi.clear();

    if (pattern.recMidi)
        liveMidi.removeNextBlockOfMessages (localMidi, n);
    else if (playing)
        playPattern (phase, n, ringLength);

    beatsBuffer.clear();

    if (playerBuffer.getNumSamples() != n)
        playerBuffer.setSize (2, n, false, false, true);

    for (auto* p : players)
    {
        // Every player hears the engine's input (it may record it), not the player before it.
        for (int ch = 0; ch < 2; ++ch)
            playerBuffer.copyFrom (ch, 0, buffer, juce::jmin (ch, buffer.getNumChannels() - 1), 0, n);

        // Each player sees the host's MIDI (for its learned controls) without changing it.
        playerMidi.clear();
        playerMidi.addEvents (midi, 0, n, 0);
        p->processBlock (playerBuffer, playerMidi);
        p->mixInto (beatsBuffer);
    }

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
        fx->processOwnerSlot (0, fxSlot0OnThru ? thruBuffer : beatsBuffer, midi);
        fx->processOwnerSlot (1, fxSlot1OnThru ? thruBuffer : beatsBuffer, midi);
    }

    thruNode.process (thruBuffer);
    beatsNode.process (beatsBuffer);

    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        buffer.addFrom (ch, 0, thruBuffer, ch, 0, n);
        buffer.addFrom (ch, 0, beatsBuffer, ch, 0, n);
    }

    midi.addEvents (localMidi, 0, n, 0);
}

void GrooveLatheProc::markFrames (double phase)
{
    // The analysis thread holds this lock while it analyses a frame; rather than wait for it, the
    // marks catch up at the next block.
    const juce::ScopedTryLock stl (framesLock);

    if (! stl.isLocked() || frames.isEmpty())
        return;

    const int count = frames.size();
    const int current = ((int) (count * phase)) % count;

    while (audioCursor != current)
    {
        if (auto* f = frames[audioCursor % count])
        {
            f->marked = true;
            f->hitFlag = false;
        }

        audioCursor = (audioCursor + 1) % count;
    }

    if (auto* f = frames[current])
    {
        f->marked = true;
        f->hitFlag = false;
    }
}

void GrooveLatheProc::playPattern (double phase, int numSamples, int barLength)
{
    const double t = (double) numSamples / (double) barLength;
    const double start = phase - t;

    patternMidi.clear();
    pattern.addEventsInRangeTo (patternMidi, (float) (start * 4.0), (float) juce::jmax (phase * 4.0, start * 4.0),
                                numSamples / (4.0 * t));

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
        if (rebuild.load())
            rebuildFrames();

        owner.analysisStep();
        wait (2);
    }
}

void GrooveLatheProc::LW_Allocator::rebuildFrames()
{
    rebuilding = true;

    {
        const juce::ScopedLock callback (owner.getCallbackLock());

        // Cleared under the lock that every grid change holds, so a change made while this
        // rebuild runs asks for another one instead of being lost.
        rebuild = false;
        owner.selectedSlot = nullptr;
        owner.sendChangeMessage();

        const int count = juce::jlimit (1, 1000, juce::roundToInt (1.0f / division.load()));
        const int size = (int) fftSize.load();

        {
            const juce::ScopedLock sl (owner.framesLock);
            owner.frames.ensureStorageAllocated (2 * count);

            for (int i = 0; i < count; ++i)
            {
                if (auto* f = owner.frames[i])
                    f->setSize (size, SpectralFrame::defaultNumBands);
                else
                    owner.frames.add (new SpectralFrame (size));
            }

            while (owner.frames.size() > count)
                owner.frames.removeLast();

            owner.numFrames = owner.frames.size();
        }

        owner.matcher.resizeFingerprints (size);
        owner.audioCursor = 0;
        owner.analysisCursor = 0;
        owner.analysisFft.resetHistory();
    }

    rebuilding = false;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new GrooveLatheProc();
    processor->setAsMasterProcessor (true);
    processor->registerHostParameters();
    return processor;
}
