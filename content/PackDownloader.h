#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

class API_Adaptor;
class LibraryManager;

/** Fetches every preset of one preset pack, with its audio, on its own thread ("Pack
    Downloader"), through an adaptor of its own. Few downloads run at once: the walk waits while
    more than maxOutstanding are queued or under way, and the run ends once all have finished,
    with the library's change message.
*/
class PackDownloader : public juce::Thread,
                       public juce::ChangeListener
{
public:
    explicit PackDownloader (LibraryManager& owner);
    ~PackDownloader() override;

    /** The pack to fetch next; only while the thread is not running. A pack of audio clips
        (audio) is fetched clip by clip, each filed in the library; a preset pack preset by preset. */
    void setPack (juce::ValueTree packEntry, const juce::String& fallbackProduct = {}, bool audio = false);
    juce::ValueTree getPack() const;

    /** The "id" the pack had when it was set (-1 for none), for readers that must not wait for
        the library's lock: the browser's tiles ask on the message thread as they lay themselves
        out, and a scan or an install may hold that lock for a while. */
    int getPackId() const noexcept         { return packId.load(); }

    /** From 0 to 1: the share of the pack's presets handled before the current one. */
    float getProgress() const noexcept     { return progress.load(); }

    /** Asks the run to end and waits for it. The run only blocks in a request to the service, so
        this lasts at most that request's time-out; the thread is never killed. */
    void stop();

    void run() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    API_Adaptor& getAdaptor() noexcept     { return *adaptor; }

    /** Queued requests plus unfinished downloads above this make the walk wait. */
    static constexpr int maxOutstanding = 10;

    /** The preset that a finished download of a preset's sample file belongs to, or "" when the
        file is no such download. */
    static juce::String presetNameForSampleFile (const juce::String& fileName);

    /** The clips of an audio pack asked for per page. */
    static constexpr int clipsPerPage = 50;

private:
    /** The run for a pack of audio clips: every clip the user may have, then a notice. */
    void fetchAudioPack (int id, const juce::String& name);

    /** Sleeps in steps of 100 ms while busy() holds; false when the thread was asked to exit. */
    bool waitWhile (std::function<bool()> busy);

    int countOutstanding() const;
    bool isAnythingOutstanding() const;

    LibraryManager& manager;
    std::unique_ptr<API_Adaptor> adaptor;

    mutable juce::CriticalSection packLock;
    juce::ValueTree pack;
    juce::String fallbackProductName;
    bool audioPack = false;
    std::atomic<float> progress { 0.0f };
    std::atomic<int> packId { -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackDownloader)
};
