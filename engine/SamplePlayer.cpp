/*
 * Plays one audio clip as a voice that can be launched, looped, sliced, recorded over and stacked.
 * Launch, play and cue changes land in timed event lists; process turns them into starts and stops
 * in an inbox, drains that into pending, and render passes them through the envelope and the
 * renderer into renderBuffer. processBlock keeps a copy of the block's input, which recording
 * reads, and of its output, which mixInto reads. Work that belongs to the message thread is left
 * as an atomic flag plus an async update, and handleAsyncUpdate carries it out. prepare must come
 * before the first block, since it sizes the buffers used there.
 */
#include "engine/SamplePlayer.h"
#include "engine/LoopRecordHelper.h"
#include "content/LibraryManager.h"
#include "framework/MySharedData.h"
#include "engine/SamplePlayerMidiAdaptor.h"
#include "effects/SamplePlayerEffectsHost.h"
#include "ui/StyleSheet.h"

namespace
{
    // The static is built on first use. The reference is weak, so it reads as null once the player
    // it names is gone.
    juce::WeakReference<SamplePlayer>& selectedPlayer()
    {
        static juce::WeakReference<SamplePlayer> selected;
        return selected;
    }

    // Guards the weak reference itself: assigning one swaps a counted pointer, which is not
    // atomic, and handleLaunchEvents may do so in a block while another thread calls getSelected.
    juce::SpinLock selectedLock;

    void setSelected (SamplePlayer* p)
    {
        const juce::SpinLock::ScopedLockType sl (selectedLock);
        selectedPlayer() = p;
    }
}

// Looks for an existing MessageManager without making one. With none, the answer is false, so
// callers such as resetPlayback take the deferred route.
bool SamplePlayer::onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

//==============================================================================
void SamplePlayer::EventList::add (float value, double position)
{
    // Writers wait for this lock while takeAll only tries it, so an insertion in progress does not
    // hold up a block.
    const juce::SpinLock::ScopedLockType sl (lock);

    // Only the newest event can count as a repeat: the same value at the same position straight
    // after itself is dropped. A press, a release and a press at one position stay three events.
    for (int i = 0; i < count; ++i)
        if (events[(size_t) i].position == position && i == count - 1 && events[(size_t) i].value == value)
            return;

    // A full list drops the new event and keeps the older ones, so adding never allocates.
    if (count == capacity)
        return;

    // Kept in position order; equal positions keep their arrival order (a press and its release).
    int at = count;
    // Inserts from the back: with 10, 40 and 90 held, a new 50 moves 90 up one place and lands at
    // index 2. The strict comparison is what leaves equal positions in order of arrival.
    while (at > 0 && events[(size_t) at - 1].position > position)
    {
        events[(size_t) at] = events[(size_t) at - 1];
        --at;
    }

    events[(size_t) at] = { value, position };
    ++count;
}

int SamplePlayer::EventList::takeAll (Event* dest)
{
    // When a writer holds the lock nothing is taken, and the events stay for the next call: a
    // block late, but without a wait. dest must have room for capacity events.
    const juce::GenericScopedTryLock<juce::SpinLock> stl (lock);

    if (! stl.isLocked())
        return 0;

    const int n = count;
    std::copy (events.begin(), events.begin() + n, dest);
    count = 0;
    return n;
}

bool SamplePlayer::EventList::isEmpty()
{
    // A list whose lock is taken counts as not empty, because a writer may be adding to it.
    // isAtRest relies on this, so as not to report rest while an event is on its way.
    const juce::GenericScopedTryLock<juce::SpinLock> stl (lock);
    return stl.isLocked() && count == 0;
}

