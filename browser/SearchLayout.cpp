#include "browser/SearchLayout.h"

#include "browser/PresetBrowserLayout.h"
#include "content/LibraryManager.h"
#include "editor/PageHelpers.h"
#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#if JUCE_LINUX
 #include <pthread.h>
 #include <sched.h>
#endif

namespace ids
{
    // Made once: an identifier built from text looks its name up in the process's string pool,
    // under a lock every thread shares.
    static const juce::Identifier id { "id" }, name { "name" }, pack { "pack" }, path { "path" },
                                  presets { "presets" }, packs { "packs" }, packType { "pack" };
}

namespace
{
    const juce::StringArray searchEndpoints { "audioclip/search_audio/", "clip/search_packs/",
                                              "presets/get_presets/", "presets/search_packs/" };

    bool isSearchEndpoint (const juce::String& e)   { return searchEndpoints.contains (e); }

    bool isResultEndpoint (const juce::String& e)
    {
        return isSearchEndpoint (e) || e == "presets/get_pack/" || e == "clip/get_pack_info/";
    }

    juce::String getText (const juce::ValueTree& t, const juce::Identifier& key)
    {
        return t.getProperty (key).toString();
    }

    /** The pack entry of that name in list, else an invalid tree. */
    juce::ValueTree findPackEntry (const juce::ValueTree& list, const juce::String& name)
    {
        for (const auto& pack : list)
            if (pack.getProperty (ids::name).toString() == name)
                return pack;

        return {};
    }

    juce::ValueTree getOrCreateChild (juce::ValueTree parent, const juce::Identifier& type)
    {
        auto child = parent.getChildWithName (type);

        if (! child.isValid())
        {
            child = juce::ValueTree (type);
            parent.appendChild (child, nullptr);
        }

        return child;
    }

    bool containsIgnoringCase (const juce::ValueTree& t, const juce::Identifier& key, const SearchLayout::TextMatch& text)
    {
        const auto* v = t.getPropertyPointer (key);
        return v != nullptr && text.isIn (v->toString());
    }

    /** Where a downloaded preset's file lies decides its pack: below Downloads/API/Media the
        folder two levels down, elsewhere below Downloads the folder holding it. Returns false for
        a file below Downloads that is gone. */
    bool resolveDownloadedPack (const juce::ValueTree& preset, const juce::File& downloads,
                                const juce::File& media, juce::String& pack)
    {
        if (! preset.hasProperty (ids::path))
            return true;

        const juce::File file (juce::File::isAbsolutePath (toLocalPath (getText (preset, ids::path)))
                                   ? toLocalPath (getText (preset, ids::path)) : juce::String());

        if (file == juce::File() || ! file.isAChildOf (downloads))
            return true;

        if (! file.exists())
            return false;

        if (file.isAChildOf (media))
        {
            const auto parts = juce::StringArray::fromTokens (file.getRelativePathFrom (media),
                                                              juce::File::getSeparatorString(), {});
            if (parts.size() > 2)
                pack = parts[1];
        }
        else
        {
            pack = file.getParentDirectory().getFileName();
        }

        return true;
    }

    constexpr int localBatchSize = 64;

    /** How many library entries are matched at a time under the library's lock, which its filing
        threads wait for meanwhile. */
    constexpr int matchChunkSize = 256;

    /** A pack entry the service answered for (not one only asked about, by its id or its name). */
    bool isServiceRecord (const juce::ValueTree& pack)
    {
        return pack.hasProperty (ids::id) && pack.hasProperty (ids::name);
    }

    /** Made once: it is looked up for every item filed. */
    const juce::String& allPackName()
    {
        static const juce::String name ("All");
        return name;
    }
}

//==============================================================================
SearchBox::SearchBox() : juce::Label ("search", "search")
{
    setJustificationType (juce::Justification::centred);
    setEditable (true, false, false);
    setBorderSize ({ 4, 4, 4, 4 });
    setColour (juce::Label::textColourId, findColour (10006));
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SearchBox::~SearchBox()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

bool SearchBox::isHintText (const juce::String& text)
{
    return text.isEmpty() || text == " " || text.containsIgnoreCase ("search");
}

void SearchBox::mouseDown (const juce::MouseEvent& e)
{
    if (getText() == placeholder)
        setText (" ", juce::dontSendNotification);

    if (e.x > getWidth() - getHeight())
        setText ("", juce::sendNotification);

    juce::Label::mouseDown (e);
}

void SearchBox::textWasChanged()
{
    if (getText().isEmpty())
        setText (placeholder, juce::sendNotification);
}

void SearchBox::editorShown (juce::TextEditor* ed)
{
    if (ed == nullptr)
        return;

    if (ed->getText().containsIgnoreCase ("search"))
        ed->setText ({}, false);

    ed->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    ed->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    ed->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    ed->setColour (juce::TextEditor::textColourId, findColour (10006));
    ed->applyColourToAllText (findColour (10006));

    const auto h = getHeight();
    ed->setIndents ((int) (h * 0.5f * 0.8f),
                        juce::jmax (0, (int) ((h - ed->getFont().getHeight()) / 2.0f)));
}

void SearchBox::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    setColour (juce::Label::textColourId, findColour (10006));

    g.setColour (findColour (10034));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, h / 2.0f);

    const auto ink = findColour (10000).withBrightness (0.8f);

    if (! isBeingEdited())
    {
        g.setColour (ink);
        g.setFont (getLookAndFeel().getLabelFont (*this));

        const auto text = getText();

        if (isHintText (text))
        {
            const auto side = juce::jmax (1.0f, h - 15.0f);
            auto icon = pages::defaultStyle() != nullptr ? pages::defaultStyle()->searchIcon.getPath() : juce::Path();

            if (! icon.isEmpty())
            {
                const juce::Rectangle<float> square (w - side - 0.4f * h, (h - side) / 2.0f, side, side);
                icon.applyTransform (icon.getTransformToScaleToFit (square, true));
                g.strokePath (icon, juce::PathStrokeType (1.3f));
            }

            g.drawText ("Search", juce::Rectangle<float> (0.4f * h, 2.0f, w - 0.4f * h - side, h - 4.0f),
                        juce::Justification::centredLeft, true);
        }
        else
        {
            const auto s = juce::jmax (20.0f, h - 8.0f);
            g.drawText (text, juce::Rectangle<float> (0.4f * h, 2.0f, w - 0.4f * h - s, h - 4.0f),
                        juce::Justification::centredLeft, true);
            g.setFont (12.0f);
            g.drawText ("X", juce::Rectangle<float> (w - s - 4.0f, h / 2.0f - s / 2.0f, s, s),
                        juce::Justification::centred, false);
        }
    }

    if (w >= 8.0f && h >= 8.0f)
    {
        auto top = findColour (10020).withMultipliedBrightness (0.5f);
        auto bottom = findColour (10001);

        if (isMouseOver (true))
        {
            top = top.withMultipliedBrightness (1.2f);
            bottom = bottom.withMultipliedBrightness (1.25f);
        }

        if (hasKeyboardFocus (true))
        {
            top = top.withMultipliedBrightness (1.4f);
            bottom = bottom.withMultipliedBrightness (1.5f);
        }

        g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, h, false));
        g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, h / 2.0f, 1.0f);
    }
}

