#pragma once

#include "framework/InternalPlugin.h"
#include "engine/FFTProcessor.h"
#include "engine/SpectralFrame.h"
#include "engine/FingerprintMatcher.h"
#include "engine/BeatSequence.h"
#include "engine/MultiBandEQProcessor.h"
#include "engine/SamplePlayer.h"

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
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void loadExtraState (juce::ValueTree sessionTree) override;
    void saveExtraState (juce::ValueTree sessionTree) override;
    void loadSessionState (juce::ValueTree session) override;
    void saveSessionState (juce::ValueTree session) override;

    //==============================================================================
    /** Where in the bar a transport position lies, 0 (inclusive) to 1 (exclusive). */
    static double getBarPhase (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position);

    void setFrameDivision (float division);
    void setAnalysisFftSize (int size);
    int getAnalysisFftSize() const                  { return analysisFft.getFftSize(); }
    void selectFingerprintSlot (int index);

    /** The analysis thread's cursor, and the frame it will stop at given the audio written so far. */
    int getAnalysisCursor() const noexcept          { return analysisCursor.load(); }
    int getAnalysisTarget() const;
    bool isRebuildPending() const noexcept          { return allocator->rebuild.load() || allocator->rebuilding.load(); }

    int getNumFrames() const;
    BeatSequenceSet& getPattern() noexcept          { return pattern; }
    FingerprintMatcher& getMatcher() noexcept       { return matcher; }
    SamplePlayer* getPlayer (int index) const       { return players[index]; }
    MultiBandEQProcessor& getEqualiser (int index)  { return *equalisers[juce::jlimit (0, 1, index)]; }
    const juce::AudioBuffer<float>& getSnapshot() const noexcept { return snapshotBuffer; }
    juce::CriticalSection& getFramesLock() noexcept { return framesLock; }
    const juce::OwnedArray<SpectralFrame>& getFrames() const noexcept { return frames; }

    /** The parameters of the processor's own list, by their place in it. */
    enum ParamIndex { enabledParam = 0, thruputParam, beatsParam, crossfadeParam, magThresholdParam,
                      varThresholdParam, thruLoParam, thruMidParam, thruMidHiParam, thruHiParam,
                      beatsLoParam, beatsMidParam, beatsMidHiParam, beatsHiParam };

    /** The crossfade's two path gains for a normalised "Crossfade" position. */
    static std::pair<float, float> crossfadeGains (float normalisedCrossfade);

    //==============================================================================
    /** The analysis thread: rebuilds the frame grid when asked and analyses marked frames. */
    class LW_Allocator : public juce::Thread
    {
    public:
        explicit LW_Allocator (GrooveLatheProc& ownerToUse);
        ~LW_Allocator() override;

        void run() override;
        void rebuildFrames();
        void stop (int timeoutMs);

        std::atomic<float> division { 1.0f / 128.0f };
        std::atomic<float> fftSize { 1024.0f };
        std::atomic<bool> rebuild { true };
        std::atomic<bool> rebuilding { false };

    private:
        GrooveLatheProc& owner;
    };

    /** One step of the analysis thread: analyses the frames between its cursor and the transport. */
    void analysisStep();
    bool analyseFrame (int index);
    void onFrameAnalysed (int index, bool hit);

private:
    /** The host's transport in processing samples, for the internal processors. */
    struct ProcessingPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override;
        std::atomic<juce::AudioPlayHead*> source { nullptr };
        std::atomic<int> factor { 1 };
    };

    void startAllocator();
    void restartAnalysis (float division);
    void markFrames (double phase);
    void playPattern (double phase, int numSamples, int barLength);
    void completeFingerprints();
    void analyseFingerprint (FingerprintSlot& slot);
    void writeHitNotes (double frameStartInBar, double frameEndInBar, double frameTopInBar);
    float snapToAnalysisGrid (double barFraction) const;

    ProcessingPlayHead processingPlayHead;
    juce::AudioBuffer<float> ringBuffer, snapshotBuffer;
    int writePosition = 0;

    FFTProcessor analysisFft, wideFft, cepstrumFft;
    FingerprintMatcher matcher;
    FingerprintSlot* selectedSlot = nullptr;
    int consecutiveHits = 0;

    std::unique_ptr<LW_Allocator> allocator;
    juce::CriticalSection framesLock;
    juce::OwnedArray<SpectralFrame> frames;
    std::atomic<int> numFrames { 0 };
    std::atomic<bool> historyWasReset { true };
    int audioCursor = 0;
    std::atomic<int> analysisCursor { 0 };

    BeatSequenceSet pattern;
    juce::MidiMessageCollector liveMidi;
    std::vector<float> cepstrumScratchA, cepstrumScratchB;
    double lastStepPhase = 0.0;
    float analysisGrid = 0.125f;

    AudioNode thruNode { "" }, beatsNode { "" };
    juce::AudioBuffer<float> thruBuffer, beatsBuffer, playerBuffer;
    juce::MidiBuffer playerMidi;
    float lastThruGain = 0.0f, lastBeatsGain = 0.0f;
    bool fxSlot0OnThru = true, fxSlot1OnThru = false;

    juce::OwnedArray<SamplePlayer> players;
    std::unique_ptr<MultiBandEQProcessor> equalisers[2];

    juce::MidiBuffer localMidi, patternMidi, emptyMidi;
    juce::AudioBuffer<float> analysisScratch;
    double currentRate = 44100.0;
    int currentBarLength = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrooveLatheProc)
};