//==============================================================================
SamplePlayer::SamplePlayer (int indexInOwner)
    : InternalPlugin (BusesProperties()
                        .withInput ("In", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      index (indexInOwner)
{
    isSamplePlayer = true;
    loadsDefaultPreset = false;

    intPlugEnabled->setName ("enabled");
    intPlugEnabled->setNormalisedValue (1.0f, false);

    // Cues are fractions of the clip's length, an eighth apart to begin with: index 2 is at 0.25,
    // which is sample 24000 of a 96000-sample clip.
    for (int i = 0; i < CueControl::numCues; ++i)
        cues.setCue (i, (float) i * 0.125f);

    cues.onCueHit = [this] (int cueIndex)
    {
        if (isClipReady())
            trigger ((int) (cues.getCue (cueIndex) * (float) getClipLength()), 1.0f, true);
    };

    clip = std::make_unique<AudioClip>();
    envelope = new ADSRMod();
    envelope->setSampleRate (44100);
    envelopeState = envelope->getCurrentState();
    outNode.mute.setNormalisedValue (0.0f, false);

    loopPoints.add (new MidiParam ("In", juce::NormalisableRange<float> (0.0f, 1.0f)));
    loopPoints.add (new MidiParam ("Out", juce::NormalisableRange<float> (0.0f, 1.0f)));
    loopPoints[1]->setNormalisedValue (1.0f, false);

    // createParameters wraps the envelope's stage controls, so the envelope has to be made before
    // this call.
    createParameters();
    registerHostParameters();

    midiAdaptor = std::make_unique<SamplePlayerMidiAdaptor> (*this);
    recordHelper = std::make_unique<LoopRecordHelper> (*this);

    effects = std::make_unique<SamplePlayerEffectsHost> (this);
    effects->setName ("Sampler" + juce::String (index));
    effects->setDisplayText ("Sampler " + juce::String (index + 1));
    effects->addChangeListener (this);

    clip->addChangeListener (this);
    recordHelper->addChangeListener (this);
    listenToLibraryAdaptor();

    // A launch on the audio thread makes this the selected player through a weak reference;
    // the reference's shared part is made now, so that first selection does not allocate.
    masterReference.getSharedPointer (this);
}

SamplePlayer::~SamplePlayer()
{
    // The player's pages reach into its clip, cues, envelope and strip: they close while those
    // are whole.
    closePanels();
    clipRecheck.stopTimer();

    // A session load on the player's own thread calls its state hooks, and the connection
    // thread's replies reach its own download handler: they end first.
    stopWorkerThreads();
    // From here on getSelected can no longer hand out this player, while its members are still
    // whole.
    masterReference.clear();
    clip->removeChangeListener (this);
    recordHelper->removeChangeListener (this);
    effects->removeChangeListener (this);
    stopListeningToLibraryAdaptor();
    // A pending handleAsyncUpdate would reach into the clip and the helpers released below.
    cancelPendingUpdate();

    // A request for a preview's audio uses the player's web client: it ends first.
    clipFetch.reset();

    // Its actions reach into the clip and the parameters: it goes before either.
    midiAdaptor.reset();
    recordHelper.reset();
    clip.reset();
}

void SamplePlayer::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    // The play head is compared before and after the base call, so what counts is the one the base
    // ended up holding.
    auto* before = getPlayHead();
    InternalPlugin::setPlayHead (newPlayHead);

    // Passed on only when it changes: the chain locks each slot to hand it over.
    if (effects != nullptr && getPlayHead() != before)
        effects->setPlayHead (getPlayHead());
}

void SamplePlayer::createParameters()
{
    // The order of the adds matters: other methods reach these parameters by index, and the
    // jassert at the end checks their number, not their order.
    auto add = [this] (const juce::String& name, float lo = 0.0f, float hi = 1.0f) -> MidiParam*
    {
        auto* p = addParam (new MidiParam (name, juce::NormalisableRange<float> (lo, hi)));
        p->setCurrentRange (lo, hi);
        return p;
    };

    // A launch keeps the place in the block of the MIDI event that caused it.
    auto eventParam = [] (MidiParam* p, EventList& list)
    {
        // The callback holds the list by reference, so the list must outlive it. It only stores
        // the event; handleLaunchEvents acts on it in a later block.
        p->metaParameter = true;
        p->onTimedChange = [&list] (float value, double position) { list.add (value, position); };
    };

    auto* launch = add ("Launch");
    launch->setName ("Launch");
    launch->getValueObject()->setColour (juce::Colour (0xff008000), false);
    eventParam (launch, launchEvents);

    auto* record = add ("Record");
    record->makeSwitch (false);
    record->getValueObject()->setColour (juce::Colour (0xffff0000), false);

    auto* play = add ("Play");
    play->makeSwitch (true);
    play->getValueObject()->setColour (juce::Colour (0xff008000), false);
    eventParam (play, playEvents);

    auto* stop = add ("Stop");
    stop->makeSwitch (true);
    stop->metaParameter = true;
    stop->getValueObject()->setColour (juce::Colour (0xff0000ff), false);

    auto* stack = add ("Stack");
    stack->makeSwitch (false);
    stack->getValueObject()->setColour (juce::Colour (0xffff0000), false);

    add ("Clear")->makeSwitch (true);

    for (int n = 1; n <= CueControl::numCues; ++n)
    {
        auto* cue = add ("Cue" + juce::String (n));
        cue->makeSwitch (true);
        cue->setName (juce::String (n));
        cue->getValueObject()->setColour (juce::Colour (0xff00ff00).withRotatedHue ((float) (n - 1) / 12.0f), false);
        eventParam (cue, cueEvents[(size_t) n - 1]);
    }

    for (int n = 1; n <= CueControl::numCues; ++n)
    {
        auto* clearCue = add ("Clear Cue" + juce::String (n));
        clearCue->makeSwitch (true);
        clearCue->setName ("X");
        clearCue->getValueObject()->setColour (juce::Colour (0xff00ff00).withRotatedHue ((float) (n - 1) / 12.0f), false);
    }

    addParam (new MidiParam ("Volume", &outNode.volume));
    addParam (new MidiParam ("Pan", &outNode.pan));
    addParam (new MidiParam ("Mute", &outNode.mute));
    addParam (new MidiParam ("Solo", &outNode.solo));

    auto* decay = add ("Stack Decay", 0.0f, 100.0f);
    decay->setUnits ("%");
    decay->setSkewForCentre (20.0);
    decay->setDefaultValue (0.0f, true);
    decay->setValueInUnits (0.0f);

    // The envelope's stage controls are the player's own parameters, sharing their values.
    const float envelopeDefaults[] = { 0.0f, 0.0f, 1.0f, 0.02f };
    // Same order as envelopeDefaults, since the loop below pairs the two arrays by index.
    MidiParam* envelopeParams[] = { envelope->getAttackParam(), envelope->getDecayParam(),
                                    envelope->getSustainParam(), envelope->getReleaseParam() };
    for (int i = 0; i < 4; ++i)
    {
        auto* p = addParam (new MidiParam (envelopeParams[i]->getName (100), envelopeParams[i]));
        p->setDefaultValue (envelopeDefaults[i], true);
        p->setNormalisedValue (envelopeDefaults[i], false);
    }

    auto* tempo = add ("Tempo", 0.125f, 8.0f);
    tempo->setSkew (0.4);
    tempo->setDefaultValue (1.0f, false);
    tempo->setValueInUnits (1.0f);

    auto* pitch = add ("PitchSemis", -12.0f, 12.0f);
    pitch->setName ("Pitch");
    pitch->setUnits ("semis");
    pitch->setRangeForMode (ParameterValueObject::pitchSet, juce::NormalisableRange<float> (-12.0f, 12.0f));
    pitch->setPitchQuantization (4095);
    pitch->setDefaultValue (0.5f, true);
    pitch->setValueInUnits (0.0f);

    auto* speed = add ("Speed", -24.0f, 24.0f);
    speed->setUnits ("semis");
    speed->setRangeForMode (ParameterValueObject::pitchSet, juce::NormalisableRange<float> (-24.0f, 24.0f));
    speed->setDefaultValue (0.5f, true);
    speed->setValueInUnits (0.0f);

    auto* freq = add ("Freq", -64.0f, 64.0f);
    // The default is given as a place in the range: (1 + 64) / 128 = 0.5078125 is a factor of 1.
    // Pitch and Speed use 0.5 in the same way, the middle of a range that is symmetric about 0.
    freq->setDefaultValue (0.5078125f, true);
    freq->setValueInUnits (1.0f);

    add ("Measure Length Base", 0.125f, 32.0f)->setValueInUnits (1.0f);

    auto* sliceTrigger = add ("Slice Trigger");
    sliceTrigger->getValueObject()->setColour (juce::Colour (0xffffd700), false);

    auto* sliceLength = add ("Slice Length");
    sliceLength->setRange (1.0f / 64.0f, 16.0f);
    sliceLength->setValueInUnits (0.25f);
    sliceLength->setQuantization (3);
    sliceLength->setSkew (0.2);
    sliceLength->setUnits ("meas");
    sliceLength->extraText = "1/";

    add ("Slice Offset");

    auto* resyncParam_ = add ("Resync");
    resyncParam_->makeSwitch (false);
    resyncParam_->getValueObject()->setColour (juce::Colour (0xffffd700), false);

    auto* syncPosition = add ("Sync Position");
    syncPosition->makeSwitch (false);
    syncPosition->setDefaultValue (1.0f, true);
    syncPosition->getValueObject()->setColour (juce::Colour (0xffffffff), false);

    auto* syncLock = add ("Sync Lock");
    syncLock->makeSwitch (false);
    syncLock->setDefaultValue (1.0f, true);
    syncLock->setNormalisedValue (1.0f, false);
    syncLock->getValueObject()->setColour (juce::Colour (0xffffd700), false);

    // The transport switches draw the look-and-feel's icons ("Launch" and "Play" share theirs).
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        using Role = StyleSheet::IconRole;

        for (auto* p : { launch, play })
            p->getValueObject()->setIcons (style->getIcon (Role::play), style->getIcon (Role::playOn));

        record->getValueObject()->setIcons (style->getIcon (Role::record), style->getIcon (Role::recordOn));
        stop->getValueObject()->setIcons (style->getIcon (Role::stop), style->getIcon (Role::stopOn));
        stack->getValueObject()->setIcon (style->getIcon (Role::stack));
        sliceTrigger->getValueObject()->setIcon (style->getIcon (Role::sliceTrigger));
        syncLock->getValueObject()->setIcon (style->getIcon (Role::syncLock));
    }

    // Values set while building are not launches.
    EventList::Event scratch[EventList::capacity];
    // takeAll empties each list as it copies; what lands in scratch is thrown away.
    launchEvents.takeAll (scratch);
    playEvents.takeAll (scratch);
    for (auto& list : cueEvents)
        list.takeAll (scratch);

    jassert (getNumParams() == numPlayerParams);
}