//==============================================================================
SearchLayout::SearchLayout (InternalPlugin* owner)
    : cols (owner)
{
    setName ("search layout");

    shared = MySharedData::getInstance();
    processor = owner;
    library = shared != nullptr ? shared->getLibraryManager() : nullptr;
    client = library != nullptr ? library->getLibraryAdaptor() : nullptr;

    setColour (10034, juce::Colours::transparentBlack);
    addAndMakeVisible (cols);
    cols.results = results; // the columns' listener follows their handle onto this tree

    if (client != nullptr)
    {
        client->query = SearchQuery();
        client->query.platform = getProcessorName();
        client->query.kind = getProcessorName() == "Sample Player" ? SearchQuery::clipsAndClipPacks
                                                                  : SearchQuery::presetsAndPresetPacks;
    }

    addAndMakeVisible (searchBox);
    searchBox.addListener (this);
    setAlwaysOnTop (true);
    toFront (false);

    notice.setJustificationType (juce::Justification::centred);
    notice.setFont (juce::Font (12.0f));
    addChildComponent (notice);

    const struct
    {
        juce::DrawableButton* button;
        const char* tip;
        juce::DrawablePath StyleSheet::* icon;
        juce::DrawablePath StyleSheet::* litIcon;
    } switches[] { { &localButton, "Search local", &StyleSheet::folderIcon, &StyleSheet::homeLitIcon },
                   { &onlineButton, "Search online", &StyleSheet::globeIcon, &StyleSheet::globeLitIcon } };

    for (const auto& [button, tip, icon, litIcon] : switches)
    {
        pages::setButtonIcons (*button, icon, litIcon);
        button->setTooltip (tip);
        button->setClickingTogglesState (true);
        button->setToggleState (true, juce::dontSendNotification);
        button->addListener (this);
        button->setColour (10020, juce::Colours::transparentBlack);
        addAndMakeVisible (*button);
    }

    runSearch (true);
    resized();

    listenToSources (true);
    focused.addListener (this);
}

SearchLayout::~SearchLayout()
{
    listenToSources (false);
    focused.removeListener (this);
    searchPending = true; // a running local search stops at its next item

    parser.stopThread (1000);
    {
        const juce::ScopedLock sl (parser.lock);
        parser.pendingResponses.clear();
    }
    searchThread.stopThread (1000);

    cancelPendingUpdate();
    stopTimer();
}

void SearchLayout::listenToSources (bool shouldListen)
{
    juce::ChangeBroadcaster* const sources[] { client, processor, library };

    for (auto* source : sources)
    {
        if (source == nullptr)
            continue;

        if (shouldListen)
            source->addChangeListener (this);
        else
            source->removeChangeListener (this);
    }
}

juce::String SearchLayout::getProcessorName() const
{
    return processor != nullptr ? processor->getName() : juce::String();
}

//==============================================================================
void SearchLayout::runSearch (bool clear)
{
    if (clear)
    {
        auto dropped = std::make_shared<DroppedResults>();

        {
            const juce::ScopedLock sl (resultsLock);

            // A running local search files nothing more into the new results: it stops at its
            // next item, and the batch it holds is dropped.
            if (client != nullptr && client->query.searchLocal)
            {
                localQuery = client->query;
                searchPending = true;
            }

            for (const auto& child : results)
                dropped->trees.push_back (child);

            results.removeAllProperties (nullptr);
            results.removeAllChildren (nullptr);
            dropped->listIndexes = std::move (listIndexes);
            dropped->packIndex = std::move (packIndex);
            dropped->notedItems = std::move (notedItems);
            listIndexes.clear();
            packIndex.clear();
            notedItems.clear();
            madePackLists.clear();

            for (auto& tree : cols.takeStaleChanges())
                dropped->trees.push_back (std::move (tree));
        }

        cols.clearColumns();

        // Freeing the old results takes longer than a message may: the search thread does it.
        {
            const juce::ScopedLock cl (choreLock);
            toRelease.push_back (std::move (dropped));
        }

        wakeSearchThread();
        focused = juce::ValueTree();
        rescanFolders = true;
        setProblem ({});
        notifyBrowserOfFocus();
    }

    if (client == nullptr)
        return;

    // A cleared search has asked for its local search already; asking again could run it twice
    // when the search thread takes the first request at once.
    if (client->query.searchLocal && ! clear)
        runLocalSearch();

    if (client->query.searchOnline)
    {
        const auto q = client->query;
        client->search (q, clear);
        noteSearchSent();
    }

    layOutWhenReady();
    startTimer (33);
}

void SearchLayout::noteSearchSent (int replies)
{
    // A search of clips and their packs (or presets and theirs) asks two endpoints, each one reply.
    const int kind = client != nullptr ? client->query.kind : (int) SearchQuery::presetsAndPresetPacks;
    awaitedReplies = replies > 0 ? replies
                                 : (kind == SearchQuery::clipsAndClipPacks || kind == SearchQuery::presetsAndPresetPacks) ? 2 : 1;
    searchSentAt = juce::Time::getMillisecondCounter();

    // What an earlier search's reply said no longer stands: this one's replies will say their own.
    setProblem ({});
    startTimer (33);
}

void SearchLayout::requestNextPage()
{
    if (client == nullptr)
        return;

    const int page = client->query.page;
    client->requestNextPage();

    if (client->query.page != page)
        noteSearchSent();
}

void SearchLayout::notifyBrowserOfFocus()
{
    if (auto* browser = findParentComponentOfClass<PresetBrowserLayout>())
        browser->showProperties (focused);
}

void SearchLayout::layOutWhenReady()
{
    if (isReadyToDraw())
        resized();
}

//==============================================================================
void SearchLayout::buttonClicked (juce::Button* b)
{
    if (b != &localButton && b != &onlineButton)
        return;

    if (client != nullptr)
    {
        client->query.searchLocal = localButton.getToggleState();
        client->query.searchOnline = onlineButton.getToggleState();
    }

    layOutWhenReady();
    runSearch (true);
}

void SearchLayout::labelTextChanged (juce::Label* label)
{
    if (label != &searchBox || client == nullptr)
        return;

    // A click elsewhere ends the edit while that click is being delivered, and the search empties
    // the result columns, which may hold the component clicked (JUCE goes on delivering the click
    // to it): the search then waits until the click has been delivered.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
    {
        juce::Component::SafePointer<SearchLayout> safe (this);
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr)
                safe->searchForTypedText();
        });
        return;
    }

    searchForTypedText();
}

void SearchLayout::searchForTypedText()
{
    if (client == nullptr)
        return;

    const auto t = searchBox.getText();

    if (t.equalsIgnoreCase ("search"))
    {
        if (client->query.text.isEmpty())
            return;

        client->query.text = {};
    }
    else
    {
        client->query.text = t.trim().isEmpty() ? juce::String() : t;
        client->query.page = 1;
        client->query.packId = -1;
        client->query.packName = {};
    }

    runSearch (true);
}

//==============================================================================
juce::String SearchLayout::getEndpoint (const API_Adaptor::Response& reply)
{
    const auto address = reply.url.toString (false);

    if (address.startsWith ("file"))
        return address;

    // The endpoint is what follows the service's address, which may itself hold a path
    // ("https://host/api/"): the address's own sub-path would carry that path too.
    const auto base = API_Adaptor::getBaseAddress();
    return address.startsWith (base) ? address.substring (base.length()) : juce::String();
}

