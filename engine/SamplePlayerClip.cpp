// What the sample player does with a clip once it is in: its description in the meta tree, the
// loop-length guess, sync and play-mode choices, the web requests for the clip, and the queries
// the player's pages read.

#include "engine/SamplePlayer.h"
#include "framework/MySharedData.h"
#include "content/LibraryManager.h"

namespace
{
    // The look-and-feel's base and "has content" colours, which the status colour mixes.
    constexpr int statusBaseColourId = 10000;
    constexpr int statusContentColourId = 10001;

    juce::String keepIdentifierCharacters (const juce::String& s)
    {
        return s.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    }
}

//==============================================================================
/** Asks the web service for a preview's full audio. The request waits for its reply (up to ten
    seconds), so it runs here rather than on the message thread; the download it starts comes back
    through the player's handleDownloadedFile. */
class SamplePlayer::ClipFetch : public juce::Thread
{
public:
    explicit ClipFetch (SamplePlayer& owner) : juce::Thread ("Clip Fetch"), player (owner) {}

    // A request already sent cannot be cut short; it ends at its own time-out.
    ~ClipFetch() override    { waitForThreadToExit (-1); }

    bool fetch (int id, const juce::String& packName)
    {
        if (isThreadRunning())
            return false;

        assetId = id;
        pack = packName;
        return startThread();
    }

    void run() override
    {
        if (player.api != nullptr)
            player.api->fetchClipAudio (assetId, pack, false);
    }

private:
    SamplePlayer& player;
    int assetId = -1;
    juce::String pack;

    JUCE_DECLARE_NON_COPYABLE (ClipFetch)
};

//==============================================================================
void SamplePlayer::listenToLibraryAdaptor()
{
    if (shared == nullptr)
        return;

    // Listeners are added on the message thread; a player built elsewhere signs up from there.
    if (! onMessageThread())
    {
        juce::WeakReference<SamplePlayer> weakThis (this);
        juce::MessageManager::callAsync ([weakThis]
        {
            if (auto* p = weakThis.get())
                p->listenToLibraryAdaptor();
        });
        return;
    }

    if (auto* library = shared->getLibraryManager())
    {
        if (auto* adaptor = library->getLibraryAdaptor())
        {
            adaptor->addChangeListener (this);
            libraryAdaptor = adaptor;
        }
    }
}

void SamplePlayer::stopListeningToLibraryAdaptor()
{
    if (auto* adaptor = libraryAdaptor.get())
        adaptor->removeChangeListener (this);

    libraryAdaptor = nullptr;
}

//==============================================================================
void SamplePlayer::clipChanged()
{
    // The clip also announces peak summaries, writes and clearing; only a finished read counts.
    const int loads = clip->getLoadCount();

    if (loads == handledClipLoads)
        return;

    if (clip->isThreadRunning())
    {
        // The loader announces a finished read just before its thread ends, and the clip counts
        // as ready only once it has: look again shortly, or the load would go undescribed. A
        // running new load announces itself when it finishes.
        if (! clip->isLoading())
            clipRecheck.startTimer (5);

        return;
    }

    handledClipLoads = loads;

    if (hasContent())
        clipLoaded();
}

void SamplePlayer::clipLoaded()
{
    if (! isClipReady() || recording.load())
        return;

    const auto file = clip->getFile();

    if (file.existsAsFile())
        readClipMetadata();

    if (file.existsAsFile() && playMode.load() == Loop)
    {
        param (measureLengthParam)->setValueInUnits (AudioClip::guessLoopBars (getClipLength(), sampleRate));
        setLoopPoint (0, 0.0f);
        setLoopPoint (1, 1.0f);
    }

    requestClipInfo (false);

    if (file.existsAsFile())
    {
        if (isLongClip())
            param (syncLockParam)->setValueInUnits (0.0f);
        else if (playMode.load() == Loop)
            param (syncLockParam)->setValueInUnits (1.0f);

        applyPlayModeForLength();
        fetchFullClip();
        sendChangeMessage();
    }
}

