#pragma once

#include "framework/InternalPlugin.h"
#include "engine/AudioClip.h"
#include "engine/ClipRenderer.h"
#include "engine/CueControl.h"
#include "engine/TriggerInbox.h"
#include "modulation/ADSRMod.h"

#include <array>
#include <atomic>

class LibraryManager;
class LoopRecordHelper;
class SamplePlayerMidiAdaptor;

/**
    One of the six players the beat engine starts from recognised hits and from its pattern: it
    plays one clip, with eight hot cues, loop recording and stacking, and tempo and bar sync.

    Starts and stops arrive from the analysis thread, the audio thread and parameter events; all of
    them pass through a lock-free inbox that the audio thread drains, so no caller ever waits. What
    the player hands to the engine's "Beats" path (mixInto) is its processed output: the rendered
    clip through its effect chain and its "out" strip, which carries "Volume", "Mute" and the
    velocity gain.
*/
class SamplePlayer : public InternalPlugin
{
public:
    explicit SamplePlayer (int indexInOwner = 0);
    ~SamplePlayer() override;

    enum PlayMode  { Loop = 0, OneShot = 1, Gated = 2, Track = 3 };
    enum PlayState { Idle = 0, Playing = 2, RecordStopPending = 8, Stopped = 9 };

    /** The parameters of the player's list, by their place in it (also their host index). */
    enum ParamIndex
    {
        launchParam = 0, recordParam, playParam, stopParam, stackParam, clearParam,
        cue1Param = 6, clearCue1Param = 14,
        volumeParam = 22, panParam, muteParam, soloParam,
        stackDecayParam = 26, attackParam, decayParam, sustainParam, releaseParam,
        tempoParam = 31, pitchSemisParam, speedParam, freqParam, measureLengthParam,
        sliceTriggerParam, sliceLengthParam, sliceOffsetParam, resyncParam, syncPositionParam,
        syncLockParam, numPlayerParams
    };

    using PendingTrigger = TriggerInbox::Entry;

