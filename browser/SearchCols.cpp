#include "browser/SearchCols.h"

#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/SearchLayout.h"

#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"

#include <unordered_set>

juce::CriticalSection resultsLock;

namespace
{
    constexpr int retryDelayMs = 10;

    using PackItem = SearchCols::PackColumn::PackItem;
    using PresetItem = SearchCols::PresetColumn::PresetItem;

    PresetBrowserLayout* findBrowser (juce::Component& c)
    {
        return c.findParentComponentOfClass<PresetBrowserLayout>();
    }

    /** The item list of a pack entry: its "presets", else its "clips"; invalid when it has neither. */
    juce::ValueTree itemListOf (const juce::ValueTree& pack)
    {
        const auto presets = pack.getChildWithName ("presets");
        return presets.isValid() ? presets : pack.getChildWithName ("clips");
    }
}

//==============================================================================
SearchCols::SearchCols (InternalPlugin* p)
    : processor (p), shared (MySharedData::getInstance())
{
    if (shared != nullptr && shared->getLibraryManager() != nullptr)
        client = shared->getLibraryManager()->getLibraryAdaptor();

    results.addListener (this);

    for (auto* viewport : { &packViewport, &presetViewport })
    {
        viewport->setScrollBarsShown (true, false);
        viewport->getVerticalScrollBar().addListener (this);
        addAndMakeVisible (*viewport);
    }

    packViewport.setScrollBarPosition (false, true);
    packViewport.setViewedComponent (&packColumn, false);
    presetViewport.setViewedComponent (&presetColumn, false);

    setName ("search cols");

    // Every click on a tile or row reaches mouseDown and mouseDoubleClick after its own handler.
    addMouseListener (this, true);
}

SearchCols::~SearchCols()
{
    removeMouseListener (this);
    results.removeListener (this);

    for (auto* viewport : { &packViewport, &presetViewport })
        viewport->getVerticalScrollBar().removeListener (this);
}

//==============================================================================
void SearchCols::resized()
{
    packViewport.setBoundsRelative (0.0f, 0.0f, 0.4f, 1.0f);
    presetViewport.setBoundsRelative (0.4f, 0.0f, 0.6f, 1.0f);

    const int packBar = packViewport.getScrollBarThickness();
    const int presetBar = presetViewport.getScrollBarThickness();

    packColumn.setBounds (packBar + 4, 0,
                          packViewport.getWidth() - 4 - (packViewport.getVerticalScrollBar().isVisible() ? packBar : 0),
                          getHeight());
    presetColumn.setBounds (4, 0,
                            presetViewport.getWidth() - 4 - (presetViewport.getVerticalScrollBar().isVisible() ? presetBar : 0),
                            getHeight());

    // A shorter area (the details line appearing below) must not hide the selected tile's buttons.
    packColumn.keepSelectedInView();
}

void SearchCols::parentHierarchyChanged()
{
    // Results that arrived before the browser reached the screen were not shown: show them now.
    juce::WeakReference<SearchCols> weak (this);

    juce::MessageManager::callAsync ([weak]
    {
        if (auto* self = weak.get())
            self->refreshColumns();
    });
}

void SearchCols::refreshColumns()
{
    if (isReadyToDraw())
        rebuildColumns();
}

void SearchCols::rebuildColumns()
{
    const juce::ScopedTryLock sl (resultsLock);

    if (! sl.isLocked())
    {
        deferUntilResultsFree (&PendingChanges::rebuild);
        return;
    }

    const auto packs = results.getChildWithName ("packs");

    if (! packs.isValid())
        return;

    packColumn.addPacks (packs);

    if (const auto pack = packColumn.selectedPack; pack.isValid())
    {
        if (const auto list = listOfPack (pack); list.isValid())
            presetColumn.setPresets (list);

        requestMoreIfNeeded();
    }
}

std::vector<juce::ValueTree> SearchCols::takeStaleChanges()
{
    std::vector<juce::ValueTree> stale;
    const juce::SpinLock::ScopedLockType sl (pendingLock);

    for (auto& [parent, child] : pending.added)
    {
        stale.push_back (std::move (parent));
        stale.push_back (std::move (child));
    }

    for (auto& pack : pending.changedPacks)
        stale.push_back (std::move (pack));

    pending.added.clear();
    pending.changedPacks.clear();
    packsNoted.clear();
    return stale;
}