float SamplePlayer::paramValue (int i) const
{
    auto* p = getParam (i);
    return p != nullptr ? p->getCurrentValue() : 0.0f;
}

float SamplePlayer::targetRate() const
{
    // Speed counts semitones and Freq is a plain factor: with Freq at 1, Speed 12 gives a rate of
    // 2 and Speed -12 gives 0.5. A negative Freq makes the rate negative.
    return paramValue (freqParam) * std::pow (2.0f, paramValue (speedParam) / 12.0f);
}

//==============================================================================
void SamplePlayer::prepare (double rate, int blockLength)
{
    sampleRate = rate;
    lastBlockSize = juce::jmax (1, blockLength);

    if (effects != nullptr)
        effects->prepareToPlay (rate, blockLength);

    rateSmoother.reset (rate, 0.05);
    // Setting current and target value together starts at the right rate, without a 50 ms glide
    // from an earlier one.
    rateSmoother.setCurrentAndTargetValue (targetRate());

    renderBuffer.setSize (2, lastBlockSize);
    renderBuffer.clear();
    inputBlock.setSize (2, lastBlockSize);
    outputBlock.setSize (2, lastBlockSize);
    outputBlock.clear();
    rateBuffer.resize (lastBlockSize);
    // Room is reserved here so that filling these arrays in a block does not allocate; drainInbox
    // holds pending to the same capacity.
    pending.ensureStorageAllocated (TriggerInbox::capacity);
    renderTriggers.ensureStorageAllocated (TriggerInbox::capacity + 1);   // + a stop placed after a release
    renderer.prepare (rate, lastBlockSize);
    envelope->setSampleRate ((int) rate);
    envelopeGain.calloc ((size_t) lastBlockSize);
    envelopeCapacity = lastBlockSize;
    outNode.prepare (rate, lastBlockSize);

    // A clip kept at another rate is read again, resampled to this one.
    const auto file = clip->getFile();
    // Decided before setTargetSampleRate, after which the old rate could no longer be compared. A
    // clip with no existing file is not read again.
    const bool reload = file.existsAsFile() && clip->getTargetSampleRate() != rate && clip->getNumSamples() > 0;
    clip->setTargetSampleRate (rate);

    if (reload)
    {
        clip->clear();
        clip->loadFromFile (file, false);
    }
}

bool SamplePlayer::isLoading()
{
    return InternalPlugin::isLoading() || clip->isLoading() || clip->isThreadRunning();
}

bool SamplePlayer::clipBusy() const
{
    // Counts the record helper's thread too, which isLoading leaves out. While this holds, process
    // is silent unless recording, and trigger refuses starts.
    return clip->isLoading() || clip->isThreadRunning() || recordHelper->isThreadRunning();
}

bool SamplePlayer::isClipReady() const
{
    return clip->isReady();
}

int SamplePlayer::getClipLength() const
{
    return clip->getNumSamples();
}

//==============================================================================
void SamplePlayer::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();

    // The last argument keeps the memory already there when it is large enough, so a block no
    // longer than prepare was told of does not allocate.
    if (inputBlock.getNumSamples() < n)
        inputBlock.setSize (2, n, false, false, true);

    // Kept at exactly n samples, unlike the input copy, because getOutputPeak measures the
    // buffer's whole length.
    if (outputBlock.getNumSamples() != n)
        outputBlock.setSize (2, n, false, false, true);

    const int channels = juce::jmin (2, buffer.getNumChannels());
    // Copied before buffer is cleared below, since render records, stacks and monitors from
    // inputBlock. A channel the buffer does not have becomes silence.
    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch < channels)
            inputBlock.copyFrom (ch, 0, buffer, ch, 0, n);
        else
            inputBlock.clear (ch, 0, n);
    }

    // The player's road starts from silence: what it outputs is its voice, never its input.
    buffer.clear();
    InternalPlugin::processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch < buffer.getNumChannels())
            outputBlock.copyFrom (ch, 0, buffer, juce::jmin (ch, buffer.getNumChannels() - 1), 0, n);
        else
            outputBlock.clear (ch, 0, n);
    }
}

