#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <atomic>

/**
    The audio of one sample player: a two-channel float buffer kept at the processing rate.

    Files are read on the clip's own "Clip Loader" thread (or inline when asked), resampled to the
    target rate, given 10 ms edge fades where they start or end mid-wave, and summarised as RMS
    peaks for drawing. A missing, unreadable or empty file leaves the clip empty and usable.

    Loading and clearing never write or delete anything on disk. The clip writes only when asked
    to (writeToFile / writeToFileAsync), for files the program itself creates, and always through
    a temporary file that takes the file's place only once written whole (WholeFileWriter).

    Threads: the audio thread reads the buffer inside a ScopedReadAccess, which never waits: it
    fails while the storage is being replaced. The storage is replaced (load, clear, resize) only
    under exclusive access, so it never moves while another thread reads it. A load decodes into a
    separate buffer and swaps it in at the end.
*/
class AudioClip : public juce::ChangeBroadcaster,
                  public juce::Thread
{
public:
    AudioClip();
    ~AudioClip() override;

    //==============================================================================
    /** Loads a file. Same file as now: true, nothing happens. Missing file, or a file of a kind
        the clip does not read (canRead): the clip is cleared, false. Otherwise reads inline
        (synchronous) or on the loader thread; true. */
    bool loadFromFile (const juce::File& file, bool synchronous);

    /** Loads the file at that path on the loader thread (the editor's file drop). */
    void loadFile (const juce::String& path);

    /** Stops a running load or write, then empties the clip (no file, no audio, no peaks). */
    void clear();

    /** Writes the buffer to a file the program owns (a recording, a download), synchronously.
        ".wav" gives 32-bit float WAV, ".aif"/".aiff" 24-bit AIFF, anything else 24-bit FLAC, at the target
        rate. The data goes to a temporary sibling that replaces the file only when complete. On
        success the clip's file becomes that file. */
    bool writeToFile (const juce::File& file);

    /** The same on the loader thread; a change message follows. False when a load is running. */
    bool writeToFileAsync (const juce::File& file);

    //==============================================================================
    /** Writes the clip's file into a player's state: "path" and "fileToLoad" when the file exists,
        otherwise an empty "path". */
    void saveState (juce::ValueTree s) const;

    /** Restores the clip from a player's state (nothing while loading): the first existing
        absolute file of "fileToLoad", "path" and the legacy child "AudioClip"'s "path" is loaded
        on the loader thread; when the last candidate named no existing file the clip is cleared. */
    void loadState (juce::ValueTree s);

    //==============================================================================
    /** True from loadFromFile until the read has finished. */
    bool isLoading() const noexcept                 { return loading.load(); }

    /** Not loading, the loader thread idle, and audio present. */
    bool isReady() const noexcept;

    /** Counts the files read in completely, so a listener can tell a finished load from the
        clip's other change messages (peaks, writes, clearing). */
    int getLoadCount() const noexcept               { return loadCount.load(); }

    /** Load progress 0..1 for the editor. */
    float getLoadProgress() const noexcept          { return progress.load(); }

    /** The clip's file (empty when none). Not for the audio thread. */
    juce::File getFile() const;

    /** The length in samples; safe from any thread. */
    int getNumSamples() const noexcept              { return length.load(); }

    void setTargetSampleRate (double newRate) noexcept  { targetRate.store (newRate); }
    double getTargetSampleRate() const noexcept         { return targetRate.load(); }

    //==============================================================================
    /** Non-blocking shared access to the buffer, for the audio thread (and any reader that must
        not wait). Check isLocked() before touching getBuffer(). Writing samples in place is
        allowed under it; changing the buffer's size is not. */
    class ScopedReadAccess
    {
    public:
        explicit ScopedReadAccess (const AudioClip& c) noexcept;
        ~ScopedReadAccess() noexcept;
        bool isLocked() const noexcept              { return locked; }

    private:
        const AudioClip& clip;
        bool locked;
        JUCE_DECLARE_NON_COPYABLE (ScopedReadAccess)
    };

    /** Blocking exclusive access for threads other than the audio thread: waits until no reader
        is inside, then keeps new readers out until destroyed (e.g. to rewrite a take). */
    class ScopedWriteAccess
    {
    public:
        explicit ScopedWriteAccess (AudioClip& c) noexcept;
        ~ScopedWriteAccess() noexcept;

    private:
        AudioClip& clip;
        JUCE_DECLARE_NON_COPYABLE (ScopedWriteAccess)
    };

    /** The audio. Only touch it inside a ScopedReadAccess / ScopedWriteAccess, or from the thread
        that owns the clip while the loader is idle. */
    juce::AudioBuffer<float>& getBuffer() noexcept               { return buffer; }
    const juce::AudioBuffer<float>& getBuffer() const noexcept   { return buffer; }

    /** Grows the storage so that later resizes up to numSamples need no allocation.
        Blocking; not for the audio thread. */
    void reserve (int numSamples);

    /** Changes the length, keeping or clearing the content (new samples are zero). Never waits:
        false while another thread reads. Allocates only beyond the reserved capacity. */
    bool tryResize (int numSamples, bool keepContent);

    /** The same for threads that may wait (not the audio thread). */
    void resize (int numSamples, bool keepContent);

    //==============================================================================
    /** The RMS summary for drawing, on the message thread; 0 while loading. Channel -1 is the
        mean of both channels. */
    float getPeak (int sample, int samplesPerPixel, int channel);

    /** Marks the summary chunks that cover a written region as stale; they are recomputed on the
        next getPeak. Allocation- and lock-free, so recording may call it on the audio thread. A
        negative start counts from the end; samples are taken modulo the clip length. */
    void updatePeaks (int startSample, int numSamples) noexcept;

    /** The chunk size of the summary (0 = none yet). */
    float getSamplesPerPeak() const;

    //==============================================================================
    /** Copies the clip file's tags into a player's meta tree: "filename", "path", "title",
        "artist", "album", "duration", "length", "loop_start"/"loop_end", and every other tag under
        its own (sanitised) name, except names that would overwrite keys choosing files, paths or
        requests. False when the file cannot be read. */
    bool readMetadataInto (juce::ValueTree meta) const;

    /** Copies tags into a meta tree under their names reduced to a-z, A-Z, 0-9 and underscore,
        skipping empty and protected names. */
    static void copyTags (const juce::StringPairArray& tags, juce::ValueTree meta);

    /** The keys a file's tags may never write into a meta tree (compared case-insensitively). */
    static bool isProtectedMetaKey (const juce::String& key);

    /** The clip tempo estimate: the tempo at which the clip spans one 4-beat bar, folded into
        80..200 bpm; 0 for clips longer than 60 s, 120 when nothing fits. */
    static float estimateTempo (double lengthInSamples, double sampleRate);

    /** The bars a loop of this length most likely spans (a power of two), assuming 80..180 bpm. */
    static float guessLoopBars (double lengthInSamples, double sampleRate);

    /** For a preview named "<name>_p.<ext>": the full version beside it, the last existing of
        "<name>.wav", ".aif", ".aiff", ".flac". Otherwise the file itself. */
    static juce::File resolvePreview (const juce::File& file);

    /** The formats a clip reads: the framework's basic ones (WAV, AIFF, FLAC, Ogg Vorbis). */
    static void registerFormats (juce::AudioFormatManager& formats);

    /** Whether the clip reads files of this kind (by extension, as its reader picks a format):
        the one rule for a file the user drops and a file a session names. */
    static bool canRead (const juce::File& file);

    static constexpr int readChunk = 32768;
    static constexpr int writeChunk = 2048;
    static constexpr int fadeMilliseconds = 10;

private:
    void run() override;
    void readFile();
    bool writeBufferTo (const juce::File& file);
    void smoothEdges (juce::AudioBuffer<float>& audio, double rate) const;
    void buildPeaks (float samplesPerChunk);
    void applyStalePeaks();
    /** Recomputes summary chunks first..last (clamped to the summary); caller holds the lock and
        read access. */
    void fillPeakChunks (int first, int last, float samplesPerChunk);
    void stopLoader();
    bool exitRequested() const;
    void replaceAudio (juce::AudioBuffer<float>& newAudio);
    void setFile (const juce::File& f);

    bool tryEnterRead() const noexcept;
    void exitRead() const noexcept;
    void enterWrite() const noexcept;
    bool tryEnterWrite() const noexcept;
    void exitWrite() const noexcept;

    enum class Job { none, read, write };

    std::atomic<bool> loading { false };
    juce::AudioBuffer<float> buffer;
    juce::CriticalSection lock;          // file, job and peak summary
    juce::File file, fileToWrite;
    Job job = Job::none;
    std::atomic<double> targetRate { 0.0 };
    float samplesPerPeak = 0.0f;
    juce::Array<float> peaks[2];
    std::atomic<float> progress { 0.0f };
    std::atomic<int> length { 0 };
    std::atomic<int> loadCount { 0 };

    // > 0: readers inside; -1: storage being replaced. writersWaiting turns new readers away.
    mutable std::atomic<int> accessState { 0 };
    mutable std::atomic<int> writersWaiting { 0 };

    std::atomic<int> staleFrom { -1 }, staleTo { -1 };
    std::atomic<float> pendingSamplesPerPeak { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioClip)
};