void SearchCols::clearColumns()
{
    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        packsNoted.clear();
    }

    packsLookedUp.clear();
    packColumn.clear();
    presetColumn.clear();
}

//==============================================================================
void SearchCols::requestMoreIfNeeded()
{
    const auto pack = packColumn.selectedPack;

    if (client == nullptr || ! pack.isValid())
        return;

    const int shown = presetColumn.presets.getNumChildren();
    const int have = juce::jmax (pack.getChildWithName ("presets").getNumChildren(),
                                 (int) pack.getProperty ("preset_count", 1));

    if (presetViewport.getVerticalScrollBar().isVisible() || have <= shown)
        return;

    const int id = pack.getProperty ("id", -1);

    if (id == -1 && client->query.text.isNotEmpty())
        requestNextPage();
    else if (client->query.packId == id && client->query.text.isEmpty())
        requestNextPage();
    else if (auto* tile = packColumn.getSelectedItem())
        tile->explorePack();
}

void SearchCols::downloadContent (juce::ValueTree item)
{
    const auto url = PresetItem::getContentUrl (item);

    if (client == nullptr || url.isEmpty())
        return;

    if (! PresetItem::findLocalFile (processor, client, url).existsAsFile())
        client->downloadFile (url);
}

juce::Component& SearchCols::getQuestionHost()
{
    if (auto* browser = findBrowser (*this))
        return *browser;

    return *this;
}

void SearchCols::buyItem (juce::ValueTree item, std::function<void()> onBought)
{
    const auto offer = PurchaseConfirmation::Offer::forItem (item);

    if (client == nullptr || ! offer.isValid())
        return;

    // Nothing is spent before the user says yes; the purchase's reply then marks the results.
    juce::WeakReference<SearchCols> weak (this);
    const int id = offer.id;
    const bool clip = offer.what == API_Adaptor::Purchase::clip;

    PurchaseConfirmation::ask (getQuestionHost(), offer, [weak, id, clip, onBought] (bool bought)
    {
        auto* self = weak.get();

        if (self == nullptr || ! bought)
            return;

        // Shown as owned at once: the service's reply to the purchase reaches the search layout
        // a moment later (and marks every entry of the item), but the columns may stand alone.
        if (auto* layout = self->findParentComponentOfClass<SearchLayout>())
            layout->markOwned (layout->results, id, clip);
        else
            self->markOwnedHere (id, clip);

        self->presetColumn.repaint();

        if (onBought != nullptr)
            onBought();
    });
}

void SearchCols::markOwnedHere (int id, bool clip)
{
    const juce::ScopedLock sl (resultsLock);
    forEachEntryOf (results, id, clip, [] (juce::ValueTree entry) { entry.setProperty ("owned", true, nullptr); });
}

bool SearchCols::isClipEntry (const juce::ValueTree& entry)
{
    return entry.hasProperty ("title");
}

bool SearchCols::isEntryOf (const juce::ValueTree& entry, int id, bool clip)
{
    static const juce::Identifier packType ("pack");
    return (int) entry.getProperty ("id", -1) == id && ! entry.hasType (packType) && isClipEntry (entry) == clip;
}

void SearchCols::forEachEntryOf (const juce::ValueTree& tree, int id, bool clip, const std::function<void (juce::ValueTree)>& fn)
{
    for (auto child : tree)
    {
        if (isEntryOf (child, id, clip))
            fn (child);

        forEachEntryOf (child, id, clip, fn);
    }
}

//==============================================================================
juce::PopupMenu SearchCols::makeTreeMenu (const juce::ValueTree& tree)
{
    juce::PopupMenu menu;
    int itemId = 0;

    const auto addProperties = [&itemId] (juce::PopupMenu& m, const juce::ValueTree& t)
    {
        for (int i = 0; i < t.getNumProperties(); ++i)
        {
            const auto name = t.getPropertyName (i);
            m.addItem (++itemId, name.toString() + " : " + t.getProperty (name).toString());
        }
    };

    for (const auto& child : tree)
    {
        juce::PopupMenu sub;
        addProperties (sub, child);
        menu.addSubMenu (child.getType().toString(), sub);
    }

    addProperties (menu, tree);
    return menu;
}