void SamplePlayer::readClipMetadata()
{
    // Read into a copy: hosts write the meta tree into their states from threads of their own.
    const auto current = getMeta();
    auto newMeta = current.isValid() ? current.createCopy()
                                     : getMetaTree (keepIdentifierCharacters (clip->getFile().getFileNameWithoutExtension()));

    if (! clip->readMetadataInto (newMeta))
        return;

    const auto bpm = (double) estimateClipBpm();
    newMeta.setProperty ("bpm", bpm, nullptr);
    newMeta.setProperty ("tempo", bpm, nullptr);
    replaceMeta (newMeta);
}

float SamplePlayer::estimateClipBpm() const
{
    return AudioClip::estimateTempo (getClipLength(), sampleRate);
}

void SamplePlayer::fetchFullClip()
{
    if (! hasContent() || ! clip->getFile().getFileNameWithoutExtension().endsWith ("_p"))
        return;

    const auto metaNow = getMeta();
    const auto asset = metaNow.getChildWithName ("asset");
    const int id = asset.isValid() ? (int) asset.getProperty ("id", -1) : -1;

    if (id == -1)
        return;

    // Library replies arrive often; a preview's full audio is asked for once.
    const auto request = clip->getFile().getFullPathName() + "#" + juce::String (id);

    if (request == fetchedClip)
        return;

    if (clipFetch == nullptr)
        clipFetch = std::make_unique<ClipFetch> (*this);

    if (static_cast<ClipFetch&> (*clipFetch).fetch (id, asset.getProperty ("pack", metaNow.getProperty ("pack")).toString()))
        fetchedClip = request;
}

void SamplePlayer::describeTake()
{
    const auto seconds = sampleRate > 0.0 ? getClipLength() / sampleRate : 0.0;
    const auto bpm = (double) estimateClipBpm();

    changeMeta ([&] (juce::ValueTree& m)
    {
        // A take replaces the clip: what the meta tree said of the previous file no longer holds.
        for (auto* key : { "path", "filename", "fileToLoad", "loop_start", "loop_end" })
            m.removeProperty (key, nullptr);

        m.setProperty ("duration", seconds, nullptr);
        m.setProperty ("length", seconds, nullptr);
        m.setProperty ("bpm", bpm, nullptr);
        m.setProperty ("tempo", bpm, nullptr);
    });
}

//==============================================================================
juce::String SamplePlayer::getTitle() const
{
    const auto metaNow = getMeta();
    const auto title = metaNow.isValid() ? metaNow.getProperty ("title").toString() : juce::String();
    return title.isNotEmpty() ? title : getName();
}

float SamplePlayer::getDownloadProgress() const
{
    return api != nullptr ? (float) api->getDownloadProgress() / 100.0f : 0.0f;
}

bool SamplePlayer::isDownloadPending() const
{
    return api != nullptr && api->isDownloading ({});
}

float SamplePlayer::getClipPeak (int sample, int samplesPerPixel, int channel)
{
    return clip->getPeak (sample, samplesPerPixel, channel);
}

juce::Colour SamplePlayer::getStatusColour()
{
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto base = lf.findColour (statusBaseColourId);
    const auto content = lf.findColour (statusContentColourId);
    auto c = base;

    if (recording.load() || stacking.load())
    {
        c = c.interpolatedWith (juce::Colour (0xffff0000), 0.66f);
    }
    else if (isPlaying() && getProgress() < 1.0f)
    {
        const auto level = juce::jlimit (0.0f, 1.0f, outNode.getMeterLevel (-1));
        c = juce::Colour (playMode.load() == Loop ? 0xff9acd32 : 0xff008000).withBrightness (0.3f * level + 0.2f);
    }
    else if (hasContent())
    {
        c = c.interpolatedWith (content, 0.66f);
    }
    else if (isBusy())
    {
        c = c.interpolatedWith (juce::Colour (0xffffa500), 0.66f);
    }
    else if (isDownloadPending())
    {
        c = c.interpolatedWith (juce::Colour (0xff87ceeb), 0.66f);
    }

    if (isActiveProcessor())
        c = c.withBrightness (juce::jmin (1.0f, 2.0f * c.getBrightness())).withRotatedHue (0.08f);

    return c.interpolatedWith (content.withBrightness (0.5f), 0.33f);
}
