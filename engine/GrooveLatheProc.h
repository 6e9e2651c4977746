#pragma once

#include "framework/InternalPlugin.h"
#include "engine/FFTProcessor.h"
#include "engine/SpectralFrame.h"
#include "engine/FingerprintMatcher.h"
#include "engine/BeatSequence.h"
#include "engine/MultiBandEQProcessor.h"
#include "engine/SamplePlayer.h"
#include "engine/SpscQueue.h"
#include "engine/HitLevelMeter.h"
#include "engine/OnsetLocator.h"

#include <array>
#include <limits>

/**
    The product processor: the drum re-player the factory creates for the host or the standalone
    program.

    The audio thread writes a one-bar ring of the input and marks the analysis frames the transport
    has passed; the "LW Allocator" thread analyses them, learns and recognises hit sounds, writes
    the pattern and starts the six sample players. The delayed dry input ("Thru") and the replayed
    drums ("Beats") are crossfaded, equalised and mixed to the output.
*/
class GrooveLatheProc : public InternalPlugin
{
public:
    GrooveLatheProc();
    ~GrooveLatheProc() override;

    const juce::String getName() const override     { return "Groove Lathe"; }

    void prepare (double processingRate, int processingBlock) override;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createEditorComponent() override;

    /** Offers the program's own processors that serve as effects (the four-band equaliser) in
        every effect menu of the process; the program does it as it makes its processor. */
    static void offerOwnEffects (MySharedData& shared);
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void loadExtraState (juce::ValueTree sessionTree) override;
    void restoreOwnedValues (juce::ValueTree sessionTree) override;
    void saveExtraState (juce::ValueTree sessionTree) override;
    void loadSessionState (juce::ValueTree session) override;
    void saveSessionState (juce::ValueTree session) override;

    //==============================================================================
    /** Where in the bar a transport position lies, 0 (inclusive) to 1 (exclusive). */
    static double getBarPhase (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position);

    /** Frames per bar (32 to 512 when given as 1/32 .. 1/512). The grid is rebuilt by the
        analysis thread; the audio thread never waits for it. */
    void setFrameDivision (float division);

    /** The analysis window as a fraction of the bar (1/32 .. 1/512 in the editor's size box): the
        power of two at or above that much of the bar. It follows the bar the host plays: a tempo
        or metre for which the fraction gives another size re-sizes it (on the analysis thread),
        and the reported latency with it. */
    void setAnalysisSizeDivision (int windowsPerBar);
    int getAnalysisSizeDivision() const noexcept    { return sizeDivision.load(); }

    /** A window of size samples (the power of two at or above) for the bar as it is now; the
        fraction of the bar that gives it is what the window follows from then on. */
    void setAnalysisFftSize (int size);
    int getAnalysisFftSize() const                  { return analysisFft.getFftSize(); }

    /** The window a bar of barLength samples gets at 1/windowsPerBar of it. */
    static int fftSizeForBar (int barLength, int windowsPerBar) noexcept;

    /** The smallest fraction of the bar (a power of two, 1/1 .. 1/65536) whose window is no
        larger than size: the size box entry that gives a window of size for this bar. */
    static int sizeDivisionFor (int barLength, int size) noexcept;
    void selectFingerprintSlot (int index);

    /** The next frame the analysis thread will analyse. */
    int getAnalysisCursor() const noexcept          { return analysisCursor.load(); }

    /** True until every frame the audio thread has handed over has been analysed. */
    bool isAnalysisBehind() const noexcept          { return framesAnalysed.load() < framesHandedOver.load(); }

    /** Frames whose audio the history had already overwritten with the next bar's by the time
        the analysis had read them: it fell a bar behind the input (a real-time run then gives
        other notes than an offline render, which waits for the analysis). */
    int getFramesReadTooLate() const noexcept       { return framesReadTooLate.load(); }

    /** Notes the audio thread got from the analysis only after the block they were due in: the
        analysis took longer than a block's time (a real-time run then plays them later than an
        offline render does). */
    int getNotesPlayedLate() const noexcept         { return notesPlayedLate.load(); }
    bool isRebuildPending() const noexcept;

    /** Frames in the grid the audio thread currently hands over. */
    int getNumFrames() const;