void SearchCols::showTreeMenu (juce::ValueTree tree)
{
    if (tree.isValid())
        makeTreeMenu (tree).showMenuAsync (juce::PopupMenu::Options());
}

//==============================================================================
void SearchCols::mouseDown (const juce::MouseEvent& e)
{
    int row = -1, tile = -1;

    for (auto* c = e.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        if (auto* r = dynamic_cast<PresetItem*> (c))
        {
            row = presetColumn.items.indexOf (r);
            break;
        }

        if (auto* t = dynamic_cast<PackItem*> (c))
        {
            tile = packColumn.items.indexOf (t);
            break;
        }
    }

    const bool developerMenu = e.mods.isRightButtonDown() && shared != nullptr && shared->isDeveloperAccount();

    // The click reads the result tree, so no worker may change it meanwhile (a user's click may
    // wait for a local search); purchases are asked about and downloads sent once it is let go.
    juce::ValueTree toBuy, toFetch;
    const juce::ScopedLock sl (resultsLock);

    if (row >= 0)
    {
        const auto item = presetColumn.getItemForRow (row);

        if (item.isValid())
        {
            presetColumn.selectedPreset = item;

            for (auto* r : presetColumn.items)
                r->selected = r->tree == item;

            presetColumn.repaint();
            packColumn.selectPack (item.getParent().getParent());

            if (developerMenu)
                showTreeMenu (item);

            auto* rowComponent = presetColumn.items[row];

            if (rowComponent->getEdgeArea().contains (e.getEventRelativeTo (rowComponent).getPosition()))
            {
                // The right edge of an item to buy shows its price, and a click there offers it
                // (asking first); elsewhere the edge fetches the item's content when it is not here.
                if (PresetItem::getEdgeOf (item) == PresetItem::Edge::buy)
                {
                    toBuy = item;
                }
                else
                {
                    const auto url = PresetItem::getContentUrl (item);

                    if (! url.isEmpty() && ! PresetItem::findLocalFile (processor, client, url).existsAsFile())
                        toFetch = item.createCopy();
                }
            }
        }
    }
    else if (tile >= 0)
    {
        const auto pack = packColumn.items[tile]->tree;

        if (pack.isValid())
        {
            packColumn.selectPack (pack);
            fillPackFromLayout (pack);

            if (const auto list = listOfPack (pack); list.isValid())
                presetColumn.setPresets (list);
            else
                presetColumn.clear();

            if (client != nullptr)
            {
                auto query = client->query;
                const int id = pack.getProperty ("id", -1);

                if (id == -1 && pack.hasProperty ("name"))
                {
                    query.packId = -1;
                    query.packName = pack.getProperty ("name").toString();
                }
                else if (id != -1)
                {
                    query.packId = id;
                    query.packName = {};
                }

                query.page = 1;
                query.pageCount = 1;
                client->clearPending();

                if (query.searchOnline)
                {
                    client->search (query, true);

                    if (auto* layout = findParentComponentOfClass<SearchLayout>())
                        layout->noteSearchSent();
                }
                else
                {
                    client->query = query;
                }
            }

            presetViewport.setViewPosition (0, 0);

            if (developerMenu)
                showTreeMenu (pack);
        }
    }

    requestMoreIfNeeded();
    handOverFocus();

    const juce::ScopedUnlock su (resultsLock);

    if (toBuy.isValid())
        buyItem (toBuy);

    if (toFetch.isValid())
        downloadContent (toFetch);
}