void SamplePlayer::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();

    // Returning here leaves events and inbox entries where they are, to be served once the clip is
    // free. Recording is excepted because render then passes the input through and writes the
    // take.
    if (clipBusy() && ! recording.load())
    {
        renderBuffer.clear();
        buffer.clear();
        return;
    }

    if (renderBuffer.getNumSamples() < n)
        renderBuffer.setSize (2, n, false, true, true);

    if (n == 0 || getPlayHead() == nullptr)
    {
        buffer.clear();
        return;
    }

    renderBuffer.clear();

    const auto position = getPlayHead()->getPosition();
    const bool transportPlaying = position.hasValue() && position->getIsPlaying();
    const int mode = playMode.load();

    if (mode == Loop && ! transportPlaying)
    {
        // Starts wait in the inbox until the transport runs.
        buffer.clear();
        return;
    }

    // Slicing: the voice jumps back to the slice start whenever it leaves the slice window.
    if (isPlaying())
    {
        if (paramValue (sliceTriggerParam) <= 0.0f)
        {
            // -1 marks that no slice is running, so the next time Slice Trigger is turned up the
            // slice begins wherever the voice is at that moment.
            sliceStart = -1.0f;
        }
        else
        {
            if (sliceStart < 0.0f)
                sliceStart = playPosition.load();

            float bpm = AudioClip::estimateTempo (getClipLength(), sampleRate);
            if (bpm <= 0.0f)
                bpm = 120.0f;

            // 240 / bpm is the length in seconds of a measure of four beats: a Slice Length of
            // 0.25 at 120 bpm and 48000 Hz is 0.25 * 2 * 48000 = 24000 samples.
            const double window = paramValue (sliceLengthParam) * 240.0 / bpm * sampleRate;
            double p = playPosition.load();

            for (int i = 0; i < n; ++i, p += 1.0)
            {
                if (p < sliceStart || p >= sliceStart + window)
                {
                    // The start goes through the inbox, which is drained further down, so it can
                    // still take effect in this block at sample i.
                    queueStart (sliceStart, i, 1.0f);
                    p = sliceStart;
                }
            }
        }
    }

    // Events come before the inbox, so that the starts and stops they queue reach pending in time
    // for this block's render.
    handleLaunchEvents (n);
    drainInbox();

    // Only one-shot voices of short clips follow the launch velocity; loops and tracks play at
    // their own level.
    const bool velocityMode = (mode == OneShot || mode == Gated) && ! isLongClip();

    if (! pending.isEmpty() && velocityMode && isClipReady())
    {
        float g = 0.0f;

        for (auto& t : pending)
        {
            // A stop carries a gain of 0, so the last start in the block decides the velocity. In
            // Gated mode a stop also wipes what came before it, and if g ends at 0 the strip keeps
            // its earlier gain.
            if (t.gain != 0.0f)
                g = t.gain;

            if (mode == Gated && t.isStop)
            {
                loopStarted = false;
                g = 0.0f;
            }
        }

        if (g != 0.0f)
            velocityGain = gainFromVelocity (g);

        outNode.setExtraGain (velocityGain.load());
    }
    else if (! velocityMode && velocityGain.load() != 1.0f)
    {
        // Brings the strip back to unity once on leaving velocity mode; the test above keeps this
        // from being repeated in later blocks.
        velocityGain = 1.0f;
        outNode.setExtraGain (1.0f);
    }

    updateLoopSync (position, n);
    render (n);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.copyFrom (ch, 0, renderBuffer, juce::jmin (ch, 1), 0, n);
}

float SamplePlayer::fillRateBuffer (int numSamples)
{
    // Ramps the rate sample by sample, so a turned control glides instead of stepping. last begins
    // at the smoother's current value, so an empty block still returns a valid rate.
    const float target = targetRate();

    if (rateBuffer.size() < numSamples)
        rateBuffer.resize (numSamples);

    rateSmoother.setTargetValue (target);

    float last = rateSmoother.getCurrentValue();
    for (int i = 0; i < numSamples; ++i)
        rateBuffer.set (i, last = rateSmoother.getNextValue());

    playbackRate.store (last, std::memory_order_relaxed);
    return last;
}

void SamplePlayer::render (int n)
{
    const bool rec = recording.load();

    if (! isClipReady() && ! rec)
    {
        // Starts aimed at a clip that is not ready are dropped, so they cannot sound late when one
        // arrives.
        pending.clearQuick();
        return;
    }

    // stackFade keeps the writing going after stacking is switched off, until the fade has run
    // out. When recording is on as well, only the recording is written.
    const bool stackingNow = stacking.load() || stackFade > 0.0f;

    if (rec || stackingNow)
    {
        if (rec)
            writeRecording (inputBlock, n);
        else
            writeStack (inputBlock, n);
    }

    if (rec)
    {
        // While recording the player sounds its input; the clip is being written.
        for (int ch = 0; ch < 2; ++ch)
            renderBuffer.copyFrom (ch, 0, inputBlock, ch, 0, n);

        pending.clearQuick();
        return;
    }

    const bool audible = ! clipBusy() && playState.load() == Playing;
    fillRateBuffer (n);

    renderTriggers.clearQuick();
    for (auto& t : pending)
        renderTriggers.add ({ (double) t.clipPosition, (double) t.blockOffset, t.isStop });

    // Must come after renderTriggers is filled and before the renderer reads it, as the envelope
    // may take a stop out of the list or add one at a later sample.
    const float* gains = shapeEnvelope (n);

    double position = playPosition.load();
    const AudioClip::ScopedReadAccess access (*clip);
    // When read access is not granted, the renderer gets a null source for this block instead of
    // waiting for the clip.
    const juce::AudioBuffer<float>* source = access.isLocked() ? &clip->getBuffer() : nullptr;

    renderer.render (renderBuffer, n, source, rateBuffer.getRawDataPointer(),
                     renderTriggers.getRawDataPointer(), renderTriggers.size(), audible, position, gains);

    // The last entry left in the list decides the state. A Gated stop held back for its release is
    // not in it, so the player counts as Playing until that release is over.
    if (! renderTriggers.isEmpty())
        setPlayState (renderTriggers.getLast().isStop ? Stopped : Playing);

    playPosition = (float) position;
    pending.clearQuick();
}