    /** What the analysis decided about a frame or an onset it looked at: what measuring the
        detection needs to tell which test a missed hit failed. Times are on the processor's own
        sample clock (processing samples since prepare). */
    struct DetectionEvent
    {
        enum Kind : juce::uint8
        {
            frame,          // a frame analysed: time = its start, strength / variance its change levels (dB)
            note,           // an onset that played a slot's note: time = the onset, slot
            unmatched,      // an onset no slot took
            tooShort,       // a run with nothing left to look at after the last onset's attack (time = run start)
            withinGap,      // an onset closer to the last one than the minimum gap
            weakRise,       // an onset whose attack rose less than the minimum (value = the rise)
            weakGrowth,     // an onset that lifted its bands too little (value = the growth)
            faint           // a soft onset with neither a clear attack nor a hit's level (value = the growth)
        };

        Kind kind = frame;
        juce::int64 time = 0;
        float strength = -100.0f, variance = -100.0f, value = 0.0f;
        bool hit = false;
        int slot = -1;
    };

    using DetectionTrace = SpscQueue<DetectionEvent, 8192>;

    /** The analysis thread writes what it decides into trace (the caller reads it, and keeps it
        until it sets another or none); events that find it full are dropped. */
    void setDetectionTrace (DetectionTrace* trace) noexcept { detectionTrace = trace; }

    /** The delay of the Thru path and of the live notes behind the input, in processing samples:
        the analysis window, one frame to see a hit's peak, one block to hand it back, a margin. */
    int getAnalysisLatency() const noexcept         { return analysisLatency.load(); }

    BeatSequenceSet& getPattern() noexcept          { return pattern; }
    FingerprintMatcher& getMatcher() noexcept       { return matcher; }
    static constexpr int numPlayers = 6;
    SamplePlayer* getPlayer (int index) const       { return players[index]; }
    MultiBandEQProcessor& getEqualiser (int index)  { return *equalisers[juce::jlimit (0, 1, index)]; }
    const juce::AudioBuffer<float>& getSnapshot() const noexcept { return snapshotBuffer; }
    juce::CriticalSection& getFramesLock() noexcept { return framesLock; }
    const juce::OwnedArray<SpectralFrame>& getFrames() const noexcept { return frames; }

    /** The parameters of the processor's own list, by their place in it. */
    enum ParamIndex { enabledParam = 0, thruputParam, beatsParam, crossfadeParam, magThresholdParam,
                      varThresholdParam, thruLoParam, thruMidParam, thruMidHiParam, thruHiParam,
                      beatsLoParam, beatsMidParam, beatsMidHiParam, beatsHiParam };

    /** The shipped detection thresholds, in dB: onsets stand well above the frame-to-frame
        change of decaying and noisy sound on the first, the second lets every onset through. */
    static constexpr float defaultMagThreshold = FingerprintSlot::defaultMagnitudeThreshold;
    static constexpr float defaultVarThreshold = FingerprintSlot::defaultVarianceThreshold;

    /** The crossfade's two path gains for a normalised "Crossfade" position. */
    static std::pair<float, float> crossfadeGains (float normalisedCrossfade);

    /** Notes land on this grid of the bar in the pattern (nearest step): fine enough for 16th
        notes and their triplets to keep where they were played. */
    static constexpr float patternGrid = 1.0f / 128.0f;

    /** Onsets closer than this (in seconds) are one hit: drums struck together. */
    static constexpr double minimumOnsetGap = 0.03;

    /** How much a hit's attack must rise in a few milliseconds: the sum over its bands of how
        far each rose, in log10 units (four bands rising by 10 dB make 2). */
    static constexpr float minimumOnsetRise = 3.0f;

    /** How much a hit must raise the bands it rises in over the 20 ms before it (energy ratio of
        the rise to what was there, see HitLevelMeter::Hit::growth; 1 is +3 dB). */
    static constexpr float minimumOnsetGrowth = 1.0f;

    /** How far a hit must raise its bands, each against its own level (the mean rise in dB, see
        HitLevelMeter::Hit::bandRise), to be a clear attack however softly its frames change: a
        soft hat over an accented hat's ring lifts most of its bands, while a tail's bumps lift
        one or two. 3 dB is each band holding twice what it held, on average. It spares a hit the
        softness test only, never the growth test: an onset adding less than the tail under it
        held (a tom over the last tom's ring) would be matched and given its velocity by the
        little it added over that tail, and land in another drum's note at a wrong velocity. */
    static constexpr float clearBandRise = 3.0f;

