#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** The process's preview player for presets and clips: a local audio file, or the first part of
    an audio file on the web.

    A preview is decoded completely into memory before it sounds (at most 3 seconds), resampled
    to the device rate when needed and played once, fading out across its last block. The master
    processor mixes it into its output from the audio thread, which only try-locks the preview
    and adds nothing while it is busy; decoding happens on the message thread (files) or on a
    fetch thread of the player's own (web previews).
*/
class AudioPlayer : public juce::ChangeBroadcaster,
                    public juce::AudioSource
{
public:
    AudioPlayer();
    ~AudioPlayer() override;

    //==============================================================================
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}

    /** Adds the playing preview into the given range (audio thread; never blocks). */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    //==============================================================================
    /** Previews a web address: the first bytes are fetched on a thread of the player's own.
        Playing the address that is sounding restarts it without fetching. */
    void play (const juce::URL& address);

    /** Previews a local file (absolute path); a path naming no file stops the player. */
    void playFile (const juce::String& fullPath);

    /** Loads and starts a file (ignored before prepareToPlay and for the file already loaded). */
    void load (const juce::File& file);

    /** First call silences the preview (it stays loaded); a second forgets the source. */
    void stop();

    /** The address or file that is sounding, else "". */
    juce::String getCurrentSource() const;

    bool isPlaying() const noexcept { return playing.load(); }

    /** Decodes the current reader into the preview buffer and starts it (caller holds the
        preview lock). */
    void decodeIntoBuffer();

    /** Length of the decoded preview in samples. */
    int getNumPreviewSamples() const;
    int getNumPreviewChannels() const;

    /** Guards the reader, the preview buffer and the read position. */
    static juce::CriticalSection& getPreviewLock();

private:
    class Fetch;
    void fetchFinished (juce::int64 id, juce::MemoryBlock&& bytes);
    void removeFinishedFetches();

    juce::String requestedPath;
    juce::URL url;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormatManager formatManager;
    std::atomic<int> sampleRate { 0 };
    int position = 0;
    std::atomic<bool> playing { false };
    juce::AudioBuffer<float> buffer { 2, 6000 };
    juce::MemoryBlock data { 100000, true };
    juce::String currentFile;
    std::atomic<int> maxSamples { 10000 };
    std::atomic<int> maxBytes { 100000 };
    std::atomic<juce::int64> requestId { 0 };
    std::atomic<juce::int64> requestCounter { 0 };

    juce::OwnedArray<Fetch> fetches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPlayer)
};