void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == library || source == processor)
    {
        if (source == library)
            showPurchases();

        // Library and processor changes come in bursts (a scan files many entries): the local
        // search runs again once they have calmed down, not once per message.
        refreshWanted = true;
        lastOutsideChange = juce::Time::getMillisecondCounter();
        startTimer (33);
        triggerAsyncUpdate();
        return;
    }

    if (source != client || client == nullptr)
        return;

    auto replies = client->copyResponses();
    const auto product = getProcessorName();

    for (int i = replies.size(); --i >= 0;)
    {
        const auto reply = replies[i];
        const auto endpoint = getEndpoint (reply);

        if (isResultEndpoint (endpoint))
        {
            const auto& names = reply.url.getParameterNames();
            const auto index = names.indexOf ("product_name");

            if (index >= 0 && reply.url.getParameterValues()[index] != product)
                continue; // another browser's

            queueReply (reply);
            client->removeResponse (reply);
        }
        else if (endpoint.startsWith ("file"))
        {
            if (processor != nullptr)
                processor->handleDownloadedFile (reply);

            client->removeResponse (reply);
            triggerAsyncUpdate();
        }
        else if (endpoint == "clip/get_audio_info/" || endpoint == "presets/get_preset/")
        {
            // The record of an item just bought, asked for by markOwned: its links now that it is
            // owned, so that it loads at once. Left for the other readers of the client.
            const bool clip = endpoint == "clip/get_audio_info/";
            mergeOwnedRecord (clip ? reply.tree : reply.tree.getChild (0), clip);
        }
    }

    if (client->query.text.isEmpty())
        triggerAsyncUpdate();
}

void SearchLayout::queueReply (const API_Adaptor::Response& reply)
{
    const juce::ScopedLock sl (parser.lock);
    parser.pendingResponses.add (reply); // grows by half plus eight when full

    // A parser that found nothing left is ending and will not look again: it is started anew.
    if (parser.isThreadRunning() && ! parser.ending)
        return;

    parser.waitForThreadToExit (-1);
    parser.ending = false;
    parser.startThread();
}

void SearchLayout::showPurchases()
{
    if (library == nullptr)
        return;

    for (const auto& bought : library->getBoughtSince (purchasesSeen))
    {
        if (bought.what == API_Adaptor::Purchase::pack)
            markPackOwned (bought.id);
        else
            markOwned (results, bought.id, bought.what == API_Adaptor::Purchase::clip);
    }

    cols.presetColumn.repaint();
}

void SearchLayout::handleAsyncUpdate()
{
    layOutWhenReady();
}

//==============================================================================
void SearchLayout::runLocalSearch()
{
    if (juce::Thread::getCurrentThreadId() != searchThread.getThreadId() || ! searchThread.isThreadRunning())
    {
        // The client's query is the message thread's to change at any time: the search thread
        // works on the copy taken here.
        if (client != nullptr)
        {
            const juce::ScopedLock sl (resultsLock);
            localQuery = client->query;
        }

        searchPending.exchange (true);
        wakeSearchThread();
        return;
    }

    if (client == nullptr || processor == nullptr)
        return;

    SearchQuery query;
    {
        const juce::ScopedLock sl (resultsLock);

        if (! localQuery.searchLocal)
            return;

        query = localQuery;

        if (rescanFolders.exchange (false))
            processor->rescanPresetFolders();
    }

    const auto& t = query.text;
    const TextMatch match (t);
    auto shouldStop = [this] { return searchPending.load() || searchThread.threadShouldExit(); };

    // Handles to the entries, not a deep copy of the list: the library files downloaded presets
    // into these entries from its own threads, and the processor's own changes hold both locks,
    // the state lock first. Each chunk is matched under the same locks and only its matches are
    // copied; the rest (files looked at, results filed in small batches so that the result columns,
    // which take resultsLock on the message thread, never wait long) works on the copies.
    juce::Array<juce::ValueTree> presets;
    auto lockEntries = [this] (auto&& use)
    {
        const juce::ScopedLock sl (processor->stateLock);
        const juce::ScopedLock ll (library != nullptr ? library->getLibraryLock() : resultsLock);
        use();
    };

    lockEntries ([&]
    {

        // A processor that keeps no preset list of its own (a sample player) browses the
        // library's entries for it: its clips, downloaded or bought before, are listed with the
        // service out of reach too.
        auto source = processor->presets;

        if (source.getNumChildren() == 0 && library != nullptr && query.kind == SearchQuery::clipsAndClipPacks)
            source = library->getPresetsTree (getProcessorName());

        presets.ensureStorageAllocated (source.getNumChildren());

        for (const auto& p : source)
            presets.add (p);
    });

    {
        // "All" gets most of them: its index is sized once instead of growing step by step.
        const juce::ScopedLock sl (resultsLock);
        auto& all = listIndexes[allPackName()];
        all.byNumber.reserve ((size_t) presets.size());
        all.byName.reserve ((size_t) presets.size());
    }

    const auto downloads = DataRoot::getDownloadsFolder();
    const auto media = DataRoot::getMediaFolder();
    static const juce::Identifier keys[] { "name", "pack", "title", "tags", "producer" };

    juce::Array<std::pair<juce::String, juce::ValueTree>> batch;
    batch.ensureStorageAllocated (localBatchSize);

    // Pack entries are completed from the content library before resultsLock is taken: this
    // thread never waits for the library (a pack download may hold it) while the message thread
    // may be waiting for the results.
    TextMap<juce::ValueTree> preparedPacks;

    auto prepare = [this, &preparedPacks, &query] (const juce::String& packName, int packId)
    {
        if (preparedPacks.count (packName) > 0)
            return;

        {
            // A pack the results already have needs no second look-up (nor a second question to
            // the service about it).
            const juce::ScopedLock sl (resultsLock);

            if (const auto packs = results.getChildWithName (ids::packs);
                packs.isValid() && findPack (packs, packName).isValid())
            {
                preparedPacks[packName] = {};
                return;
            }
        }

        juce::ValueTree entry (ids::packType);
        entry.setProperty (ids::name, packName, nullptr);

        // The service's number of the pack, when its items name it: the tile then knows its pack
        // whatever the library calls it, or if the library never heard of it.
        if (packId > 0)
            entry.setProperty (ids::id, packId, nullptr);

        if (library != nullptr)
        {
            const juce::ScopedLock ll (library->getLibraryLock());
            fillPackFromLibrary (entry, query.kind);
        }

        preparedPacks[packName] = entry;
    };

    auto fileBatch = [this, &batch, &preparedPacks, &shouldStop]
    {
        const juce::ScopedLock sl (resultsLock);

        if (! shouldStop())
            for (auto& [pack, item] : batch)
                fileItem (pack, item, false, preparedPacks[pack], true);

        batch.clearQuick();
    };

    // The copies lie in a tree of their own, as the entries lie in the library's: filing copies an
    // item that is in a tree, and takes as its own only a detached copy it made itself.
    juce::ValueTree matches ("matches");

    for (int start = 0; start < presets.size(); start += matchChunkSize)
    {
        if (shouldStop())
            return;

        const int firstMatch = matches.getNumChildren();

        lockEntries ([&]
        {
            for (int i = start; i < juce::jmin (start + matchChunkSize, presets.size()); ++i)
            {
                const auto& entry = presets.getReference (i);

                if (! entry.isValid())
                    continue;

                bool found = t.isEmpty();

                for (int k = 0; ! found && k < 5; ++k)
                    found = containsIgnoringCase (entry, keys[k], match);

                if (found)
                    matches.appendChild (entry.createCopy(), nullptr);
            }
        });

        for (int m = firstMatch; m < matches.getNumChildren(); ++m)
        {
            const auto p = matches.getChild (m);

            if (shouldStop())
                return;

            auto pack = getText (p, ids::pack);

            if (pack.isEmpty())
                pack = "User";

            // An item the service described (a clip or preset it sold) stays in the pack it named;
            // the folder a download lies in only names the pack of files it did not describe (its
            // name is the pack's as file names have it: "BJA_Pacific" lies in "BJA Pacific").
            auto folderPack = pack;
            const int packId = p.getProperty ("pack_id", -1);

            // A file gone from the download folder is no longer listed, unless it is a clip the user
            // owns: that is listed (not downloaded) under its pack, and loads from the store.
            if (! resolveDownloadedPack (p, downloads, media, folderPack) && ! LibraryManager::isOwnedStoreClip (p))
                continue;

            if (packId <= 0)
                pack = folderPack;

            prepare (pack, packId);
            batch.add ({ pack, p });

            if (batch.size() >= localBatchSize)
                fileBatch();
        }
    }

    if (! batch.isEmpty())
        fileBatch();

    if (shouldStop())
        return;

    juce::ValueTree packs;
    {
        // The processor's pack list holds the library's pack entries: it is made under the
        // processor's locks and copied under the library's.
        auto list = processor->getPacksTree();
        const juce::ScopedLock ll (library != nullptr ? library->getLibraryLock() : resultsLock);
        packs = list.createCopy();
    }

    for (const auto& k : packs)
    {
        if (shouldStop())
            return;

        if (k.isValid() && (t.isEmpty() || containsIgnoringCase (k, "name", match)
                             || containsIgnoringCase (k, "pack_name", match) || containsIgnoringCase (k, "producer", match)))
        {
            addPack (k);
        }
    }
}