void SearchCols::mouseDoubleClick (const juce::MouseEvent& e)
{
    auto* rowComponent = dynamic_cast<PresetItem*> (e.eventComponent);

    if (rowComponent == nullptr)
        return;

    const auto item = [&]
    {
        const juce::ScopedLock sl (resultsLock);
        return presetColumn.getItemForRow (presetColumn.items.indexOf (rowComponent)).createCopy();
    }();

    if (! item.isValid())
        return;

    const bool presets = client != nullptr ? client->query.kind == SearchQuery::presetsAndPresetPacks
                                           : ! item.hasProperty ("title");

    if (processor == nullptr)
        return;

    loadItem (item, presets ? SearchQuery::presetsAndPresetPacks : SearchQuery::clipsAndClipPacks);
}

void SearchCols::loadItem (juce::ValueTree item, int kind)
{
    if (processor == nullptr)
        return;

    // The record goes with a preset that loads, as its meta data.
    if (kind == SearchQuery::presetsAndPresetPacks && item.hasProperty ("name")
         && ! PresetBrowserLayout::mustBuyFirst (*processor, item, kind))
        processor->setPresetMeta (item.createCopy(), false);

    const auto done = PresetBrowserLayout::loadResultItem (*processor, item, kind);

    if (done == PresetBrowserLayout::Load::toBuy)
    {
        // A priced item not bought is offered first; bought, it loads at once.
        juce::WeakReference<SearchCols> weak (this);

        buyItem (item, [weak, item, kind]
        {
            if (auto* self = weak.get())
            {
                auto bought = item.createCopy();
                bought.setProperty ("owned", true, nullptr);
                self->loadItem (bought, kind);
            }
        });

        return;
    }

    if (auto* browser = findBrowser (*this))
    {
        if (done == PresetBrowserLayout::Load::loaded)
            browser->setVisible (false);
        else if (done == PresetBrowserLayout::Load::fetching)
            browser->properties.awaitLoad (item);
    }
}

//==============================================================================
bool SearchCols::isAtEnd (const juce::ScrollBar& bar)
{
    const int totalEnd = (int) bar.getRangeLimit().getEnd();
    return bar.isVisible() && (int) (bar.getCurrentRange().getEnd() + 15.0) >= totalEnd && totalEnd > 30;
}

void SearchCols::scrollBarMoved (juce::ScrollBar* bar, double)
{
    if (bar == nullptr || ! isAtEnd (*bar))
        return;

    if (bar == &packViewport.getVerticalScrollBar())
        showMorePacks();
    else if (bar == &presetViewport.getVerticalScrollBar() && ! presetColumn.isMakingRows())
        showMoreItems(); // while rows are being made, their end is not the list's
}

void SearchCols::showMoreItems()
{
    if (client == nullptr || client->isConnectionRunning())
        return;

    const juce::ScopedTryLock sl (resultsLock);

    if (! sl.isLocked())
    {
        deferUntilResultsFree (&PendingChanges::moreItems);
        return;
    }

    if (packColumn.selectedPack.isValid())
        client->query.packId = packColumn.selectedPack.getProperty ("id", -1);

    requestNextPage();
}

void SearchCols::showMorePacks()
{
    const juce::ScopedTryLock sl (resultsLock);

    if (! sl.isLocked())
    {
        deferUntilResultsFree (&PendingChanges::morePacks);
        return;
    }

    const auto packs = results.getChildWithName ("packs");

    if (packColumn.tileLimit < packs.getNumChildren())
    {
        packColumn.tileLimit += 10;
        packColumn.addPacks (packs);
    }
    else if (client != nullptr && ! client->isConnectionRunning())
    {
        requestNextPage();
    }
}

void SearchCols::requestNextPage()
{
    // The nearest search layout awaits the page (its spinner and its "Searching..." follow it).
    if (auto* layout = findParentComponentOfClass<SearchLayout>())
        layout->requestNextPage();
    else if (client != nullptr)
        client->requestNextPage();
}

//==============================================================================
// The result tree is written on the layout's worker threads, thousands of items per search: the
// callbacks only note what changed, and one message on the message thread files it all.

namespace
{
    // Made once: an identifier built from text takes the string pool's lock, which every thread
    // filing results takes too.
    const juce::Identifier packId ("pack"), nameId ("name"), idId ("id");