void SamplePlayer::runEnvelope (int start, int count)
{
    // Writes count gains from index start on. The envelope sees its gate as a level compared with
    // triggerLevel, so one above holds it open and one below closes it. start + count must stay
    // within envelopeCapacity, which shapeEnvelope checks.
    auto& envState = *envelopeState;

    // The gate is the player's: open from a start until a stop releases it.
    const bool gateOpen = envState.active && envState.stage != ADSRMod::release && envState.stage != ADSRMod::idle;
    envState.inputLevel = gateOpen ? envelope->triggerLevel + 1.0f : envelope->triggerLevel - 1.0f;
    envState.numSamples = count;
    envelope->process (envState);

    juce::FloatVectorOperations::copy (envelopeGain.get() + start, envState.output.getRawDataPointer(), count);
}

const float* SamplePlayer::shapeEnvelope (int n)
{
    // resetVoice may run on another thread, so it only leaves this flag and the envelope itself is
    // released here, within the block.
    if (envelopeResetRequested.exchange (false))
    {
        envelope->noteOff (false);
        releaseStopPending = false;
    }

    if (! envelope->enabled || envelope->getType() == AutoMod::MOD || n > envelopeCapacity
         || n > AutoMod::ModState::maxBlockSize || envelopeState == nullptr)
        return nullptr;

    const bool gated = playMode.load() == Gated;
    const auto fadeLength = renderer.getFadeTail().getFadeLength();
    const auto releaseSamples = (double) envelope->releaseMs * 0.001 * sampleRate;

    // The envelope runs between the block's starts and stops, which open and close its gate. A
    // Gated stop with a release longer than the cut's own fade keeps the voice going through the
    // release; the voice is cut where the release has brought it to silence.
    int f = 0;
    int kept = 0;

    for (int t = 0; t < renderTriggers.size(); ++t)
    {
        auto trigger = renderTriggers.getUnchecked (t);
        // The inner limits keep the conversion to int in range. The outer ones hold the offset
        // between the trigger handled last and the end of the block, so the envelope never runs
        // backwards: after one at 100, an offset of 60 is taken as 100.
        const int m = juce::jlimit (f, n, (int) juce::jlimit (-1.0e9, 1.0e9, trigger.blockOffset));

        if (m > f)
            runEnvelope (f, m - f);

        f = m;

        if (trigger.isStop)
        {
            envelope->noteOff (true);

            // A release of 500 ms at 48000 Hz is 24000 samples; if the cut's fade is shorter than
            // that, the stop is held back. Otherwise the stop stays in the list and the fade alone
            // ends the voice.
            if (gated && releaseSamples > fadeLength)
            {
                releaseStopPending = true;
                continue;   // the stop is dropped here and placed at the end of the release
            }

            releaseStopPending = false;
        }
        else
        {
            envelope->startAttack (false);
            // A new start withdraws a stop still waiting for its release, which would otherwise
            // cut the voice just started.
            releaseStopPending = false;
        }

        // Kept triggers move down over the dropped ones in the same array. kept never passes t, so
        // no unread entry is overwritten.
        renderTriggers.setUnchecked (kept++, trigger);
    }

    renderTriggers.resize (kept);

    if (n > f)
        runEnvelope (f, n - f);

    // The release may last for many blocks; releaseStopPending carries the stop across them until
    // the envelope goes inactive.
    if (releaseStopPending && ! envelopeState->active)
    {
        // Walks back over the silent end of the block: with n = 512 and gains at zero from sample
        // 300 on, it ends at 300.
        int silentFrom = n - 1;
        while (silentFrom > 0 && envelopeGain[silentFrom - 1] <= 0.0f)
            --silentFrom;

        renderTriggers.add ({ 0.0, (double) silentFrom, true });
        releaseStopPending = false;
    }

    return envelopeGain.get();
}

void SamplePlayer::setPlayState (int newState)
{
    // The exchange reads the old state and writes the new one in a single step, so listeners hear
    // of a change but not of a repeat.
    if (playState.exchange (newState) != newState)
        sendChangeMessage();
}

//==============================================================================
void SamplePlayer::trigger (int clipPosition, float velocity, bool notify, int blockOffset)
{
    // Logged before the checks, so getRequests also shows triggers that were refused.
    log ({ Request::triggerRequest, clipPosition, velocity });

    if (! isClipReady() || clipBusy())
        return;

    // -1 is not a position but asks for the first cue: with that cue at 0.25, a 48000-sample clip
    // starts at 12000.
    const double start = clipPosition == -1 ? (double) cues.getCue (0) * getClipLength() : (double) clipPosition;

    // The velocity travels with the start; the audio thread turns it into the strip's gain.
    queueStart (start, juce::jmax (0, blockOffset), juce::jlimit (0.0001f, 1.0f, velocity));

    if (notify)
        requestActivation();
}

void SamplePlayer::requestActivation()
{
    // Making a processor active walks the registry under its lock: never on the audio thread.
    if (onMessageThread())
    {
        claimActiveProcessor();
        return;
    }

    // The flag goes up before the update is asked for, so handleAsyncUpdate cannot run for this
    // request and find it down.
    activationRequested = true;
    triggerAsyncUpdate();
}

void SamplePlayer::stopFromNoteOff (int blockOffset)
{
    log ({ Request::stopRequest, 0, 0.0f });

    // A released note stops the voice in Gated mode, or when playback has already reached the
    // clip's end; a OneShot in mid-clip plays on.
    if (playMode.load() == Gated || getProgress() >= 1.0f)
        queueStop (blockOffset);
}

void SamplePlayer::queueStart (double clipPosition, double blockOffset, float startGain)
{
    inbox.push ({ (float) clipPosition, (float) blockOffset, startGain, false });
}

void SamplePlayer::queueStop (int blockOffset)
{
    // A negative offset, such as the -1 from resetVoice, becomes the start of the block.
    inbox.push ({ 0.0f, (float) juce::jmax (0, blockOffset), 0.0f, true });
}

void SamplePlayer::drainInbox()
{
    TriggerInbox::Entry e;

    while (inbox.pop (e))
    {
        bool duplicate = false;

        // Entries of the same kind less than 0.1 sample apart count as one, and the first keeps
        // its gain. A start and a stop at the same offset are both kept.
        for (auto& t : pending)
            if (t.isStop == e.isStop && std::abs (t.blockOffset - e.blockOffset) < 0.1f)
                duplicate = true;

        // A stop ends stacking even when it is then discarded as a duplicate.
        if (e.isStop)
            stacking = false;

        if (! duplicate && pending.size() < TriggerInbox::capacity)
            pending.add (e);
    }
}