namespace
{
    /** While it waits for a request, the search thread is batch work: the scheduler then never
        lets its waking preempt the thread that woke it (the message thread, asking for a search).
        Where a woken thread is queued on its waker's processor, as on some virtual machines, the
        message thread otherwise lost a whole time slice to every search it asked for. The search
        itself runs as ordinary work: a batch thread waits longer for a processor on a busy machine. */
    void setWaitingPolicy (bool waiting)
    {
       #if JUCE_LINUX
        sched_param param {};
        pthread_setschedparam (pthread_self(), waiting ? SCHED_BATCH : SCHED_OTHER, &param);
       #else
        juce::ignoreUnused (waiting);
       #endif
    }
}

void SearchLayout::SearchThread::run()
{
    bool waitedIdle = false;

    for (;;)
    {
        // The running mark goes up only for a request there is to take, and before it is taken:
        // isSearching() then never drops between a request and its search, and a thread that
        // comes round with nothing asked (its idle wait over, or woken for a request it had
        // already taken) shows no search that was never asked for.
        while (layout.searchPending.load())
        {
            layout.searchRunning = true;
            layout.searchPending = false;
            waitedIdle = false;

            if (threadShouldExit())
            {
                layout.searchRunning = false;
                return;
            }

            // The previous results are freed first: the new ones then reuse their memory
            // instead of growing the heap.
            layout.releaseDropped();
            layout.runLocalSearch();
        }

        layout.searchRunning = false;

        // Chores come after the searches; a search asked for meanwhile runs first.
        if (layout.searchPending.load())
            continue;

        if (threadShouldExit())
            return;

        if (layout.runChores())
        {
            waitedIdle = false;
            continue;
        }

        {
            // The last look at the requests, under the lock a requester takes to wake this
            // thread: one that comes after the thread has decided to end starts it anew.
            const juce::ScopedLock sl (layout.choreLock);

            if (layout.searchPending.load() || ! layout.chores.empty() || ! layout.toRelease.empty())
                continue;

            if (waitedIdle)
            {
                layout.searchThreadEnding = true;
                return;
            }
        }

        // The thread waits a while for the next request before it ends. A thread keeps its own
        // heap: the results it frees are then the memory its next search fills, where a new thread
        // is often handed another heap, and must fault in fresh pages for every result it files.
        waitedIdle = true;
        setWaitingPolicy (true);
        wait (idleMs.load());
        setWaitingPolicy (false);
    }
}

void SearchLayout::wakeSearchThread()
{
    const juce::ScopedLock sl (choreLock);

    if (searchThread.isThreadRunning() && ! searchThreadEnding)
    {
        searchThread.notify();
        return;
    }

    // An ending thread holds nothing any more: it is gone in a moment.
    searchThread.waitForThreadToExit (-1);
    searchThreadEnding = false;
    searchThread.startThread();
}

void SearchLayout::runOffMessageThread (std::function<void()> chore)
{
    {
        const juce::ScopedLock sl (choreLock);
        chores.push_back (std::move (chore));
    }

    wakeSearchThread();
}

bool SearchLayout::runChores()
{
    std::vector<std::function<void()>> taken;

    {
        const juce::ScopedLock sl (choreLock);
        std::swap (taken, chores);
    }

    for (auto& chore : taken)
        chore();

    return releaseDropped() || ! taken.empty();
}

bool SearchLayout::releaseDropped()
{
    std::vector<std::shared_ptr<DroppedResults>> taken;

    {
        const juce::ScopedLock sl (choreLock);
        std::swap (taken, toRelease);
    }

    return ! taken.empty(); // freed here, on this thread
}

//==============================================================================
void SearchLayout::addPack (juce::ValueTree pack)
{
    const auto name = getText (pack, ids::name);

    // The library's entry is read (its properties only) before resultsLock is taken, so a writer
    // of the results never waits for the library's lock while holding them.
    juce::ValueTree lib;

    if (library != nullptr)
    {
        const auto product = getProcessorName();
        const juce::ScopedLock ll (library->getLibraryLock());
        const auto found = (product.containsIgnoreCase ("sample") || product.containsIgnoreCase ("audio"))
                               ? library->getOrAddAudioPackByName (name)
                               : library->getOrAddPresetPack (product, name);

        if (found.isValid())
        {
            lib = juce::ValueTree (found.getType());
            lib.copyPropertiesFrom (found, nullptr);
        }
    }

    const juce::ScopedLock sl (resultsLock);

    auto packs = getOrCreateChild (results, ids::packs);
    auto entry = findPack (packs, name);

    if (! entry.isValid())
    {
        entry = juce::ValueTree (ids::packType);
        packs.appendChild (entry, nullptr);
        packIndex[name] = entry;
    }

    // The newer record takes the entry's place, but an owned mark stays: the pack was bought
    // since a record sent before the purchase (an earlier page) was asked for.
    const bool wasOwned = entry.getProperty ("owned", false);
    entry.copyPropertiesFrom (pack, nullptr);

    if (wasOwned)
        entry.setProperty ("owned", true, nullptr);

    if (lib.isValid())
        takeLibraryRecord (entry, lib);
}

void SearchLayout::addPreset (const juce::String& packName, juce::ValueTree item, bool overwrite)
{
    fileItem (packName, item, overwrite, {});
}

