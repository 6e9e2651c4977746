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
        return start (id, packName, {});
    }

    /** The full audio of a clip just bought, described by its asset when it arrives. */
    bool fetchBought (const juce::ValueTree& asset)
    {
        return start ((int) asset.getProperty ("id", -1), asset.getProperty ("pack").toString(), asset.createCopy());
    }

    void run() override
    {
        if (player.api == nullptr)
            return;

        if (! boughtAsset.isValid())
        {
            player.api->fetchClipAudio (assetId, pack, false);
            return;
        }

        const auto record = player.api->getClipRecord (assetId, pack, true);
        const auto link = record.getProperty ("download_link").toString();

        if (link.isEmpty())
            return;

        for (auto* key : { "download_link", "audio_link" })
            if (record.hasProperty (key))
                boughtAsset.setProperty (key, record.getProperty (key), nullptr);

        const juce::URL url (link);
        const juce::File file (player.getPreviewFile (url, false));

        if (file == juce::File())
            return;

        player.expectContent (file, boughtAsset);

        if (! file.existsAsFile())
        {
            player.api->downloadFile (url);
            return;
        }

        juce::WeakReference<SamplePlayer> weak (&player);
        juce::MessageManager::callAsync ([weak, file]
        {
            if (auto* p = weak.get())
            {
                p->loadFile (file.getFullPathName());
                p->describeLoadedContent (file);
            }
        });
    }

private:
    bool start (int id, const juce::String& packName, juce::ValueTree asset)
    {
        if (isThreadRunning())
            return false;

        assetId = id;
        pack = packName;
        boughtAsset = asset;
        return startThread();
    }

    SamplePlayer& player;
    int assetId = -1;
    juce::String pack;
    juce::ValueTree boughtAsset;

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

        // The library hears of every purchase, whichever browser or page made it.
        library->addChangeListener (this);
        libraryManager = library;
    }
}

void SamplePlayer::stopListeningToLibraryAdaptor()
{
    if (auto* adaptor = libraryAdaptor.get())
        adaptor->removeChangeListener (this);

    if (libraryManager != nullptr)
        libraryManager->removeChangeListener (this);

    libraryAdaptor = nullptr;
    libraryManager = nullptr;
}

void SamplePlayer::takePurchases()
{
    if (libraryManager == nullptr || ! holdsUnboughtPreview())
        return;

    const auto asset = getAsset();

    if (libraryManager->isBought (API_Adaptor::Purchase::clip, asset.getProperty ("id", -1), asset.getProperty ("pack_id", -1)))
        clipBought();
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

//==============================================================================
namespace
{
    /** What the player keeps of a clip's record as its asset. */
    juce::ValueTree assetFromRecord (const juce::ValueTree& record)
    {
        juce::ValueTree asset ("asset");

        for (auto* key : { "id", "title", "pack", "pack_id", "price", "owned", "producer", "tags",
                           "preview_link", "download_link", "audio_link" })
            if (record.hasProperty (key))
                asset.setProperty (key, record.getProperty (key), nullptr);

        if (! asset.hasProperty ("title") && record.hasProperty ("name"))
            asset.setProperty ("title", record.getProperty ("name"), nullptr);

        // The library names its previews so; the asset names the clip.
        if (const auto title = asset.getProperty ("title").toString(); title.endsWith (" (preview)"))
            asset.setProperty ("title", title.dropLastCharacters (10), nullptr);

        return asset;
    }
}

bool SamplePlayer::loadContent (const juce::ValueTree& record, const juce::URL& address)
{
    const auto file = getContentFile (address);

    if (file == juce::File())
        return false;

    // Described once loaded: now, or when the download arrives (handleDownloadedFile).
    expectContent (file, assetFromRecord (record));

    if (! InternalPlugin::loadContent (record, address))
        return false;

    describeLoadedContent (file);
    return true;
}

void SamplePlayer::expectContent (const juce::File& file, const juce::ValueTree& asset)
{
    const juce::ScopedLock sl (expectedLock);
    expectedPath = file.getFullPathName();
    expectedAsset = asset.createCopy();
}

void SamplePlayer::describeLoadedContent (const juce::File& file)
{
    juce::ValueTree asset;

    {
        const juce::ScopedLock sl (expectedLock);

        if (expectedPath.isEmpty() || ! file.getFullPathName().equalsIgnoreCase (expectedPath))
            return;

        asset = std::exchange (expectedAsset, {});
        expectedPath.clear();
    }

    // Listed by the local search from now on, under its pack and name, also with the service
    // out of reach.
    if (shared != nullptr)
        if (auto* library = shared->getLibraryManager())
            library->fileDownloadedClipSoon (file, asset);

    // After the load's own reset of the description: the clip read later keeps it.
    changeMeta ([&asset] (juce::ValueTree& m)
    {
        m.removeChild (m.getChildWithName ("asset"), nullptr);
        m.addChild (asset, 0, nullptr);
    });

    sendChangeMessage();
}

juce::ValueTree SamplePlayer::getAsset() const
{
    const auto asset = getMeta().getChildWithName ("asset");
    return asset.isValid() ? asset.createCopy() : juce::ValueTree();
}

bool SamplePlayer::holdsUnboughtPreview() const
{
    const auto asset = getMeta().getChildWithName ("asset");
    return hasContent() && (int) asset.getProperty ("id", -1) > 0 && (int) asset.getProperty ("price", 0) > 0
        && ! (bool) asset.getProperty ("owned", false);
}

void SamplePlayer::clipBought()
{
    auto asset = getAsset();

    if ((int) asset.getProperty ("id", -1) <= 0)
        return;

    asset.setProperty ("owned", true, nullptr);
    changeMeta ([] (juce::ValueTree& m) { m.getOrCreateChildWithName ("asset", nullptr).setProperty ("owned", true, nullptr); });
    sendChangeMessage();

    if (clipFetch == nullptr)
        clipFetch = std::make_unique<ClipFetch> (*this);

    static_cast<ClipFetch&> (*clipFetch).fetchBought (asset);
}