const juce::Array<SamplePlayer::PendingTrigger>& SamplePlayer::collectPendingTriggers()
{
    // Draining leaves the entries in pending, so a caller that looks at them here does not take
    // them from the next render.
    drainInbox();
    return pending;
}

float SamplePlayer::gainFromVelocity (float velocity)
{
    // The fifth root spreads soft velocities over 80 dB: 1 gives 0 dB and a gain of 1, while 1/32
    // has the root 0.5, so 80 * 0.5 - 80 = -40 dB and a gain of 0.01.
    const float e = juce::jlimit (0.0f, 1.0f, std::pow (juce::jmax (0.0f, velocity), 0.2f));
    const float level = 80.0f * e - 80.0f;
    return level <= -100.0f ? 0.0f : std::pow (10.0f, level / 20.0f);
}

void SamplePlayer::mixInto (juce::AudioBuffer<float>& bus)
{
    const int n = bus.getNumSamples();

    if (outputBlock.getNumSamples() != n)
        outputBlock.setSize (2, n, false, true, true);

    // Read once before the loop, because writing the first channel can reset the buffer's flag. A
    // cleared bus has nothing to add to, so the block is copied.
    const bool busWasClear = bus.hasBeenCleared();

    for (int ch = 0; ch < juce::jmin (2, bus.getNumChannels()); ++ch)
    {
        if (busWasClear)
            bus.copyFrom (ch, 0, outputBlock, ch, 0, n);
        else
            bus.addFrom (ch, 0, outputBlock, ch, 0, n);
    }
}

bool SamplePlayer::isAtRest()
{
    // Tells whether a block could be left out without losing anything. The tests stand for things
    // a block would still change or sound, so state added to process or render needs its own test
    // here. Loop and Track never count as at rest.
    const int mode = playMode.load();

    if (mode != OneShot && mode != Gated)
        return false;

    if (recording.load() || stacking.load() || stackFade > 0.0f || pendingRecordStop.load()
         || envelopeResetRequested.load() || releaseStopPending || scrubbing.load() || isLoading())
        return false;

    // A loop flag about to follow its arming, or a slice window sending the voice back, is work
    // a block would do.
    if (loopArmed.load() != loopStarted.load() || (isPlaying() && paramValue (sliceTriggerParam) > 0.0f))
        return false;

    if (! inbox.isEmpty() || ! pending.isEmpty() || ! launchEvents.isEmpty() || ! playEvents.isEmpty())
        return false;

    for (auto& list : cueEvents)
        if (! list.isEmpty())
            return false;

    if (playState.load() == Playing && ! clipBusy() && isClipReady() && ! renderer.isVoiceResting (restLevel))
        return false;

    if (! renderer.getFadeTail().isIdle())
        return false;

    // The envelope: idle, or on its sustain at the level the sustain control now asks for (a
    // later start's attack begins from where it stands).
    if (envelopeState != nullptr && envelopeState->active)
        if (envelopeState->stage != ADSRMod::sustain || envelopeState->getLastValue() != envelope->sustainLevel.load())
            return false;

    // The smoother is told of a moved Speed or Freq only when a block runs, so a change made
    // during rest shows as a difference here and ends the rest.
    if (rateSmoother.isSmoothing()
         || rateSmoother.getTargetValue() != targetRate())
        return false;

    if (! outNode.isSettled() || ! inNode.isSettled() || ! isOutputFadeSettled() || hasActiveModulators())
        return false;

    return effects == nullptr || effects->hostsNothing();
}

float SamplePlayer::getOutputPeak() const
{
    return outputBlock.getMagnitude (0, outputBlock.getNumSamples());
}

//==============================================================================
void SamplePlayer::handleLaunchEvents (int)
{
    EventList::Event events[EventList::capacity];
    const auto now = juce::Time::getMillisecondCounter();
    const int mode = playMode.load();
    const int length = getClipLength();

    for (auto* list : { &playEvents, &launchEvents })
    {
        const int count = list->takeAll (events);

        for (int e = 0; e < count; ++e)
        {
            const float v = events[e].value;
            const double p = events[e].position;
            // A position of 0 or more is a sample within the block. A negative one moves the start
            // that far into the clip at offset 0: with the first cue at 0, p = -200 starts at clip
            // sample 200, while p = 64 starts at clip sample 0 on block sample 64.
            const double start = cues.getCue (0) * length + (p < 0.0 ? -p : 0.0);
            const double offset = juce::jmax (0.0, p);

            if (doublePressRecording && mode == Loop && v > 0.0f && now - lastPlayPress < 300)
            {
                // Stacking is toggled by handleAsyncUpdate, so the block only leaves the request.
                stackToggleRequested = true;
                triggerAsyncUpdate();
            }

            lastPlayPress = now;

            if (v != 0.0f)
            {
                if (recording.load())
                {
                    if (stacking.load())
                    {
                        recording = false;
                        setStacking (false, true);
                    }
                    else if (mode != Loop)
                    {
                        finishRecording();
                    }
                    else
                    {
                        // A Loop take is not cut at the press: recording stays on here, and only
                        // the request and the state change.
                        pendingRecordStop = true;
                        setPlayState (RecordStopPending);
                    }
                }
                else if (isClipReady())
                {
                    if (stacking.load())
                    {
                        // "Record" and "Stack" follow, so the buttons do not stay lit.
                        setStacking (false, true);
                    }
                    else if (mode != Loop)
                    {
                        // A press stops a playing clip of more than a minute, while a shorter one
                        // is started again.
                        if (isPlaying() && isLongClip())
                        {
                            queueStop ((int) offset);
                        }
                        else if (v > 0.0f)
                        {
                            queueStart (start, offset, v);
                            requestActivation();
                            setSelected (this);
                        }
                    }
                    else if (v > 0.0f)
                    {
                        // In Loop mode a press flips the arming and queues no start itself, so a
                        // second press takes the first one back.
                        const bool armed = ! loopArmed.load();
                        loopArmed = armed;

                        if (armed)
                        {
                            setSelected (this);
                            requestActivation();
                        }
                    }
                }
                else if (armToRec)
                {
                    recordRequested = true;
                    triggerAsyncUpdate();
                }
            }
            else if (mode == Gated)
            {
                // A value of 0 is a release; outside Gated mode it queues nothing.
                queueStop ((int) offset);
            }
        }
    }

    // Holding "Launch" for two seconds in Loop mode clears the player.
    if (auto* launch = getParam (launchParam))
    {
        const int setAt = launch->lastSetTime.load();
        const auto held = now - (juce::uint32) setAt;

        // The upper bound keeps a value left up long ago from clearing the player: after 10
        // seconds it no longer matches. clearRequested keeps the next blocks from asking again
        // while a request is waiting.
        if (mode == Loop && launch->getNormalisedValue() != 0.0f && setAt >= 0
             && held > 2000 && held < 2500 && ! clearRequested.load())
        {
            clearRequested = true;
            triggerAsyncUpdate();
        }
    }

    for (int cue = 0; cue < CueControl::numCues; ++cue)
    {
        const int count = cueEvents[(size_t) cue].takeAll (events);

        for (int e = 0; e < count; ++e)
        {
            const float v = events[e].value;
            const double p = events[e].position;
            double s = cues.getCue (cue) * length;

            // A negative cue is one that is not set. A press offers hitCue the present place as a
            // fraction of the clip, or 0 when nothing plays; when hitCue returns true, the press
            // starts no voice.
            if (s < 0.0)
            {
                if (v != 0.0f)
                {
                    const float f = isPlaying() ? juce::jmin (1.0f, getProgress()) : 0.0f;

                    // Setting a cue only stores a float: safe here; the editor hears of it later.
                    if (cues.hitCue (cue, f, v))
                        continue;
                }

                s = 0.0;
            }

            if (p < -10000.0)
                continue;

            // As with Launch, a negative p moves the start further into the clip: a cue at sample
            // 12000 with p = -100 starts at 12100.
            if (v != 0.0f)
                queueStart (p < 0.0 ? s - p : s, juce::jmax (0.0, p), v);
            else if (mode == Gated)
                queueStop ((int) juce::jmax (0.0, p));
        }
    }
}

