#include "content/PackDownloader.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "framework/UserNotice.h"

namespace
{
    /** How the notices name a pack: its name in quotes, or its id while the name is unknown. */
    juce::String quotedPackName (const juce::String& name, int id)
    {
        return "\"" + (name.isNotEmpty() ? name : juce::String (id)) + "\"";
    }
}

PackDownloader::PackDownloader (LibraryManager& owner)
    : juce::Thread ("Pack Downloader"), manager (owner), adaptor (std::make_unique<API_Adaptor>())
{
    adaptor->addChangeListener (this);
}

PackDownloader::~PackDownloader()
{
    stop();
    adaptor->removeChangeListener (this);
    adaptor.reset();
}

void PackDownloader::setPack (juce::ValueTree packEntry, const juce::String& fallbackProduct, bool audio)
{
    jassert (! isThreadRunning());
    const juce::ScopedLock sl (packLock);
    pack = packEntry;
    fallbackProductName = fallbackProduct;
    audioPack = audio;
    packId = (int) packEntry.getProperty ("id", -1);
}

juce::ValueTree PackDownloader::getPack() const
{
    const juce::ScopedLock sl (packLock);
    return pack;
}

void PackDownloader::stop()
{
    signalThreadShouldExit();
    notify();

    if (! waitForThreadToExit (1000))
    {
        // Inside a request to the service, which ends by its own time-out.
        juce::Logger::writeToLog ("Pack Downloader still in a request after 1000 ms; waiting for it");
        waitForThreadToExit (-1);
    }
}

juce::String PackDownloader::presetNameForSampleFile (const juce::String& fileName)
{
    // Downloads turn "_" into blanks in the names they write, so both forms stand for the suffix.
    for (auto suffix : { "_sample.flac", " sample.flac" })
        if (fileName.endsWith (suffix) && fileName.length() > (int) strlen (suffix))
            return fileName.dropLastCharacters ((int) strlen (suffix));

    return {};
}

int PackDownloader::countOutstanding() const
{
    return adaptor->getNumQueuedRequests() + adaptor->getNumUnfinishedDownloads();
}

bool PackDownloader::isAnythingOutstanding() const
{
    // In this order: a request leaves the queue while the connection thread runs, and that run
    // has registered its download before it ends, so no download slips between the three looks.
    return adaptor->getNumQueuedRequests() > 0
        || adaptor->isConnectionRunning()
        || adaptor->getNumUnfinishedDownloads() > 0;
}

bool PackDownloader::waitWhile (std::function<bool()> busy)
{
    while (busy())
    {
        if (threadShouldExit())
            return false;

        wait (100);
    }

    return ! threadShouldExit();
}

void PackDownloader::run()
{
    juce::ValueTree presetsCopy;
    juce::String product, entryName, listName;
    juce::var packId;
    bool audio = false;

    {
        // The entry is shared with the library, whose reply merges change it under this lock.
        const juce::ScopedLock sl (manager.getLibraryLock());
        const auto entry = getPack();

        if (! entry.isValid())
            return;

        product = entry.getProperty ("plugin").toString();
        packId = entry.getProperty ("id");
        entryName = entry.getProperty ("name").toString();

        {
            const juce::ScopedLock pl (packLock);
            audio = audioPack;
            listName = fallbackProductName;

            if (product.isEmpty())
                product = fallbackProductName;
        }

        presetsCopy = entry.getChildWithName ("presets").createCopy();
    }

    if (audio)
    {
        fetchAudioPack ((int) packId, entryName);
        return;
    }

    progress = 0.0f;

    // A tile clicked before the service's reply to the library came back leaves a pack known only
    // by its id, with no presets yet: asked for here, so the click does fetch the pack.
    if (presetsCopy.getNumChildren() == 0 && ! threadShouldExit())
    {
        const auto reply = adaptor->getPack ((int) packId);
        manager.onPresetPack (listName, reply.tree);

        {
            const juce::ScopedLock sl (manager.getLibraryLock());
            const auto entry = getPack();
            presetsCopy = entry.getChildWithName ("presets").createCopy();

            if (entry.hasProperty ("plugin"))
                product = entry.getProperty ("plugin").toString();

            entryName = entry.getProperty ("name").toString();
        }

        if (presetsCopy.getNumChildren() == 0 && ! threadShouldExit())
        {
            const auto quoted = quotedPackName (entryName, (int) packId);
            UserNotice::show (reply.text.isEmpty() ? "The pack " + quoted + " could not be downloaded: the store did not answer."
                                                   : "The pack " + quoted + " holds no presets to download.");
        }
    }

    const int numPresets = presetsCopy.getNumChildren();

    // The presets asked for, each with the service's record, to be filed in the library once its
    // file is on disk: the local search reads the library, not the pack folders.
    struct Fetched { juce::File file; juce::ValueTree record; bool filed = false; };
    juce::Array<Fetched> fetched;

    const auto processorName = API_Adaptor::withoutLegacyPrefix (product);

    auto fileFetched = [&] (bool again)
    {
        for (auto& f : fetched)
        {
            if ((f.filed && ! again) || ! f.file.existsAsFile())
                continue;

            f.filed = manager.addPresetFile (processorName, f.file, f.record).isValid();
        }
    };

    int notOwned = 0;

    for (int done = 0; done < numPresets; ++done)
    {
        progress = (float) done / (float) numPresets;

        if (threadShouldExit())
        {
            adaptor->clearPending();
            return;
        }

        const auto presetName = presetsCopy.getChild (done).getProperty ("name").toString();
        const auto reply = adaptor->getPresetByName (product, presetName, true);
        const auto record = reply.tree.getChild (0);

        if (record.isValid() && (int) record.getProperty ("pack_id", -1) == (int) packId)
        {
            // A priced preset the user has not bought is sold on its own: the service would
            // refuse its file.
            if ((int) record.getProperty ("price", 0) > 0 && ! (bool) record.getProperty ("owned", true))
            {
                ++notOwned;
            }
            else
            {
                const auto packName = record.getProperty ("pack").toString();
                const auto file = API_Adaptor::getPresetDownloadFile (presetName, product, packName);

                // What is here already is not fetched again: the button fetches what is missing.
                if (! file.existsAsFile())
                    adaptor->downloadPreset (presetName, product, packName);

                adaptor->fetchClipAudio ((int) record.getProperty ("asset_id", -1), {}, false);

                if (file != juce::File())
                    fetched.add ({ file, record.createCopy() });
            }
        }

        if (! waitWhile ([this] { return countOutstanding() > maxOutstanding; }))
        {
            adaptor->clearPending();
            return;
        }

        fileFetched (false);
    }

    if (! waitWhile ([this] { return isAnythingOutstanding(); }))
    {
        adaptor->clearPending();
        return;
    }

    // Again for every file: one that was on disk before may have been replaced since.
    fileFetched (true);

    if (numPresets > 0)
    {
        juce::Array<juce::File> here;

        for (const auto& f : fetched)
            if (f.file.existsAsFile())
                here.add (f.file);

        manager.notePackOnDisk ((int) packId, listName, here, numPresets);

        const auto quoted = quotedPackName (entryName, (int) packId);
        const int failed = fetched.size() - here.size();
        auto text = "Pack downloaded: " + quoted + ", " + juce::String (here.size()) + (here.size() == 1 ? " preset" : " presets");

        if (failed > 0)
            text << "; " << failed << " could not be fetched";

        if (notOwned > 0)
            text << "; " << notOwned << (notOwned == 1 ? " is" : " are") << " sold on its own";

        UserNotice::show (text + ".");
    }

    manager.sendChangeMessage();
}