    /** What an onset's lift of its bands says: too little to be a hit (a reverb's build-up,
        noise under a tail), a hit, or a hit with a clear attack (no softness test then). */
    enum class Lift { none, some, clear };
    static Lift judgeLift (const HitLevelMeter::Hit& hit) noexcept;

    /** An onset whose frames' change stays within this many dB above "Mag Threshold" is a soft
        one: the tail of a hit or the noise under it bumps that high too. It is a hit when its
        attack is clear (rise and growth at least the two values below), or when it is loud
        enough beside the hits of the last bar (its level at least the share below of the
        loudest's): a tail's bumps lie well below the soft hits played among them. */
    static constexpr float softOnsetBand = 4.0f;
    static constexpr float softOnsetRise = 4.0f;
    static constexpr float softOnsetGrowth = 2.5f;
    static constexpr float softOnsetLevelShare = 0.15f;

    /** How sharply (dB) the change must grow within a run of hit frames to count as a new attack. */
    static constexpr float restartRise = 6.0f;

    //==============================================================================
    /** The analysis thread: analyses the frames the audio thread hands over, in order, and
        rebuilds the frame grid when their shape changes. */
    class LW_Allocator : public juce::Thread
    {
    public:
        explicit LW_Allocator (GrooveLatheProc& ownerToUse);
        ~LW_Allocator() override;

        void run() override;
        void stop (int timeoutMs);

        std::atomic<float> division { 1.0f / 128.0f };     // of the grid last asked for
        std::atomic<float> fftSize { 1024.0f };

    private:
        GrooveLatheProc& owner;
    };

    /** A frame the audio thread has seen complete: where it lies in the bar, the grid it
        belongs to, and its start on the processor's own sample clock. */
    struct FrameJob
    {
        int frame = 0;
        int numFrames = 0;
        int fftSize = 0;
        int barLength = 0;
        float hop = 0.0f;
        juce::int64 start = 0;          // sample clock of the frame's first sample
        bool afterGap = false;          // the input before it was not heard (start, stop, jump)
        juce::int64 handedOverBy = 0;   // sample clock at the end of the block that handed it over
    };

    /** Analyses one handed-over frame: its features, the hit decision and what follows. */
    void analyseJob (const FrameJob& job);

    /** Analyses frame index of the grid (filled from the analyser's history), returns the hit flag. */
    bool analyseFrame (int index, const FrameJob& job);
    void onFrameAnalysed (int index, bool hit, const FrameJob& job);

    //==============================================================================
    // What the editor's views read and change.
    //
    // A grid rebuild frees the frames, and the analysis thread rewrites a frame while it analyses
    // it: views hold frames by index and copy what they draw under the frames lock. The matcher's
    // per-step hit records are written by the analysis thread without a lock, so it hands the
    // views a copy after every frame; a slot's learned data is read and changed under the
    // matcher's work lock, which its matching holds.

    /** The bar's hits as the analysis thread last handed them over. */
    struct HitView
    {
        std::array<juce::uint8, FingerprintMatcher::numSteps> history {};
        std::array<std::array<juce::uint8, FingerprintMatcher::numSteps>, FingerprintMatcher::numSlots> slots {};

        static int stepOf (float phase) noexcept;

        /** The slots whose record at step int (phase x 256) holds a hit. */
        juce::Array<int> slotsHitAtPhase (float phase) const;
        bool isHistoryMarkedAt (float phase) const noexcept;
    };

    HitView getHitView() const;

    /** What the views show of a slot's learned data, read at one moment. */
    struct SlotView
    {
        juce::String name;
        float scanLo = 0.0f, scanHi = 1.0f;
        float magnitudeThreshold = defaultMagThreshold, varianceThreshold = defaultVarThreshold;
        float fingerprintDeviation = 0.0f;      // of the fingerprint's mel cepstrum
        std::vector<float> cepstrum;            // the windowed fingerprint's mel cepstrum
        float cepstrumNorm = 0.0f, cepstrumDeviation = 0.0f;
        std::vector<float> melChange;           // the fingerprint's mel change
    };

    /** Fills out (reusing its storage) with slot index's fields; false for no such slot. */
    bool readSlot (int index, SlotView& out);