    /** An item filed under a pack entry it names, with an id other than the entry's: the content
        library is asked about that pack. */
    bool needsLibraryLookUp (const juce::ValueTree& pack, const juce::ValueTree& item)
    {
        return pack.hasType (packId)
               && item.getProperty (packId).toString() == pack.getProperty (nameId).toString()
               && (int) item.getProperty (idId, -1) != (int) pack.getProperty (idId, -1);
    }
}

void SearchCols::valueTreeChildAdded (juce::ValueTree& parentTree, juce::ValueTree& childTree)
{
    // Only changes of the pack list and of the shown list are kept: holding every item of a
    // search would make the message thread the one to free them all when a new search clears.
    const auto pack = parentTree.getParent();
    const bool ofResults = parentTree == results || pack == results;
    const bool shown = ! ofResults && presetColumn.isShownList (parentTree);
    const bool kept = ofResults || shown;
    const bool lookUp = ! kept && needsLibraryLookUp (pack, childTree);

    if (! kept && ! lookUp)
        return;

    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);

        if (shown && pending.shownAdded >= PresetColumn::minRowsPerStep)
        {
            // Beyond a step's worth the rows simply follow the list in steps: a search filing
            // thousands of items neither grows this list under the spin lock the message thread
            // takes, nor hands that thread thousands of items to walk in one message.
            pending.shownListGrew = true;
        }
        else if (kept)
        {
            pending.added.emplace_back (parentTree, childTree);
            pending.shownAdded += shown ? 1 : 0;
        }
        else
        {
            // Every item of a pack names it: only the first one is noted, so that a search posts
            // a few messages, not one per batch, and the message thread frees nothing the
            // filing thread made meanwhile (that would wait for its allocator).
            const auto name = pack.getProperty (nameId).toString();

            if (! packsNoted.insert (name).second)
                return;

            pending.packsToLookUp.insert (name);
        }
    }

    triggerAsyncUpdate();
}

void SearchCols::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&)
{
    // Only pack entries have a tile; items change far more often and need nothing here.
    if (! changed.hasType (packId))
        return;

    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);

        if (std::find (pending.changedPacks.begin(), pending.changedPacks.end(), changed) == pending.changedPacks.end())
            pending.changedPacks.push_back (changed);
    }

    triggerAsyncUpdate();
}

void SearchCols::deferUntilResultsFree (bool PendingChanges::* step)
{
    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        pending.*step = true;
    }

    triggerAsyncUpdate();
}

void SearchCols::handleAsyncUpdate()
{
    PendingChanges changes;

    {
        // Never waits for a worker's batch: the changes stay noted and are taken a little later.
        const juce::ScopedTryLock sl (resultsLock);

        if (! sl.isLocked())
        {
            if (! retryTimer.isTimerRunning())
                retryTimer.startTimer (retryDelayMs);

            return;
        }

        {
            const juce::SpinLock::ScopedLockType pl (pendingLock);
            std::swap (changes, pending);
        }

        const auto packs = results.getChildWithName ("packs");
        bool packsAdded = false, packListChanged = false;
        std::vector<juce::ValueTree> newRows;

        for (const auto& [parent, child] : changes.added)
        {
            const auto pack = parent.getParent();

            if (parent == results)
                packsAdded = true;
            else if (packs.isValid() && parent == packs)
                packListChanged = true;
            else if (packColumn.selectedPack.isValid() && pack == packColumn.selectedPack)
            {
                if (parent == presetColumn.presets)
                    newRows.push_back (child);
            }
            else if (needsLibraryLookUp (pack, child))
            {
                changes.packsToLookUp.insert (pack.getProperty (nameId).toString());
            }
        }

        if (packsAdded)
            packColumn.addPacks (results.getChildWithName ("packs"));

        if (changes.rebuild)
            rebuildColumns();
        else if (packListChanged)
            refreshColumns();

        if (changes.morePacks)
            showMorePacks();

        if (changes.moreItems)
            showMoreItems();

        // Rows of the pack now shown are added after its rebuild, so none is added twice.
        if (! newRows.empty())
            presetColumn.addPresets (newRows);

        if (changes.shownListGrew)
            presetColumn.followShownList();

        // A tile reads its copy of the entry, taken here while no worker can change the entry.
        for (const auto& tree : changes.changedPacks)
            for (auto* tile : packColumn.items)
                if (tile->tree == tree)
                {
                    tile->takeEntry();
                    tile->refreshUI();
                }
    }

    // A pack's items ask the content library about it once per search, not once per item, and
    // not on the message thread: the library's lock may be held by a pack download for a while.
    if (processor != nullptr && shared != nullptr && shared->getLibraryManager() != nullptr)
    {
        juce::StringArray names;

        for (const auto& name : changes.packsToLookUp)
        {
            if (packsLookedUp.contains (name))
                continue;

            packsLookedUp.add (name);
            names.add (name);
        }

        if (! names.isEmpty())
        {
            auto lookUp = [keep = shared, product = processor->getName(), names]
            {
                for (const auto& name : names)
                    keep->getLibraryManager()->getOrAddPresetPack (product, name);
            };

            if (auto* layout = findParentComponentOfClass<SearchLayout>())
                layout->runOffMessageThread (std::move (lookUp));
            else
                lookUp();
        }
    }
}