void SearchLayout::fileItem (const juce::String& packName, const juce::ValueTree& item, bool overwrite,
                             const juce::ValueTree& preparedPack, bool noteOnly)
{
    const juce::ScopedLock sl (resultsLock);

    auto packs = getOrCreateChild (results, ids::packs);
    auto all = findPack (packs, allPackName());

    if (! all.isValid())
    {
        all = juce::ValueTree (ids::packType);
        all.setProperty (ids::name, allPackName(), nullptr);
        all.setProperty (ids::id, -1, nullptr);
        packs.appendChild (all, nullptr);
        packIndex[allPackName()] = all;
    }

    auto pack = findPack (packs, packName);

    if (! pack.isValid())
    {
        if (preparedPack.isValid())
        {
            pack = preparedPack.createCopy();
        }
        else
        {
            pack = juce::ValueTree (ids::packType);
            pack.setProperty (ids::name, packName, nullptr);
            fillPackFromLibrary (pack);
        }

        packs.appendChild (pack, nullptr);
        packIndex[packName] = pack;
    }

    // The item's keys are made once for both lists.
    const ItemKeys keys (item);
    const auto allKeys = keys.inPack (packName);

    if (noteOnly && madePackLists.count (packName) == 0 && ! pack.getChildWithName (ids::presets).isValid())
    {
        const auto allEntry = fileInto (getOrCreateChild (all, ids::presets), listIndexes[allPackName()], item, allKeys, overwrite);
        noteItem (packName, item, keys, allEntry);
        return;
    }

    // The items noted for the pack come first, so that its list keeps the order of filing.
    makePackList (pack, packName);
    fileInto (getOrCreateChild (pack, ids::presets), listIndexes[packName], item, keys, overwrite);
    fileInto (getOrCreateChild (all, ids::presets), listIndexes[allPackName()], item, allKeys, overwrite);
}

juce::ValueTree SearchLayout::fileInto (juce::ValueTree list, ListIndex& index, const juce::ValueTree& item,
                                        const ItemKeys& keys, bool overwrite, bool adopt)
{
    juce::ValueTree existing;

    // One look-up per key: the slot found, or made for a new key, is filled in place below.
    juce::ValueTree* idSlot = nullptr;
    juce::ValueTree* nameSlot = nullptr;
    bool newId = false;

    if (keys.hasId)
    {
        if (keys.numericId)
        {
            auto [slot, added] = index.byNumber.try_emplace (keys.number);
            idSlot = &slot->second;
            newId = added;
        }
        else
        {
            auto [slot, added] = index.byText.try_emplace (keys.text);
            idSlot = &slot->second;
            newId = added;
        }

        if (! newId)
            existing = *idSlot;
    }

    if (! existing.isValid() && keys.name.isNotEmpty())
    {
        auto [slot, added] = index.byName.try_emplace (keys.name);
        nameSlot = &slot->second;

        if (! added)
            existing = *nameSlot;
    }

    if (existing.isValid() && ! overwrite)
    {
        if (newId) // kept as it was: the item was not filed
        {
            if (keys.numericId)
                index.byNumber.erase (keys.number);
            else
                index.byText.erase (keys.text);
        }

        return {};
    }

    if (! existing.isValid())
    {
        existing = adopt ? item : item.createCopy();

        if (list.isValid())
            list.appendChild (existing, nullptr);
    }
    else
    {
        existing.copyPropertiesAndChildrenFrom (item, nullptr);
    }

    if (idSlot != nullptr)
        *idSlot = existing;

    if (keys.name.isNotEmpty())
        (nameSlot != nullptr ? *nameSlot : index.byName[keys.name]) = existing;

    return existing;
}

void SearchLayout::noteItem (const juce::String& packName, const juce::ValueTree& item, const ItemKeys& keys,
                             const juce::ValueTree& allEntry)
{
    auto& noted = notedItems[packName];

    if (allEntry.isValid() && ! noted.indexed)
    {
        noted.items.push_back (allEntry);
        return;
    }

    // The pack's index decides as filing into its list would; its entries point at the noted
    // items until the list is made. It is made for the items noted so far when the first detached
    // copy comes.
    auto& index = listIndexes[packName];

    if (! noted.indexed)
    {
        noted.indexed = true;

        for (const auto& earlier : noted.items)
            fileInto ({}, index, earlier, ItemKeys (earlier), false, true);
    }

    const auto source = allEntry.isValid() ? allEntry : item.createCopy();

    if (fileInto ({}, index, source, keys, false, true).isValid())
        noted.items.push_back (source);
}

void SearchLayout::makePackList (juce::ValueTree pack)
{
    const juce::ScopedLock sl (resultsLock);

    if (pack.isValid() && pack.getParent().isValid() && pack.getParent().getParent() == results)
        makePackList (pack, getText (pack, ids::name));
}

void SearchLayout::makePackList (juce::ValueTree pack, const juce::String& name)
{
    if (! madePackLists.insert (name).second)
        return;

    const auto found = notedItems.find (name);

    if (found == notedItems.end())
        return;

    const auto noted = std::move (found->second.items);
    notedItems.erase (found);

    // The index, if the pack had one, pointed at the noted items; it is made for the pack's own entries.
    auto& index = listIndexes[name];
    index = {};
    auto list = getOrCreateChild (pack, ids::presets);

    for (const auto& source : noted)
    {
        // "All"'s entries are copied; a detached copy made for the pack is taken as it is.
        auto entry = source.getParent().isValid() ? source.createCopy() : source;
        list.appendChild (entry, nullptr);
        indexItem (name, entry, ItemKeys (entry));
    }
}

int SearchLayout::getPackItemCount (const juce::ValueTree& pack)
{
    const juce::ScopedTryLock sl (resultsLock);

    if (! sl.isLocked())
        return -1;

    int count = pack.getChildWithName (ids::presets).getNumChildren();

    if (const auto found = notedItems.find (getText (pack, ids::name)); found != notedItems.end()
        && pack.getParent().isValid() && pack.getParent().getParent() == results)
        count += (int) found->second.items.size();

    return count;
}

void SearchLayout::addClips (juce::ValueTree clipList)
{
    results.setProperty ("searchtype", "clips", nullptr);

    auto packs = getOrCreateChild (results, ids::packs);
    auto all = findPack (packs, allPackName());

    if (! all.isValid())
    {
        all = juce::ValueTree (ids::packType);
        all.setProperty (ids::name, allPackName(), nullptr);
        packs.appendChild (all, nullptr);
        packIndex[allPackName()] = all;
    }

    for (const auto& clip : clipList)
    {
        auto packName = getText (clip, ids::pack);

        if (packName.isEmpty())
            packName = "User";

        auto pack = findPack (packs, packName);

        if (! pack.isValid())
        {
            pack = juce::ValueTree (ids::packType);
            pack.setProperty (ids::name, packName, nullptr);
            packs.appendChild (pack, nullptr);
            packIndex[packName] = pack;
            fillPackFromLibrary (pack);
        }

        makePackList (pack, packName);

        for (const auto& [entry, key] : { std::pair (all, allPackName()), std::pair (pack, packName) })
        {
            auto list = getOrCreateChild (entry, ids::presets);

            if (! findIndexedItem (key, clip, false).isValid())
            {
                auto copy = clip.createCopy();
                list.appendChild (copy, nullptr);
                const ItemKeys keys (copy);
                indexItem (key, copy, entry == all ? keys.inPack (packName) : keys);
            }
        }
    }
}

juce::ValueTree SearchLayout::findPack (juce::ValueTree packs, const juce::String& name)
{
    if (auto found = packIndex.find (name); found != packIndex.end())
        if (found->second.getParent() == packs)
            return found->second;

    // Entries filed before the index knew them (another writer, a pack reply) are looked up once.
    auto entry = findPackEntry (packs, name);

    if (entry.isValid())
        packIndex[name] = entry;

    return entry;
}