    //==============================================================================
    const juce::String getName() const override             { return "Sample Player"; }
    void prepare (double sampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /** The transport page (waveform, launch, play, stop, record, stack and play mode). */
    juce::Component* createEditorComponent() override;
    bool isLoading() override;
    /** Also hands a new play head to the player's effect chain. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** Keeps the owner's block as the player's input (for recording) and renders into silence, so
        the player's road never passes its input through; the result is kept for mixInto. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using InternalPlugin::processBlock;

    //==============================================================================
    /** Starts a voice at clipPosition (-1: cue 1) at blockOffset of the next processed block. Any
        thread; does nothing unless a clip is ready. */
    void trigger (int clipPosition, float velocity, bool notify, int blockOffset = 0);
    /** Ends the voice in Gated mode, or once the clip has played through. Any thread. */
    void stopFromNoteOff (int blockOffset = -1);
    void queueStart (double clipPosition, double blockOffset, float startGain);
    void queueStop (int blockOffset);

    /** Adds the player's processed output of the last block into the bus (first two channels). */
    void mixInto (juce::AudioBuffer<float>& bus);

    /** Audio thread, before a block with no MIDI for the player: true when running its road could
        only give silence (at most restLevel) and would change nothing a later block hears. It
        records and stacks nothing; nothing waits in its inbox or launch lists; its voice is
        stopped, or rests on a clip end no louder than restLevel (Loop and Track modes never
        rest); its envelope is idle or holds its sustain; its rate, out strip and output fade
        have settled; it hosts no effect and runs no modulator. Its owner may leave such a player
        out (see GrooveLatheProc), which freezes only its meters. */
    bool isAtRest();

    /** The peak of the last processed block's output. */
    float getOutputPeak() const;

    static constexpr float restLevel = 1.0f / 1048576.0f;      // -120 dB

    /** Clears the player: voice, loop flags, transport parameters, recording and clip. The clip is
        cleared on the message thread (called elsewhere, it is handed over). */
    void resetPlayback();

    void setLooping (bool on);
    void cyclePlayMode();
    void applyPlayModeForLength();
    void setPlayMode (int mode)                             { playMode.store (mode); }
    int getPlayMode() const noexcept                        { return playMode.load(); }
    int getPlayState() const noexcept                       { return playState.load(); }

    //==============================================================================
    // Clip
    /** Loads an audio file of a kind the clip reads (AudioClip::canRead, as a restored session
        does; a preview "_p" file stands for its full version beside it) into the clip on the
        loader thread; any other file is ignored. A different sample than the one the player
        describes (its "filename", else its asset's preview file) clears the player first. */
    void loadFile (juce::String path) override;
    /** Whether loadFile takes the file: it, or the full version it is a preview of, is audio of
        a kind the clip reads. */
    static bool isLoadableAudioFile (const juce::File& file);
    /** Loads a file on the calling thread (tests, state restore); false when it is not readable. */
    bool loadFileNow (const juce::File& file);
    AudioClip& getClip() noexcept                           { return *clip; }
    bool isClipReady() const;
    int getClipLength() const;
    /** The clip's file when that file exists, else empty. */
    juce::String getClipPath() const;

    /** A read has finished (message thread): the clip's description goes into the meta tree, a
        loop gets its length guessed, sync and play mode follow the length, and the web service
        is asked about the clip (and for a preview's full audio). */
    void clipLoaded();
    /** "filename", "path", "title", "artist", "album", "duration", "length", the file's tags,
        "loop_start"/"loop_end", "bpm" and "tempo" into the meta tree. */
    void readClipMetadata();
    /** The tempo at which the clip would span one 4-beat bar, folded into 80..200 (Track-length
        clips: 0). */
    float estimateClipBpm() const;
    /** For a preview ("_p") of a known asset: asks once for its full audio. */
    void fetchFullClip();

    //==============================================================================
    // Session state ("samplePlayer" child) and web clip requests
    void saveExtraState (juce::ValueTree sessionTree) override;
    void loadExtraState (juce::ValueTree sessionTree) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void requestClipInfo (bool synchronous);
    /** The player's asset is its clip: it goes to the web service before a preset that uses it. */
    void uploadAsset (bool synchronous) override             { uploadClip (synchronous); }
    /** Sends the clip's file to the web service when the clip has one and its asset no id yet;
        queued, or answered before the call returns when synchronous. */
    void uploadClip (bool synchronous = false);
    void purchaseClip();
    void handleDownloadedFile (API_Adaptor::Response reply) override;

    /** A clip of the content service: the local file of its address is loaded (or fetched and
        loaded when it arrives), and the service's record becomes the player's asset ("id",
        "title", "pack", "price", "owned" and its links), so that the player knows what it holds. */
    bool loadContent (const juce::ValueTree& record, const juce::URL& address) override;
    juce::File getLoadedContentFile() const override;

    /** The asset the player describes (a copy; invalid when none). */
    juce::ValueTree getAsset() const;

    /** The player holds the preview of a priced clip the user has not bought. */
    bool holdsUnboughtPreview() const;

    /** The clip was bought: its asset is marked owned and its full audio fetched, which replaces
        the preview when it arrives. */
    void clipBought();

    /** Where an unsaved recording is written when the session is saved:
        <data root>/Downloads/API/Media/<user id>/<pack>/<title>.wav, with pack and title reduced
        to single legal file names. */
    juce::File getRecordingFile() const;

    /** The reset before a session restore, done whole on the restoring thread (clip included)
        and silently: it cancels a reset handed to the message thread and triggers none of the
        parameters' actions there, either of which would land after the restore and undo it. */
    void resetForSessionLoad();

    //==============================================================================
    // Queries
    bool isPlaying() const;
    bool hasContent() const;
    bool isLongClip() const;
    float getProgress() const;
    bool isSyncLocked() const;
    float getPlayPosition() const noexcept                  { return playPosition.load(); }
    /** Moves the play position (samples, held within the clip); the voice goes on from there. */
    void setPlayPosition (float samples);
    /** The smoothed playback rate ("Freq" x 2^("Speed"/12)) as of the last block. */
    float getPlaybackRate() const noexcept                  { return playbackRate.load(); }
    float getVelocityGain() const noexcept                  { return velocityGain.load(); }
    static float gainFromVelocity (float velocity);
    static SamplePlayer* getSelected();

    // What the player's pages show of it
    /** The meta tree's "title", else the processor's name. */
    juce::String getTitle() const;
    /** The current download of the player's web client, 0..1. */
    float getDownloadProgress() const;
    bool isDownloadPending() const;
    float getClipPeak (int sample, int samplesPerPixel, int channel);
    /** The status light: recording, playing (brighter with the output level), holding a clip,
        busy or downloading; brighter and shifted in hue while this player is the active one. */
    juce::Colour getStatusColour();

    //==============================================================================
    /** The amplitude envelope of the voice; its four stage controls are the player's "Attack",
        "Decay", "Sustain" and "Release". */
    ADSRMod& getEnvelope() noexcept                         { return *envelope; }

    //==============================================================================
    // Cues
    CueControl& getCues() noexcept                          { return cues; }
    void setCue (int cueIndex, float position)              { cues.setCue (cueIndex, position); }

    //==============================================================================
    // Recording and stacking (message thread: they allocate)
    void startRecording();
    void stopRecordingOrStacking();
    void setStacking (bool on, bool fromPlayPosition);
    bool isRecording() const noexcept                       { return recording.load(); }
    bool isStacking() const noexcept                        { return stacking.load(); }
    bool isRecordStopPending() const noexcept               { return pendingRecordStop.load(); }
    /** "Stack Decay" as the factor that scales what stacking keeps of the old audio, 0..1. */
    float getStackDecayFactor() const;
    LoopRecordHelper& getRecordHelper() noexcept            { return *recordHelper; }
    /** Applies a finished take (message thread, after the helper's change message). */
    void takeFinished();
    double getRecordPosition() const noexcept               { return recordPosition.load(); }
    int getRecordStart() const noexcept                     { return recordStart; }

    //==============================================================================
    // Tempo and sync
    static double samplesPerBarAt (double sampleRate, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position);
    double getTempoRatio() const;
    void resync();
    void lockTransportParams();
    void setMeasureLength (float bars);
    void chasePosition (int targetSample);
    void updateLoopSync (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int numSamples);
    /** Set by a waveform view while the mouse auditions or scrubs the clip; setting it switches
        "Sync Position" off, so the voice follows the mouse rather than the bar. */
    void setScrubbing (bool on);
    bool isScrubbing() const noexcept                       { return scrubbing.load(); }

    bool isLoopArmed() const noexcept                       { return loopArmed.load(); }
    bool isLoopStarted() const noexcept                     { return loopStarted.load(); }
    void setLoopArmed (bool armed)                          { loopArmed.store (armed); }
    float getLoopPoint (int which) const;
    void setLoopPoint (int which, float fraction);

    float clipTempo = 120.0f;
    std::atomic<int> entranceType { 1 };
    bool soloEntranceType = false;
    juce::uint32 tempoEntranceType = 1;
    bool doublePressRecording = true;

    //==============================================================================
    /** What the engine asked of the player, kept lock-free so its behaviour can be checked. */
    struct Request
    {
        enum Kind { triggerRequest, stopRequest, resetRequest };
        Kind kind = triggerRequest;
        int clipPosition = 0;
        float velocity = 0.0f;
    };

    juce::Array<Request> getRequests() const;
    int getNumRequests() const noexcept                     { return requestCount.load(); }

    /** The triggers pending for the next render, after the inbox was drained (audio thread, tests). */
    const juce::Array<PendingTrigger>& collectPendingTriggers();

    const int index;

    //==============================================================================
    /** Timed changes of a launch parameter ("Launch", "Play", the cues), drained once per block. */
    struct EventList
    {
        struct Event { float value = 0.0f; double position = 0.0; };
        static constexpr int capacity = 32;

        void add (float value, double position);
        int takeAll (Event* dest);      // audio thread; 0 when the writer holds the list
        bool isEmpty();                 // audio thread; false while the writer holds the list

        juce::SpinLock lock;
        std::array<Event, capacity> events;
        int count = 0;
    };

    void handleAsyncUpdate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    friend class LoopRecordHelper;
    class ClipFetch;

    void clipChanged();
    void describeTake();
    void listenToLibraryAdaptor();
    void stopListeningToLibraryAdaptor();

    void createParameters();
    void handleLaunchEvents (int numSamples);
    void drainInbox();
    /** Makes this player the active processor (on the message thread; handed over from others). */
    void requestActivation();
    void render (int numSamples);
    void resetVoice();
    /** Puts the transport parameters back and clears the clip; announce tells listeners (and the
        parameters' actions) of the new values. */
    void resetParametersAndClip (bool announce = true);
    const float* shapeEnvelope (int numSamples);
    void runEnvelope (int start, int count);
    float fillRateBuffer (int numSamples);
    void writeRecording (const juce::AudioBuffer<float>& input, int numSamples);
    void writeStack (const juce::AudioBuffer<float>& input, int numSamples);
    void finishRecording();
    void completeTake();
    double barLength() const;
    juce::Optional<juce::AudioPlayHead::PositionInfo> currentPosition() const;
    void setPlayState (int newState);
    static bool onMessageThread();
    bool clipBusy() const;
    void log (Request r);
    MidiParam* param (int i) const                          { return getParam (i); }
    float paramValue (int i) const;
    /** The rate the frequency and speed controls ask for, which the rate smoother moves towards. */
    float targetRate() const;

    ClipRenderer renderer;
    ADSRMod::Ptr envelope;
    std::unique_ptr<SamplePlayerMidiAdaptor> midiAdaptor;
    AutoMod::ModState::Ptr envelopeState;      // the envelope's own state, kept for the audio thread
    juce::HeapBlock<float> envelopeGain;
    int envelopeCapacity = 0;
    bool releaseStopPending = false;           // a Gated stop waits for the envelope's release
    std::atomic<bool> envelopeResetRequested { false };
    std::unique_ptr<AudioClip> clip;
    std::unique_ptr<LoopRecordHelper> recordHelper;
    std::unique_ptr<juce::Thread> clipFetch;   // a ClipFetch, made on first use
    juce::WeakReference<API_Adaptor> libraryAdaptor;
    LibraryManager* libraryManager = nullptr;  // the shared data's, which the player holds
    juce::String fetchedClip;                  // the preview whose full audio was asked for

    /** The user bought the clip (or its pack) the player holds a preview of, wherever it was
        bought: the player takes it as clipBought does. */
    void takePurchases();

    /** The record of content on its way (loadContent, clipBought): it becomes the asset once the
        file of that path is loaded. Written on the message thread and the fetch thread. */
    void expectContent (const juce::File& file, const juce::ValueTree& asset);
    void describeLoadedContent (const juce::File& file);
    juce::CriticalSection expectedLock;
    juce::String expectedPath;
    juce::ValueTree expectedAsset;
    int handledClipLoads = 0;

    /** Looks at the clip again shortly after a read was announced while its loader still ran. An
        owned timer, not a posted one: one still pending when the player goes would outlive it. */
    struct ClipRecheck : public juce::Timer
    {
        explicit ClipRecheck (SamplePlayer& p) : player (p) {}
        void timerCallback() override { stopTimer(); player.clipChanged(); }
        SamplePlayer& player;
    };

    ClipRecheck clipRecheck { *this };

    juce::LinearSmoothedValue<float> rateSmoother { 1.0f };
    float stackFade = 0.0f;
    int recordStart = 0;
    std::atomic<float> velocityGain { 1.0f };
    juce::uint32 lastPlayPress = 0;
    std::atomic<bool> recording { false }, stacking { false }, stackAfterRecording { false };
    float sliceStart = -1.0f;

    juce::AudioBuffer<float> renderBuffer, inputBlock, outputBlock;
    int recordCapacity = 0;                     // samples reserved in the clip for a recording
    std::atomic<bool> loopStarted { false }, loopArmed { false }, pendingRecordStop { false };
    juce::OwnedArray<MidiParam> loopPoints;
    CueControl cues;

    std::atomic<int> playState { Idle }, playMode { OneShot };
    TriggerInbox inbox;
    juce::Array<PendingTrigger> pending;
    juce::Array<ClipRenderer::Trigger> renderTriggers;
    std::atomic<float> playPosition { 0.0f };
    std::atomic<float> playbackRate { 1.0f };
    std::atomic<bool> scrubbing { false };
    std::atomic<double> recordPosition { 0.0 };
    juce::Array<float> rateBuffer;
    std::atomic<double> sampleRate { 44100.0 }; // set by prepare, read by the session loader too
    int lastBlockSize = 512;

    EventList launchEvents, playEvents;
    std::array<EventList, CueControl::numCues> cueEvents;

    // Work handed from the audio thread to the message thread.
    std::atomic<bool> clearRequested { false }, recordRequested { false },
                      finishRequested { false }, resyncRequested { false }, paramsSyncRequested { false },
                      stackToggleRequested { false }, activationRequested { false };

    static constexpr int logSize = 256;
    std::array<Request, logSize> requestLog;
    std::atomic<int> requestCount { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SamplePlayer)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePlayer)
};