void PackDownloader::fetchAudioPack (int id, const juce::String& name)
{
    progress = 0.0f;

    struct Fetched { juce::File file; juce::ValueTree record; };
    juce::Array<Fetched> fetched;
    int total = 0, notOwned = 0;
    bool answered = true;

    // Every page of the pack's clips first: the progress then counts them all.
    for (int page = 1, pages = 1; page <= pages; ++page)
    {
        if (threadShouldExit())
            return;

        const auto reply = adaptor->getPackClipsNow (id, page, clipsPerPage);

        if (reply.getNumChildren() == 0 && reply.getNumProperties() == 0)
        {
            answered = false;
            break;
        }

        pages = (int) reply.getChildWithName ("pagination").getProperty ("pages", 1);

        for (const auto& clip : reply.getChildWithName ("clips"))
        {
            ++total;
            const auto link = clip.getProperty ("download_link").toString();

            // The full audio is the owners' (everyone's for a free pack); a pack not bought
            // offers only previews, which are not what a download of the pack means.
            if (link.isEmpty())
            {
                ++notOwned;
                continue;
            }

            const auto file = adaptor->getLocalFileForUrl (juce::URL (link), false);

            if (file != juce::File())
                fetched.add ({ file, clip.createCopy() });
        }
    }

    for (int i = 0; i < fetched.size(); ++i)
    {
        progress = (float) i / (float) fetched.size();

        if (threadShouldExit())
        {
            adaptor->clearPending();
            return;
        }

        if (! fetched[i].file.existsAsFile())
            adaptor->downloadFile (juce::URL (fetched[i].record.getProperty ("download_link").toString()));

        if (! waitWhile ([this] { return countOutstanding() > maxOutstanding; }))
        {
            adaptor->clearPending();
            return;
        }
    }

    if (! waitWhile ([this] { return isAnythingOutstanding(); }))
    {
        adaptor->clearPending();
        return;
    }

    int filed = 0;
    juce::Array<juce::File> here;

    for (const auto& f : fetched)
    {
        if (f.file.existsAsFile() && manager.fileDownloadedClip (f.file, f.record).isValid())
        {
            ++filed;
            here.add (f.file);
        }
    }

    // What of the pack is here, for its tile: every clip the user may have, or what is missing.
    if (answered && total > 0)
        manager.notePackOnDisk (id, "Sample Player", here, total);

    const auto quoted = quotedPackName (name, id);

    if (! answered && total == 0)
    {
        UserNotice::show ("The pack " + quoted + " could not be downloaded: the store did not answer.");
    }
    else if (total == 0)
    {
        UserNotice::show ("The pack " + quoted + " holds no clips to download.");
    }
    else if (notOwned == total)
    {
        UserNotice::show ("The pack " + quoted + " is not bought yet: nothing was downloaded.");
    }
    else
    {
        // What came, what could not be fetched, and what is sold on its own (a priced clip of a
        // free pack): the user hears of all three.
        const int failed = total - notOwned - filed;
        auto text = "Pack downloaded: " + quoted + ", " + juce::String (filed) + (filed == 1 ? " clip" : " clips");

        if (failed > 0)
            text << "; " << failed << " could not be fetched";

        if (notOwned > 0)
            text << "; " << notOwned << (notOwned == 1 ? " is" : " are") << " sold on its own";

        UserNotice::show (text + ".");
    }

    manager.sendChangeMessage();
}

void PackDownloader::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto replies = adaptor->copyResponses();

    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);

        if (! reply.url.toString (false).startsWith ("file"))
            continue;

        const auto presetName = presetNameForSampleFile (juce::File (reply.text).getFileName());

        if (presetName.isNotEmpty())
        {
            adaptor->downloadPreset (presetName, "SFZ", "User");

            // Handled: left in the list, it would fetch the preset again after every download
            // that ends while the reply lives.
            adaptor->removeResponse (reply);
        }
    }
}