size_t SearchLayout::TextKey::operator() (const juce::String& text) const
{
    size_t hash = 14695981039346656037ull;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        hash = (hash ^ (unsigned char) *p) * 1099511628211ull;

    return hash;
}

bool SearchLayout::TextKey::operator() (const juce::String& a, const juce::String& b) const noexcept
{
    const auto* x = a.toRawUTF8();
    const auto* y = b.toRawUTF8();
    return x == y || std::strcmp (x, y) == 0;
}

namespace
{
    /** The library's lower case of each ASCII character, looked up instead of called. */
    struct AsciiLowerCase
    {
        AsciiLowerCase()
        {
            for (juce::juce_wchar c = 0; c < 128; ++c)
                of[c] = juce::CharacterFunctions::toLowerCase (c);
        }

        juce::juce_wchar of[128];
    };

    const AsciiLowerCase asciiLowerCase;

    /** The next character of UTF-8 text in lower case, as juce::String::toLowerCase makes it;
        moves p past it. */
    inline juce::juce_wchar nextLowerCase (const char*& p) noexcept
    {
        const auto byte = (unsigned char) *p;

        if (byte < 128)
        {
            ++p;
            return asciiLowerCase.of[byte];
        }

        juce::CharPointer_UTF8 text (p);
        const auto c = juce::CharacterFunctions::toLowerCase (text.getAndAdvance());
        p = text.getAddress();
        return c;
    }
}

size_t SearchLayout::FoldedTextKey::operator() (const juce::String& text) const
{
    size_t hash = 14695981039346656037ull;

    for (auto* p = text.toRawUTF8(); *p != 0;)
        hash = (hash ^ (size_t) (juce::uint32) nextLowerCase (p)) * 1099511628211ull;

    return hash;
}

bool SearchLayout::FoldedTextKey::operator() (const juce::String& a, const juce::String& b) const noexcept
{
    auto* x = a.toRawUTF8();
    auto* y = b.toRawUTF8();

    if (x == y)
        return true;

    while (*x != 0 && *y != 0)
        if (nextLowerCase (x) != nextLowerCase (y))
            return false;

    return *x == *y;
}

SearchLayout::ItemKeys::ItemKeys (const juce::ValueTree& item)
{
    if (const auto* id = item.getPropertyPointer (ids::id))
    {
        hasId = true;

        if (id->isInt() || id->isInt64())
        {
            numericId = true;
            number = (juce::int64) *id;
        }
        else
        {
            text = id->toString();

            // A whole number sent as text is the same id as the number.
            if (text.isNotEmpty() && text.containsOnly ("-0123456789"))
            {
                number = text.getLargeIntValue();
                numericId = juce::String (number) == text;
            }
        }
    }

    name = item.getProperty (ids::name).toString();
}

SearchLayout::ItemKeys SearchLayout::ItemKeys::inPack (const juce::String& packName) const
{
    auto keys = *this;

    // A character no name holds parts the two.
    if (name.isNotEmpty())
        keys.name = packName + juce::String::charToString (0x1f) + name;

    return keys;
}

juce::ValueTree SearchLayout::findIndexedItem (const juce::String& pack, const juce::ValueTree& item, bool byNameToo)
{
    auto& index = listIndexes[pack];
    const ItemKeys keys (item);

    if (keys.hasId)
    {
        if (keys.numericId)
        {
            if (auto found = index.byNumber.find (keys.number); found != index.byNumber.end())
                return found->second;
        }
        else if (auto found = index.byText.find (keys.text); found != index.byText.end())
        {
            return found->second;
        }
    }

    if (byNameToo && keys.name.isNotEmpty())
        if (auto found = index.byName.find (keys.name); found != index.byName.end())
            return found->second;

    return {};
}

void SearchLayout::indexItem (const juce::String& list, const juce::ValueTree& item, const ItemKeys& keys)
{
    auto& index = listIndexes[list];

    if (keys.hasId)
    {
        if (keys.numericId)
            index.byNumber[keys.number] = item;
        else
            index.byText[keys.text] = item;
    }

    if (keys.name.isNotEmpty())
        index.byName[keys.name] = item;
}

void SearchLayout::takeLibraryRecord (juce::ValueTree entry, const juce::ValueTree& record)
{
    static const juce::Identifier owned ("owned"), checkedServer ("checkedServer");

    for (int i = 0; i < record.getNumProperties(); ++i)
    {
        const auto key = record.getPropertyName (i);

        if (key == ids::name || key == checkedServer)
            continue;

        if (key == owned)
        {
            if ((bool) record.getProperty (key))
                entry.setProperty (key, true, nullptr);
        }
        else if (! entry.hasProperty (key))
        {
            entry.setProperty (key, record.getProperty (key), nullptr);
        }
    }
}

void SearchLayout::fillPackFromLibrary (juce::ValueTree entry)
{
    // On the search thread the client's query may be changing under it: read the thread's copy.
    const bool onSearchThread = juce::Thread::getCurrentThreadId() == searchThread.getThreadId();
    const juce::ScopedLock sl (resultsLock);
    const int kind = onSearchThread ? localQuery.kind
                                    : client != nullptr ? client->query.kind : (int) SearchQuery::presetsAndPresetPacks;
    fillPackFromLibrary (entry, kind);
}

void SearchLayout::fillPackFromLibrary (juce::ValueTree entry, int kind)
{
    if (library == nullptr || ! entry.isValid())
        return;

    const int id = entry.getProperty (ids::id, -1);
    const auto name = entry.getProperty (ids::name, "User").toString();
    const auto product = getProcessorName();
    const bool clips = kind == SearchQuery::clipsAndClipPacks || kind == SearchQuery::clipPacks;

    juce::ValueTree lib;

    // By its number first: the library may name the pack otherwise than the entry does.
    if (id > 0)
    {
        auto byId = clips ? library->getOrAddAudioPack (id) : library->getOrAddPresetPackById (product, id);

        if (isServiceRecord (byId) && (int) byId.getProperty (ids::id, -1) == id)
            lib = byId;
    }

    if (! lib.isValid())
    {
        auto byName = clips ? library->getOrAddAudioPackByName (name) : library->getOrAddPresetPack (product, name);

        if (byName.getNumProperties() > 0)
            lib = byName;
    }

    if (lib.isValid())
        takeLibraryRecord (entry, lib);

    if (clips && ! entry.hasProperty ("producer") && client != nullptr)
    {
        if (id != -1)
            client->requestPackInfo (id);
        else if (name.isNotEmpty())
            client->requestPackInfoByName (name);
    }
}

//==============================================================================
SearchLayout::TextMatch::TextMatch (const juce::String& t) : text (t)
{
    for (juce::juce_wchar c = 0; c < 128; ++c)
        folded[c] = juce::CharacterFunctions::toUpperCase (c);

    for (auto* p = t.toRawUTF8(); *p != 0 && asciiText; ++p)
    {
        const auto c = (unsigned char) *p;
        asciiText = c < 128;
        foldedText.push_back (folded[c & 127]);
    }
}

bool SearchLayout::TextMatch::isIn (const juce::String& value) const
{
    if (! asciiText)
        return value.containsIgnoreCase (text);

    const auto* v = reinterpret_cast<const unsigned char*> (value.toRawUTF8());
    size_t length = 0;

    for (; v[length] != 0; ++length)
        if (v[length] >= 128)
            return value.containsIgnoreCase (text);

    const auto n = foldedText.size();

    for (size_t start = 0; start + n <= length; ++start)
    {
        size_t k = 0;

        while (k < n && folded[v[start + k]] == foldedText[k])
            ++k;

        if (k == n)
            return true;
    }

    return false;
}