//==============================================================================
void SamplePlayer::resetPlayback()
{
    // The voice is stopped at once from whichever thread calls. Off the message thread, the flag
    // makes handleAsyncUpdate call this method again, and the second run goes through to the end.
    resetVoice();

    if (! onMessageThread())
    {
        // Parameters and the clip belong to the message thread; it finishes the job.
        clearRequested = true;
        triggerAsyncUpdate();
        return;
    }

    sendStateChanged();
    resetMetaAndState();
    resetParametersAndClip();
}

void SamplePlayer::resetVoice()
{
    log ({ Request::resetRequest, 0, 0.0f });

    // Tested before the flags below change, since isPlaying depends on recording as well.
    if (isPlaying())
        queueStop (-1);

    loopStarted = false;
    loopArmed = false;
    pendingRecordStop = false;
    recording = false;
    stacking = false;
    stackAfterRecording = false;
    envelopeResetRequested = true;
}

void SamplePlayer::resetParametersAndClip (bool announce)
{
    param (launchParam)->setNormalisedValue (0.0f, false);
    param (speedParam)->setValueInUnits (0.0f, announce);
    param (pitchSemisParam)->setValueInUnits (0.0f, announce);
    param (tempoParam)->setValueInUnits (1.0f, announce);
    param (recordParam)->setNormalisedValue (0.0f, false);
    param (stackParam)->setNormalisedValue (0.0f, false);

    clip->clear();

    if (playState.load() != Idle)
        setPlayState (Idle);
}

void SamplePlayer::setLooping (bool on)
{
    // Switching looping off in Gated, OneShot or Track ends here too, so those modes are not
    // turned into OneShot.
    if ((playMode.load() == Loop) == on)
        return;

    playMode = on ? Loop : OneShot;
    velocityGain = 1.0f;
    outNode.setExtraGain (1.0f);

    if (on && isSyncLocked() && isPlaying())
        param (tempoParam)->setValueInUnits ((float) getTempoRatio());
}

void SamplePlayer::cyclePlayMode()
{
    // Goes round OneShot, Gated and Loop. Track has no case, because applyPlayModeForLength
    // chooses it by the clip's length.
    switch (playMode.load())
    {
        case Loop:
            playMode = OneShot;
            velocityGain = 1.0f;
            outNode.setExtraGain (1.0f);
            break;
        case OneShot:
            playMode = Gated;
            break;
        case Gated:
        {
            const double bar = samplesPerBarAt (sampleRate, getPlayHead() != nullptr ? getPlayHead()->getPosition()
                                                                                      : juce::Optional<juce::AudioPlayHead::PositionInfo>());
            // A clip shorter than 0.8 of a bar skips Loop and goes back to OneShot: with a bar of
            // 96000 samples, the clip needs at least 76800.
            if (getClipLength() >= 0.8 * bar)
                setLooping (true);
            else
                playMode = OneShot;
            break;
        }
        default:
            break;
    }

    applyPlayModeForLength();
    sendChangeMessage();
}

void SamplePlayer::applyPlayModeForLength()
{
    // Length overrides the chosen mode: a long clip is forced into Track, and a short one found in
    // Track falls back to OneShot.
    if (isLongClip())
        playMode = Track;
    else if (playMode.load() == Track)
        playMode = OneShot;

    // A looping voice holds its level: the envelope goes from its attack straight to sustain.
    const int mode = playMode.load();
    if (mode == OneShot || mode == Gated || mode == Loop)
    {
        envelope->decayEnabled = mode != Loop;
        envelope->sendChangeMessage();

        // The control ranges are changed on the message thread only; a call from elsewhere still
        // sets the mode and the decay.
        if (mode != Loop && onMessageThread())
        {
            for (auto* p : { param (attackParam), param (releaseParam) })
            {
                p->setQuantization (0);
                p->setRange (0.1f, 6000.0f);
                p->setCurrentRange (0.1f, 6000.0f);
            }
        }
    }

    if (isSyncLocked())
        resync();
}