void SearchCols::valueTreeChildRemoved (juce::ValueTree& parentTree, juce::ValueTree& childTree, int)
{
    if (parentTree == results)
        childTree.removeListener (this);
}

void SearchCols::valueTreeRedirected (juce::ValueTree& tree)
{
    if (tree != results)
        return;

    juce::WeakReference<SearchCols> weak (this);

    juce::MessageManager::callAsync ([weak]
    {
        if (auto* self = weak.get())
            self->refreshColumns();
    });
}

//==============================================================================
void SearchCols::fillPackFromLayout (juce::ValueTree pack)
{
    if (auto* layout = findParentComponentOfClass<SearchLayout>())
        layout->fillPackFromLibrary (pack);
}

juce::ValueTree SearchCols::listOfPack (const juce::ValueTree& pack)
{
    if (auto* layout = findParentComponentOfClass<SearchLayout>())
        layout->makePackList (pack);

    return itemListOf (pack);
}

void SearchCols::handOverFocus()
{
    auto* layout = findParentComponentOfClass<SearchLayout>();

    if (layout == nullptr)
        return;

    juce::ValueTree focused;

    if (presetColumn.selectedPreset.isValid())
        focused = presetColumn.selectedPreset;
    else if (packColumn.selectedPack.isValid())
        focused = packColumn.selectedPack;

    layout->focused = focused;

    if (auto* browser = layout->findParentComponentOfClass<PresetBrowserLayout>())
        browser->showProperties (focused);
}

//==============================================================================
SearchCols::PackColumn::PackColumn() : shared (MySharedData::getInstance())
{
    setName ("pack column");
}

SearchCols::PackColumn::~PackColumn()
{
    stopTimer();
}

void SearchCols::PackColumn::addPacks (juce::ValueTree packs)
{
    int counted = 0;

    for (const auto& entry : packs)
    {
        if (counted >= tileLimit)
            break;

        if (! entry.hasProperty ("name"))
            continue;

        ++counted;

        const auto name = entry.getProperty ("name").toString();
        bool known = false;

        for (auto* tile : items)
            known = known || tile->tree.getProperty ("name").toString() == name;

        if (known)
            continue;

        auto* tile = items.add (new PackItem (entry));
        tile->setBounds (0, (items.size() - 1) * 100, getWidth(), 100);
        addAndMakeVisible (tile);
    }

    if (! selectedPack.isValid() && ! items.isEmpty())
        selectPack (items.getFirst()->tree);

    juce::WeakReference<PackColumn> weak (this);

    juce::MessageManager::callAsync ([weak]
    {
        if (auto* self = weak.get())
        {
            self->resized();
            self->repaint();
        }
    });
}

void SearchCols::PackColumn::selectPack (juce::ValueTree pack)
{
    selectedPack = pack;

    for (auto* tile : items)
    {
        tile->selected = tile->tree == pack;
        tile->resized();
        tile->repaint();
    }

    startTimer (16);
    resized();
    repaint();
}

void SearchCols::PackColumn::clear()
{
    stopTimer();
    items.clear();
    selectedPack = {};
    tileLimit = initialTileLimit;
    resized();
}