//==============================================================================
void SearchLayout::OnlineResultsParser::run()
{
    while (! threadShouldExit())
    {
        API_Adaptor::Response reply;
        {
            const juce::ScopedLock sl (lock);

            if (pendingResponses.isEmpty())
            {
                ending = true; // a reply queued from now on starts the thread anew
                return;
            }

            reply = pendingResponses.removeAndReturn (0);
        }

        layout.parseResponseBackground (reply);
    }
}

void SearchLayout::parseResponseBackground (API_Adaptor::Response reply)
{
    const auto endpoint = getEndpoint (reply);
    const auto tree = reply.tree;
    const bool searchReply = isSearchEndpoint (endpoint);
    bool followPaging = false;

    if (tree.getNumProperties() == 0 && tree.getNumChildren() == 0)
    {
        if (reply.text.trim().isNotEmpty())
            setProblem ("The content service sent a reply that could not be read.");
        else if (isSearchEndpoint (endpoint))
            setProblem ("The content service did not answer.");
    }
    else if (tree.hasProperty ("error_message"))
    {
        // Pack look-ups the content library makes for local packs are refused for packs the
        // service does not know; only a refused search is the user's business.
        if (isSearchEndpoint (endpoint))
            setProblem ("The content service says: " + getText (tree, "error_message"));
    }
    else
    {
        const juce::ScopedLock sl (resultsLock);

        if (isSearchEndpoint (endpoint))
        {
            if (! tree.getChildWithName ("presets").isValid() && ! tree.getChildWithName ("clips").isValid()
                && ! tree.getChildWithName ("packs").isValid() && ! tree.getChildWithName ("pagination").isValid())
                setProblem ("The content service's reply held no results.");

            parseSearchReply (tree.createCopy());
            followPaging = tree.getNumChildren() > 0;
        }
        else if (endpoint == "presets/get_pack/" || endpoint == "clip/get_pack_info/")
        {
            auto copy = tree.createCopy();
            const bool clipPack = endpoint == "clip/get_pack_info/";

            if (clipPack && copy.hasProperty ("pack_name"))
                copy.setProperty (ids::name, copy.getProperty ("pack_name"), nullptr);

            if (! copy.hasProperty (ids::name))
            {
                setProblem ("The content service described a pack without its name.");
            }
            else
            {
                const auto name = getText (copy, ids::name);

                if (copy.getChildWithName ("presets").getNumChildren() == 0
                    && copy.getChildWithName ("presets").getNumProperties() == 0)
                    setProblem ("The pack \"" + name + "\" holds no " + (clipPack ? "clips." : "presets."));

                auto entry = findPackEntry (getOrCreateChild (results, ids::packs), name);

                if (library != nullptr)
                {
                    const juce::ScopedLock ll (library->getLibraryLock());

                    if (clipPack)
                        library->onPackInfo (copy.createCopy());
                    else
                        library->onPresetPack (getProcessorName(), copy.createCopy());
                }

                if (entry.isValid())
                    entry.copyPropertiesFrom (copy, nullptr);
            }
        }
    }

    // The client's query belongs to the message thread: the reply's paging is applied there, and a
    // search reply's next page (of the first three) is asked for there.
    juce::WeakReference<SearchLayout> weak (this);
    juce::MessageManager::callAsync ([weak, tree, followPaging, searchReply, arrived = reply.time]
    {
        auto* layout = weak.get();

        if (layout == nullptr)
            return;

        // A reply of the last search sent is read (one that came before it was sent is an earlier
        // search's): once all of them are, nothing is awaited.
        if (searchReply && (int) (arrived - layout->searchSentAt) >= 0)
            layout->awaitedReplies = juce::jmax (0, layout->awaitedReplies - 1);

        const auto paging = tree.getChildWithName ("pagination");

        if (paging.isValid() && layout->client != nullptr)
        {
            auto& query = layout->client->query;
            query.page = (int) paging.getProperty ("page", 1);
            query.pageCount = (int) paging.getProperty ("pages", 1);

            if (followPaging && query.page < query.pageCount && query.page < 3)
                layout->requestNextPage();
        }

        layout->refreshNotice();
        layout->layOutWhenReady();
    });
}

void SearchLayout::parseSearchReply (juce::ValueTree tree)
{
    if (! tree.isValid() || tree.getNumChildren() == 0)
        return;

    if (auto presets = tree.getChildWithName ("presets"); presets.isValid())
    {
        for (const auto& p : presets)
        {
            auto pack = getText (p, ids::pack);
            addPreset (pack.isEmpty() ? juce::String ("User") : pack, p.createCopy(), true);
        }
    }
    else if (auto clips = tree.getChildWithName ("clips"); clips.isValid())
    {
        const juce::ScopedLock sl (resultsLock);
        addClips (clips);
    }
    else if (auto packs = tree.getChildWithName ("packs"); packs.isValid())
    {
        for (const auto& k : packs)
        {
            auto copy = k.createCopy();

            if (copy.hasProperty ("pack_name") && ! copy.hasProperty (ids::name))
                copy.setProperty (ids::name, copy.getProperty ("pack_name"), nullptr);

            addPack (copy);
        }
    }
}

void SearchLayout::mergeOwnedRecord (const juce::ValueTree& record, bool clip)
{
    const int id = record.getProperty (ids::id, -1);
    const AwaitedRecord awaited { id, clip };

    if (id <= 0 || ! (bool) record.getProperty ("owned", false) || ! recordsAwaited.contains (awaited))
        return;

    recordsAwaited.removeFirstMatchingValue (awaited);

    const juce::ScopedLock sl (resultsLock);

    auto merge = [&record] (juce::ValueTree item)
    {
        for (auto* key : { "owned", "download_link", "audio_link" })
            if (record.hasProperty (key))
                item.setProperty (key, record.getProperty (key), nullptr);
    };

    forEachEntryOfItem (id, clip, merge);

    if (SearchCols::isEntryOf (focused, id, clip))
        merge (focused);
}

void SearchLayout::markOwned (juce::ValueTree tree, int id, bool clip)
{
    bool marked = false;

    {
        const juce::ScopedLock sl (resultsLock);

        auto mark = [&marked] (juce::ValueTree entry)
        {
            LibraryManager::markEntryOwned (entry);
            marked = true;
        };

        if (tree == results)
            forEachEntryOfItem (id, clip, mark);
        else
            SearchCols::forEachEntryOf (tree, id, clip, mark);
    }

    // Its record, with the links it has now that it is owned: asked for once however many
    // lists show the item.
    if (marked && client != nullptr && recordsAwaited.addIfNotAlreadyThere ({ id, clip }))
    {
        if (clip)
            client->requestClipInfo (id, false, false);
        else
            client->getPresetById (id, false);
    }

    // The details line may show the item: its price and load button change with it.
    if (tree == results && juce::MessageManager::existsAndIsCurrentThread())
        if (auto* browser = findParentComponentOfClass<PresetBrowserLayout>())
            browser->properties.refreshItem();
}