//==============================================================================
void SamplePlayer::loadFile (juce::String path)
{
    const juce::File file (path);

    if (path.isEmpty() || ! isLoadableAudioFile (file))
        return;

    sendStateChanged();

    // Loading the file already held leaves the cues, pan and slicing as they are.
    if (file == clip->getFile())
        return;

    // The sample the player holds: the described clip, else its asset's preview file (a clip
    // whose description has not arrived yet, a download on its way). Its name is compared, as the
    // description keeps names only: the preview itself arriving leaves the asset in place.
    auto name = getMeta().getProperty ("filename").toString();

    if (name.isEmpty())
        if (const auto preview = getAssetPreviewFile(); juce::File::isAbsolutePath (preview))
            name = juce::File (preview).getFileNameWithoutExtension();

    // A different name clears the player first. With kick.mp3 described and kick.wav loaded, the
    // names without extension match, so playback is not reset.
    if (name.isNotEmpty() && name != file.getFileNameWithoutExtension())
        resetPlayback();

    intPlugEnabled->setNormalisedValue (1.0f, false);
    outNode.pan.setNormalisedValue (0.5f, false);
    cues.setDefaultCues();
    param (sliceTriggerParam)->setNormalisedValue (0.0f, false);

    clip->loadFromFile (AudioClip::resolvePreview (file), false);
}

bool SamplePlayer::isLoadableAudioFile (const juce::File& file)
{
    return AudioClip::canRead (AudioClip::resolvePreview (file));
}

bool SamplePlayer::loadFileNow (const juce::File& file)
{
    // Unlike loadFile, this reports whether the clip is ready, compares no names and leaves pan
    // and the slice trigger alone. The rate is set before reading, so the clip is read for the
    // player's present rate.
    cues.setDefaultCues();
    clip->setTargetSampleRate (sampleRate);
    return clip->loadFromFile (AudioClip::resolvePreview (file), true) && clip->isReady();
}

//==============================================================================
void SamplePlayer::setPlayPosition (float samples)
{
    // The inner jmax keeps the upper limit from falling below the lower one, so an empty clip
    // gives position 0.
    playPosition.store (juce::jlimit (0.0f, (float) juce::jmax (0, getClipLength()), samples));
}

bool SamplePlayer::isPlaying() const
{
    return isClipReady() && ! recording.load() && ! recordHelper->isThreadRunning() && playState.load() == Playing;
}

bool SamplePlayer::hasContent() const
{
    // The order decides: a recording counts as content at once, a clip or take still being worked
    // on by a thread does not, and after that a file is enough even if its samples are not ready.
    if (recording.load())
        return true;

    if (clip->isThreadRunning() || recordHelper->isThreadRunning())
        return false;

    return clip->getFile() != juce::File() || isClipReady();
}

bool SamplePlayer::isLongClip() const
{
    // Long means more than 60 seconds at the player's rate, which is over 2880000 samples at 48000
    // Hz. A clip still loading counts as short.
    return clip->isLoading() ? false : getClipLength() > 60.0 * sampleRate;
}

float SamplePlayer::getProgress() const
{
    const int length = getClipLength();

    if (! isPlaying() || length <= 0)
        return 0.0f;

    // A position at or past the end reads as 1, the value stopFromNoteOff takes as finished.
    return juce::jmin (1.0f, playPosition.load() / (float) length);
}

bool SamplePlayer::isSyncLocked() const
{
    return paramValue (syncLockParam) != 0.0f;
}

SamplePlayer* SamplePlayer::getSelected()
{
    // Null when no player has been selected, or when the selected one has been destroyed.
    const juce::SpinLock::ScopedLockType sl (selectedLock);
    return selectedPlayer().get();
}

float SamplePlayer::getLoopPoint (int which) const
{
    auto* p = loopPoints[juce::jlimit (0, 1, which)];
    return p != nullptr ? p->getNormalisedValue() : 0.0f;
}

void SamplePlayer::setLoopPoint (int which, float fraction)
{
    if (auto* p = loopPoints[juce::jlimit (0, 1, which)])
        p->setNormalisedValue (juce::jlimit (0.0f, 1.0f, fraction), false);
}

//==============================================================================
void SamplePlayer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The sender is recognised by its address. The library pointers may be null, so their tests
    // also ask for a source that is not, or a null source would match them.
    if (source == recordHelper.get())
    {
        takeFinished();
    }
    else if (source == clip.get())
    {
        clipChanged();
        sendChangeMessage();
    }
    else if (source != nullptr && source == libraryAdaptor.get())
    {
        fetchFullClip();
    }
    else if (source != nullptr && source == libraryManager)
    {
        takePurchases();
    }
    else if (source == effects.get())
    {
        // A slot loaded a plug-in: it needs the play head. The base's handling would also cancel
        // the player's pending hand-overs from the audio thread.
        if (auto* ph = getPlayHead())
            effects->setPlayHead (ph);
    }
    else
        InternalPlugin::changeListenerCallback (source);
}

void SamplePlayer::handleAsyncUpdate()
{
    // JUCE merges updates that are still pending, so one call may serve several flags. Each is
    // taken down before its work is done, so a request made meanwhile is not lost. Clearing comes
    // first, because resetPlayback switches recording and stacking off and would undo a take
    // started in the same pass.
    if (clearRequested.exchange (false))
        resetPlayback();

    if (activationRequested.exchange (false))
        claimActiveProcessor();

    if (recordRequested.exchange (false) && ! recording.load())
        startRecording();

    if (finishRequested.exchange (false))
        completeTake();

    if (stackToggleRequested.exchange (false))
        setStacking (! stacking.load(), true);

    if (resyncRequested.exchange (false))
        resync();

    if (paramsSyncRequested.exchange (false))
    {
        // Record is lit during stacking as well as recording, Stack during stacking alone.
        const float on = (recording.load() || stacking.load()) ? 1.0f : 0.0f;
        param (recordParam)->setNormalisedValue (on, false);
        param (stackParam)->setNormalisedValue (stacking.load() ? 1.0f : 0.0f, false);
    }
}

//==============================================================================
void SamplePlayer::log (Request r)
{
    // fetch_add gives each caller a number of its own, and the remainder turns it into a slot, so
    // once the log is full a new entry replaces the oldest.
    const int slot = requestCount.fetch_add (1) % logSize;
    requestLog[(size_t) slot] = r;
}

juce::Array<SamplePlayer::Request> SamplePlayer::getRequests() const
{
    juce::Array<Request> result;
    const int count = requestCount.load();

    // Returns the oldest entry first. If logSize were 4 and six requests had come in, i would run
    // from 2 to 5 and read slots 2, 3, 0 and 1.
    for (int i = juce::jmax (0, count - logSize); i < count; ++i)
        result.add (requestLog[(size_t) (i % logSize)]);

    return result;
}