    /** Calls visit (index, frame) for every frame of the grid under the frames lock and returns
        the frame count. visit copies what it needs and keeps nothing. */
    template <typename Visit>
    int visitFrames (Visit&& visit) const
    {
        const juce::ScopedLock sl (framesLock);

        for (int i = 0; i < frames.size(); ++i)
            visit (i, static_cast<const SpectralFrame&> (*frames.getUnchecked (i)));

        return frames.size();
    }

    /** Calls visit (frame) for frame index under the frames lock; false when there is none. */
    template <typename Visit>
    bool visitFrame (int index, Visit&& visit) const
    {
        const juce::ScopedLock sl (framesLock);

        if (auto* frame = frames[index])
        {
            visit (static_cast<const SpectralFrame&> (*frame));
            return true;
        }

        return false;
    }

    /** Copies frame index into out, resizing out (outside the lock) to the frame's shape first;
        false for a frame outside the grid. */
    bool copyFrame (int index, SpectralFrame& out) const;

    /** Copies a slot's fingerprint frame into out; false for no such slot. */
    bool copySlotFingerprint (int slotIndex, SpectralFrame& out);

    /** Makes frame index of the grid the fingerprint of a slot; nothing for a frame outside the
        grid or one that has not been analysed. */
    void learnSlotFromFrameIndex (int slotIndex, int frameIndex);

    /** The slot forgets its fingerprint. */
    void clearSlot (int slotIndex);

    /** The slot's scan range, each end kept within 0..1 and lo not above hi. */
    void setSlotScanRange (int slotIndex, float lo, float hi);

    /** Centres the statistics of the slot's fingerprint mel change on its scan range, as the
        free band range a frame is taught with describes the sound. */
    void centreSlotOnScanRange (int slotIndex);

    /** A slot's own gate (the parameters are left as they are). */
    void setSlotThreshold (int slotIndex, bool variance, float thresholdDb);

    FingerprintSlot* getSelectedSlot() const noexcept       { return selectedSlot.load(); }
    int getSelectedSlotIndex();

    /** How far the analysis graph has drawn the bar (a frame index); the smoke graph follows it. */
    int getDisplayCursor() const noexcept                   { return displayCursor.load(); }
    void setDisplayCursor (int frame) noexcept              { displayCursor = frame; }

    /** The hop and processing rate of the frames last analysed. */
    float getAnalysisHop() const noexcept                   { return analysisHop.load(); }
    double getAnalysisRate() const noexcept                 { return analysisRate.load(); }

    /** The snap of note positions in the pattern's editor, as a fraction of the bar; one value
        for the process, 0 for none. The engine places notes on its own finer grid. */
    static inline std::atomic<float> recordSnap { 0.125f };

    /** A bar position (0..1) truncated to the snap; unchanged while the snap is 0. */
    static double snapToRecordGrid (double barPosition) noexcept;

    //==============================================================================
    // What the product page reads and sets directly (message thread; the audio thread reads
    // the flags once per block).

    /** The delayed input and the replayed drums, each with its own strip. */
    AudioNode& getThruNode() noexcept                       { return thruNode; }
    AudioNode& getBeatsNode() noexcept                      { return beatsNode; }

    /** Whether a player that has been silent for a second and is at rest (SamplePlayer::isAtRest)
        is left out of the block; off, every player runs every block (tests compare the two). */
    std::atomic<bool> letPlayersRest { true };

    /** How many players the last block left out. */
    int getNumRestingPlayers() const noexcept               { return numRestingPlayers.load(); }

    /** The path effect slot 0 (first) and slot 1 (second) process: Thru when true, else Beats. */
    std::atomic<bool> firstEffectOnThru { true }, secondEffectOnThru { false };

    /** The analysis window: 1 Hann, 0 rectangular. */
    int getAnalysisWindow() const noexcept                  { return analysisFft.windowType.load(); }
    void setAnalysisWindow (int type);

    /** The samples between two analysis frames of the current grid. */
    float getAnalysisFftHop() const noexcept                { return analysisFft.getHop(); }

private:
    /** Hands the views the hit records and the grid's timing (analysis thread, after each frame). */
    void publishForViews (const FrameJob& job);