void SearchLayout::markPackOwned (int packId)
{
    if (packId <= 0)
        return;

    {
        const juce::ScopedLock sl (resultsLock);
        static const juce::Identifier packIdKey ("pack_id");

        const std::function<void (const juce::ValueTree&, bool)> mark = [&] (const juce::ValueTree& tree, bool inBoughtPack)
        {
            for (auto child : tree)
            {
                const bool isPack = child.hasType (ids::packType);
                const bool bought = isPack && (int) child.getProperty (ids::id, -1) == packId;

                if (bought || (! isPack && (inBoughtPack || (int) child.getProperty (packIdKey, -1) == packId)))
                    LibraryManager::markEntryOwned (child);

                mark (child, bought || (inBoughtPack && ! isPack));
            }
        };

        mark (results, false);

        // Detached copies noted for a pack whose list is not made yet are in no tree.
        for (auto& [pack, noted] : notedItems)
            for (auto& item : noted.items)
                if (! item.getParent().isValid() && (int) item.getProperty (packIdKey, -1) == packId)
                    LibraryManager::markEntryOwned (item);
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
        if (auto* browser = findParentComponentOfClass<PresetBrowserLayout>())
            browser->properties.refreshItem();
}

void SearchLayout::forEachEntryOfItem (int id, bool clip, const std::function<void (juce::ValueTree)>& fn)
{
    // Detached copies noted for a pack whose list is not made yet are in no tree.
    for (auto& [pack, noted] : notedItems)
        for (auto& item : noted.items)
            if (! item.getParent().isValid() && SearchCols::isEntryOf (item, id, clip))
                fn (item);

    SearchCols::forEachEntryOf (results, id, clip, fn);
}

//==============================================================================
void SearchLayout::setProblem (const juce::String& text)
{
    {
        const juce::ScopedLock sl (problemLock);
        problem = text;
    }

    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        refreshNotice();
}

juce::String SearchLayout::getProblemText() const
{
    const juce::ScopedLock sl (problemLock);
    return problem;
}

void SearchLayout::refreshNotice()
{
    const auto text = getProblemText();

    if (text != notice.getText() || notice.isVisible() != text.isNotEmpty())
    {
        notice.setText (text, juce::dontSendNotification);
        notice.setVisible (text.isNotEmpty());
        resized();
    }
}

bool SearchLayout::isSearching() const   { return searchPending.load() || searchRunning.load(); }
bool SearchLayout::isParsing() const     { return parser.isThreadRunning(); }

bool SearchLayout::isBusy() const
{
    return isSearching() || (client != nullptr && client->isConnectionRunning());
}

void SearchLayout::timerCallback()
{
    if (refreshWanted && ! isSearching()
        && juce::Time::getMillisecondCounter() - lastOutsideChange > quietTimeMs)
    {
        refreshWanted = false;
        runLocalSearch();
    }

    repaint();

    // Painted once more after the last reply is filed: the result area then says what it found.
    const bool settling = isSearchPending();

    if (! isBusy() && ! settling && ! refreshWanted)
        stopTimer();
}

void SearchLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == juce::Identifier ("balance"))
    {
        if (focused.getNumChildren() > 0)
            focused.getChild (0).setProperty ("owned", true, nullptr);

        juce::WeakReference<SearchLayout> weak (this);
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* layout = weak.get())
                layout->layOutWhenReady();
        });
    }
    else if (property == juce::Identifier ("owned") && processor != nullptr && focused.getNumChildren() > 0)
    {
        const auto first = focused.getChild (0);

        if (processor->getMetaTree().getProperty (ids::id) == first.getProperty (ids::id))
            processor->setPresetMeta (first, false);
    }
}

//==============================================================================
void SearchLayout::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10034));
}

juce::String SearchLayout::getEmptyResultsText() const
{
    if (client == nullptr)
        return {};

    const auto& query = client->query;

    if (! query.searchLocal && ! query.searchOnline)
        return "Local and Online are both off: switch one on to search.";

    if (isBusy() || isParsing() || client->getNumQueuedRequests() > 0)
        return {};

    {
        // Never waits for a worker: while one files results there is something to show soon.
        const juce::ScopedTryLock sl (resultsLock);

        if (! sl.isLocked() || results.getChildWithName (ids::packs).getNumChildren() > 0)
            return {};
    }

    auto text = query.text.isNotEmpty() ? "No results for \"" + query.text + "\"." : juce::String ("No results.");

    if (! query.searchOnline)
        text << " Online is off: only this computer was searched.";
    else if (! query.searchLocal)
        text << " Local is off: only the store was searched.";

    return text;
}

bool SearchLayout::isSearchPending() const
{
    if (isSearching() || isParsing())
        return true;

    if (awaitedReplies <= 0)
        return false;

    // Its requests may wait behind others in the shared client; a reply that never reaches this
    // browser (another took it) is not waited for long once the client is idle.
    const bool clientBusy = client != nullptr && (client->isConnectionRunning() || client->getNumQueuedRequests() > 0);
    return clientBusy || juce::Time::getMillisecondCounter() - searchSentAt < searchReplyWaitMs;
}

juce::String SearchLayout::getSearchingText() const
{
    if (! isSearchPending())
        return {};

    // Never waits for a worker: while one files results there is something to show soon.
    const juce::ScopedTryLock sl (resultsLock);

    if (! sl.isLocked())
        return {};

    const bool noPacks = results.getChildWithName (ids::packs).getNumChildren() == 0;
    const bool noRows = cols.packColumn.selectedPack.isValid() && cols.presetColumn.items.isEmpty();
    return noPacks || noRows ? "Searching..." : juce::String();
}

void SearchLayout::paintOverChildren (juce::Graphics& g)
{
    g.setColour (findColour (10006).withAlpha (0.75f));
    g.setFont (juce::Font (14.0f));

    if (const auto empty = getEmptyResultsText(); empty.isNotEmpty())
    {
        g.drawFittedText (empty, cols.getBounds().reduced (20).removeFromTop (80), juce::Justification::centred, 3);
    }
    else if (const auto searching = getSearchingText(); searching.isNotEmpty())
    {
        // Where the results will show: the whole area while it has no pack, else the item column.
        const bool noPacks = cols.packColumn.items.isEmpty();
        const auto area = noPacks ? cols.getBounds()
                                  : getLocalArea (&cols.presetViewport, cols.presetViewport.getLocalBounds());
        g.drawFittedText (searching, area.reduced (20).removeFromTop (80), juce::Justification::centred, 1);
    }

    if (! isSearchPending())
        return;

    if (! isTimerRunning())
        startTimer (33);

    const auto centre = juce::Point<float> ((float) searchBox.getRight() + 20.0f, (float) searchBox.getBounds().getCentreY());
    const auto a = (float) (juce::Time::currentTimeMillis() % 1000) / 1000.0f * juce::MathConstants<float>::twoPi;

    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, 6.0f, 6.0f, 0.0f, a, a + 1.5f * juce::MathConstants<float>::pi, true);
    g.setColour (findColour (10006).withAlpha (0.7f));
    g.strokePath (arc, juce::PathStrokeType (2.0f));
}

void SearchLayout::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto fieldWidth = juce::jmax (140, (int) ((float) (w / 3) * 1.15f));
    auto x = w / 2 - (fieldWidth + 58) / 2;

    for (auto* b : { &localButton, &onlineButton })
    {
        if (b->isVisible())
        {
            b->setBounds (x, 5, 25, 20);
            x = b->getRight() + 4;
        }
    }

    searchBox.setBounds (x, 0, fieldWidth, 30);

    auto y = searchBox.getBottom() + 8;

    if (notice.isVisible())
    {
        notice.setBounds (0, y, w, 18);
        y = notice.getBottom() + 2;
    }

    cols.setBounds (0, y, w, juce::jmax (0, h - y));
}