SearchCols::PackColumn::PackItem* SearchCols::PackColumn::getSelectedItem() const
{
    for (auto* tile : items)
        if (selectedPack.isValid() && tile->tree == selectedPack)
            return tile;

    return nullptr;
}

void SearchCols::PackColumn::resized()
{
    float y = 0.0f;

    for (auto* tile : items)
    {
        tile->setBounds (0, juce::roundToInt (y), getWidth(), juce::roundToInt (tile->height));
        y += tile->height + 10.0f;
    }

    setSize (getWidth(), juce::roundToInt (y) + 16);
}

void SearchCols::PackColumn::timerCallback()
{
    bool moved = false;

    for (auto* tile : items)
    {
        const int w = tile->getWidth();
        const float target = (float) (tile->selected ? juce::jmin (w, 200) : juce::jmin (w / 2, 200));

        if (std::abs (tile->height - target) > 0.5f)
        {
            tile->height += (target - tile->height) * 0.2f;
            moved = true;
        }
        else
        {
            tile->height = target;
        }
    }

    if (! moved)
        stopTimer();

    resized();
    keepSelectedInView();
}

void SearchCols::PackColumn::keepSelectedInView()
{
    auto* tile = getSelectedItem();
    auto* viewport = findParentComponentOfClass<juce::Viewport>();

    if (tile == nullptr || viewport == nullptr || viewport->getViewHeight() <= 0)
        return;

    // The selected tile grows to show its buttons at its foot: the column scrolls so that they
    // are in view (and the tile's top, when it is higher than the view).
    const auto area = tile->getBounds();
    const int top = viewport->getViewPositionY(), height = viewport->getViewHeight();
    int y = top;

    if (area.getBottom() > top + height)
        y = area.getBottom() - height;

    if (area.getY() < y)
        y = area.getY();

    if (y != top)
        viewport->setViewPosition (viewport->getViewPositionX(), juce::jmax (0, y));
}

//==============================================================================
SearchCols::PresetColumn::PresetColumn()
{
    setName ("preset column");
}

SearchCols::PresetColumn::~PresetColumn() = default;

void SearchCols::PresetColumn::setPresets (juce::ValueTree list)
{
    if (! list.isValid() || list.getNumChildren() == 0)
        dropRows (0);

    presets = list;
    setShownList (list);
    makeRows();
}

void SearchCols::PresetColumn::makeRows()
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    int i = 0, made = 0;

    for (const auto& child : presets)
    {
        if (! child.hasProperty ("name") && ! child.hasProperty ("title"))
            continue;

        if (i == items.size())
        {
            // Thousands of rows would hold the message thread for long: the rest come later.
            if (made >= minRowsPerStep && juce::Time::getMillisecondCounterHiRes() - started > stepMs)
            {
                triggerAsyncUpdate();
                resized();
                return;
            }

            addAndMakeVisible (items.add (new PresetItem (child)));
            ++made;
        }
        else if (items[i]->tree != child)
        {
            items[i]->tree = child;
            items[i]->selected = selectedPreset.isValid() && child == selectedPreset;
            items[i]->repaint();
        }

        ++i;
    }

    cancelPendingUpdate();

    dropRows (i);

    resized();
}

void SearchCols::PresetColumn::addPreset (juce::ValueTree item)
{
    if (! item.getParent().isValid() || ! (item.hasProperty ("name") || item.hasProperty ("title")))
        return;

    if (isMakingRows()) // the rows still being made cover the item
    {
        resized();
        repaint();
        return;
    }

    bool known = false;

    for (auto* row : items)
    {
        known = known || (item.hasProperty ("title") && row->tree.getProperty ("title") == item.getProperty ("title"))
                      || (item.hasProperty ("name") && row->tree.getProperty ("name") == item.getProperty ("name"));
    }

    if (! known)
    {
        auto* row = new PresetItem (item);
        addAndMakeVisible (row);
        const int index = item.getParent().indexOf (item);

        if (index < items.size())
            items.insert (index, row);
        else
            items.add (row);
    }

    resized();
    repaint();
}