    HitView publishedHits;                          // guarded by framesLock
    std::atomic<int> displayCursor { 0 };
    std::atomic<float> analysisHop { 0.0f };
    std::atomic<double> analysisRate { 44100.0 };

private:
    /** The host's transport in processing samples, for the internal processors. */
    struct ProcessingPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override;
        std::atomic<juce::AudioPlayHead*> source { nullptr };
        std::atomic<int> factor { 1 };
    };

    /** A note for the MIDI output and a player, due at a sample of the processor's clock. */
    struct TimedNote
    {
        juce::int64 due = 0;
        int slot = 0;
        float velocity = 0.0f;          // 0 for a note-off
    };

    /** The onset of the run of hit frames being watched: the frame with the strongest change so far. */
    struct OnsetCandidate
    {
        bool valid = false;
        int frame = 0;
        float strength = 0.0f;
        juce::int64 start = 0;
        juce::int64 runStart = 0;
    };

    void buildGrid (int count, int size);
    void rebuildGridIfNeeded (const FrameJob& job);
    void handOverFrames (juce::int64 hostTime, int numSamples, int barLength);
    void waitForAnalysis();
    void playLiveNotes (int numSamples);
    void playPattern (double phase, int numSamples, int barLength);
    /** Works out the features of stored sounds the session brought (samples not analysed yet)
        and makes their slots ready; nothing until the processor has been prepared. Any thread:
        it uses only the matcher's tools, under its work lock. */
    void completeFingerprints();
    void followThresholdParameters();
    /** What became of a candidate onset: a note (or a hit no slot took), part of the last onset's
        hit, or turned down as no attack at all. */
    enum class OnsetVerdict { taken, sameHit, notAnAttack };
    OnsetVerdict emitOnset (const FrameJob& job, int bodyFrame);

    /** The run of hit frames being watched is over: its onset, if one is pending, is decided on
        what was heard of it (see emitOnset), and the next run starts afresh. */
    void closeRun (const FrameJob& job, int bodyFrame);

    /** Forgets the run being watched without deciding its onset. */
    void forgetRun() noexcept;

    /** The level of the loudest hit heard in the last bar up to now (0 when none). */
    float loudestRecentHit (juce::int64 now, int barLength) const noexcept;
    juce::int64 locateOnset (juce::int64 from, juce::int64 to, const FrameJob& job);
    /** The hit at onset (see HitLevelMeter), from audio heard up to heardUpTo; unmeasured, its
        level is 0 and its growth the largest. */
    HitLevelMeter::Hit measureHit (juce::int64 onset, juce::int64 heardUpTo, const FrameJob& job);
    /** Reads length samples of the history, from the job's sample from on, into dest; false if
        there is no history or length is not below its length. Needs job.barLength > 0. */
    bool readHistoryAt (juce::int64 from, int length, const FrameJob& job, float* dest);
    void writeNote (int slot, float level, juce::int64 onset, bool retrigger, const FrameJob& job);
    void trackReleases (const SpectralFrame& frame, const FrameJob& job);
    void removePassedNotes (const FrameJob& job);
    void queueNote (juce::int64 due, int slot, float velocity);

    /** The latency (processing samples) for a window of fftSize on a bar of barLength. */
    int latencyFor (int fftSize, int barLength) const noexcept;

    /** How far the Thru path runs behind the input in a block of numSamples: the latency, within
        what the ring holds. The dry copy the base blends in keeps the same delay. */
    int thruDelay (int numSamples) const noexcept;
    int getDryDelay (int numSamples) const noexcept override     { return thruDelay (numSamples); }

    /** Works out the latency from the current window and bar and tells the host: at once on the
        message thread (or with none), otherwise through the message thread, since the host reads
        the latency there. */
    void updateLatency();

    /** Hands the latency last worked out to the host. */
    void tellHostLatency();

    /** Audio thread: the window and latency the bar it plays now asks for; a change is handed to
        the analysis thread (re-size) and through it to the message thread (host's latency). */
    void followBar (int barLength) noexcept;

    /** Analysis thread: makes the window n samples (the transforms, the grid and the matcher's
        frames are allocated here, never on the audio thread). */
    void applyAnalysisFftSize (int n);

    /** Tells the host the latency the audio thread last worked out, from the message thread. */
    struct LatencyAnnouncer : juce::AsyncUpdater
    {
        explicit LatencyAnnouncer (GrooveLatheProc& ownerToUse) : owner (ownerToUse) {}
        ~LatencyAnnouncer() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;
        GrooveLatheProc& owner;
    };

    ProcessingPlayHead processingPlayHead;
    juce::AudioBuffer<float> ringBuffer, snapshotBuffer;
    int writePosition = 0;

    FFTProcessor analysisFft, wideFft, cepstrumFft;
    FingerprintMatcher matcher;
    std::atomic<FingerprintSlot*> selectedSlot { nullptr };
    int consecutiveHits = 0;

    std::unique_ptr<LW_Allocator> allocator;
    juce::CriticalSection framesLock;
    juce::OwnedArray<SpectralFrame> frames;
    int gridStorage = 0;                            // the largest window the grid's frames have room for
    std::atomic<int> numFrames { 128 };
    std::atomic<bool> historyWasReset { true };
    int audioCursor = 0;
    std::atomic<int> analysisCursor { 0 };

    // Audio thread: which frames its blocks have completed.
    juce::int64 sampleClock = 0;                    // processing samples since prepare
    juce::int64 expectedHostTime = -1;              // where the next block continues the last
    juce::int64 heardFrom = 0;                      // host time since which the input is unbroken
    juce::int64 nextFrameBar = 0;                   // the next frame to complete: its bar ...
    int nextFrameIndex = 0;                         // ... and its place in the bar
    bool gapBeforeNextFrame = true;
    std::atomic<juce::int64> framesHandedOver { 0 }, framesAnalysed { 0 };
    std::atomic<juce::int64> historyWrittenTo { 0 };     // sample clock up to which the history holds the input
    std::atomic<int> framesReadTooLate { 0 }, notesPlayedLate { 0 };
    SpscQueue<FrameJob, 2048> frameJobs;
    juce::WaitableEvent frameAnalysed;

    // Analysis thread: the chain of frames and the hit being watched.
    bool previousFrameValid = false;
    OnsetCandidate candidate;
    bool onsetTakenInRun = false;
    float weakestSinceOnset = 0.0f;
    juce::int64 lastOnset = std::numeric_limits<juce::int64>::min();
    std::vector<float> onsetWork;
    OnsetLocator onsetLocator;
    std::array<std::pair<juce::int64, float>, 128> recentHits {};    // onset time and level of the last hits heard
    int nextRecentHit = 0;
    std::vector<float> levelWork;
    HitLevelMeter levelMeter;
    std::atomic<DetectionTrace*> detectionTrace { nullptr };
    void trace (const DetectionEvent& event) noexcept
    {
        if (auto* t = detectionTrace.load())
            t->push (event);
    }
    MelFilterbank melBank;
    float lastMagParameter = defaultMagThreshold, lastVarParameter = defaultVarThreshold;
    std::vector<juce::int64> soundingSince;         // per slot: due time of its note-on

    BeatSequenceSet pattern;
    SpscQueue<TimedNote, 1024> liveMidi;            // analysis thread to audio thread
    std::array<TimedNote, 256> waitingNotes {};     // audio thread: queued, not yet due
    int numWaitingNotes = 0;
    std::vector<float> cepstrumScratchA, cepstrumScratchB;
    double lastStepPhase = 0.0;
    float analysisGrid = patternGrid;

    AudioNode thruNode { "" }, beatsNode { "" };
    juce::AudioBuffer<float> thruBuffer, beatsBuffer, playerBuffer;
    juce::MidiBuffer playerMidi;
    float lastThruGain = 0.0f, lastBeatsGain = 0.0f;

    juce::OwnedArray<SamplePlayer> players;
    std::array<int, numPlayers> quietSamples {};    // per player: processing samples its output has been silent
    std::atomic<int> numRestingPlayers { 0 };
    std::unique_ptr<MultiBandEQProcessor> equalisers[2];

    juce::MidiBuffer localMidi, patternMidi, emptyMidi;
    double currentRate = 44100.0;
    std::atomic<double> preparedRate { 0.0 };       // currentRate once a host has prepared the processor
    int currentBlockSize = 512;
    std::atomic<int> currentBarLength { 0 };
    std::atomic<int> analysisLatency { 0 };

    // The window as a fraction of the bar, and the size the audio thread cuts frames for: the
    // analysis thread follows it when a frame of that size arrives.
    std::atomic<int> sizeDivision { 64 };
    std::atomic<int> wantedFftSize { 0 };
    std::atomic<bool> latencyToAnnounce { false };
    LatencyAnnouncer latencyAnnouncer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrooveLatheProc)
};