void SearchCols::PresetColumn::addPresets (const std::vector<juce::ValueTree>& newItems)
{
    // Rows still being made cover the whole list, these items included.
    if (isMakingRows())
        return;

    std::unordered_set<juce::String> titles, names;

    for (auto* row : items)
    {
        if (row->tree.hasProperty ("title"))
            titles.insert (row->tree.getProperty ("title").toString());

        if (row->tree.hasProperty ("name"))
            names.insert (row->tree.getProperty ("name").toString());
    }

    bool added = false;

    for (const auto& item : newItems)
    {
        const auto parent = item.getParent();

        if (! parent.isValid() || parent != presets)
            continue;

        const bool hasTitle = item.hasProperty ("title"), hasName = item.hasProperty ("name");

        if (! (hasTitle || hasName))
            continue;

        const auto title = item.getProperty ("title").toString(), name = item.getProperty ("name").toString();

        if ((hasTitle && titles.count (title) > 0) || (hasName && names.count (name) > 0))
            continue;

        auto* row = new PresetItem (item);
        addAndMakeVisible (row);
        const int index = parent.indexOf (item);

        if (index < items.size())
            items.insert (index, row);
        else
            items.add (row);

        if (hasTitle)
            titles.insert (title);

        if (hasName)
            names.insert (name);

        added = true;
    }

    if (added)
    {
        resized();
        repaint();
    }
}

void SearchCols::PresetColumn::clear()
{
    cancelPendingUpdate();
    dropRows (0);
    presets = {};
    setShownList ({});
    selectedPreset = {};
    resized();
}

void SearchCols::PresetColumn::dropRows (int first)
{
    const int count = items.size() - first;

    if (count <= 0)
        return;

    // Hidden, the column lets its rows go without a repaint or a mouse check for each.
    const bool wasVisible = isVisible();
    setVisible (false);

    if (first == 0 || count > 256)
    {
        // The rows are its only children: all of them leave from the end of its child list, with
        // no search for each, and those kept come back.
        removeAllChildren();

        for (int k = 0; k < first; ++k)
            addAndMakeVisible (items.getUnchecked (k));
    }
    else
    {
        for (int k = first; k < items.size(); ++k)
            removeChildComponent (items.getUnchecked (k));
    }

    setVisible (wasVisible);

    for (int k = first; k < items.size(); ++k)
    {
        auto* row = items.getUnchecked (k);
        row->stopTimer();
        row->tree = {}; // the results' trees go with the results, not with the rows
        reaper.rows.add (row);
    }

    items.removeRange (first, count, false);
    reaper.deleteSoon();
}

void SearchCols::PresetColumn::RowReaper::handleAsyncUpdate()
{
    const auto started = juce::Time::getMillisecondCounterHiRes();

    while (! rows.isEmpty())
    {
        rows.removeLast();

        if ((rows.size() & 31) == 0 && juce::Time::getMillisecondCounterHiRes() - started > stepMs)
            break;
    }

    if (! rows.isEmpty())
        triggerAsyncUpdate();
}

void SearchCols::PresetColumn::setShownList (const juce::ValueTree& list)
{
    juce::ValueTree old;
    const juce::SpinLock::ScopedLockType sl (shownLock);
    old = std::exchange (shownList, list); // the old handle is released after the lock
}

bool SearchCols::PresetColumn::isShownList (const juce::ValueTree& list) const
{
    const juce::SpinLock::ScopedLockType sl (shownLock);
    return shownList.isValid() && list == shownList;
}

juce::ValueTree SearchCols::PresetColumn::getItemForRow (int row) const
{
    // The row's own tree: rows skip unnamed items, so a row's index need not be its child index.
    if (auto* r = items[row])
        if (presets.isValid() && r->tree.getParent() == presets)
            return r->tree;

    return {};
}

void SearchCols::PresetColumn::resized()
{
    for (int i = 0; i < items.size(); ++i)
        items.getUnchecked (i)->setBounds (0, PresetItem::rowHeight * i, getWidth(), PresetItem::rowHeight);

    setSize (getWidth(), PresetItem::rowHeight * (items.size() + 1));
}
