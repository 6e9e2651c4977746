#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class InternalPlugin;
class MySharedData;
class API_Adaptor;

/** Held by every writer of a browser's result tree, and by the pack column while it reads the
    pack list, so tiles are never built from a tree a worker thread is changing. Re-entrant and
    process-wide; when the content library's lock is needed as well, this one is taken first. */
extern juce::CriticalSection resultsLock;

/** The result area of the browser: pack tiles on the left, the presets or clips of the selected
    pack on the right.

    The owner (the search layout) assigns its result tree to `results`; the columns only show that
    tree. Its shape: "results" / "packs" / "pack" entries ("name" or "pack_name", "id", "producer",
    "plugin", "preset_count", "image_link" or "artwork_link") each with a "presets" or "clips" list
    of item entries ("name" and/or "title", "id", "pack", "tags", "path", "preview_link",
    "download_link", an optional child "asset" with its own links). The packs "All" and "User" are
    the local pseudo-packs.

    The tree's listener calls may come from worker threads; they are re-posted to the message
    thread. A click selects a tile or row and hands the focused item to the preset browser's
    details box; a double-click loads it; the right-most 20 px of a row buy (when the file is
    already here) or download it; scrolling a column to its end asks for more.
*/
class SearchCols : public ColorShiftingComponent,
                   public juce::ScrollBar::Listener,
                   public juce::ValueTree::Listener,
                   private juce::AsyncUpdater
{
public:
    explicit SearchCols (InternalPlugin* processor);
    ~SearchCols() override;

    //==============================================================================
    /** The column of pack tiles; its timer animates the tile heights. */
    class PackColumn : public ColorShiftingComponent,
                       public juce::Timer
    {
    public:
        PackColumn();
        ~PackColumn() override;

        /** One pack: artwork (from the service or the pack's folder), name, count, download
            progress, and for the selected tile the explore and download buttons. */
        class PackItem : public ColorShiftingComponent,
                         public juce::FileDragAndDropTarget,
                         public juce::Timer
        {
        public:
            explicit PackItem (juce::ValueTree pack);
            ~PackItem() override;

            /** Asks the service for the pack's items (its clips, or its presets), first page. */
            void explorePack();

            /** Starts the pack download, or stops it while it runs; then polls it. A pack to buy
                (priced, not owned) is offered first, and downloaded once bought. */
            void togglePackDownload();

            /** Starts the download: a clip pack's clips, or a preset pack's presets. */
            void startPackDownload();

            /** The pack is priced and not the user's: its download button shows the price. */
            bool isForSale() const;

            /** Re-reads the pack's state and artwork on the message thread (only while the tile
                is ready to draw). */
            void refreshUI();

            /** The refresh itself, now: download state, artwork from the service's link (fetched
                when missing, deleted when broken), else an image from the pack's folder. */
            void refreshNow();

            /** The pack is on disk or in the content library ("All" and "User" always are). */
            bool isPackInstalled() const;

            /** Everything of the pack the user may have is on this computer (the content
                library's word, as of the last refresh): the tile says so, and offers no download. */
            bool isOnThisComputer() const noexcept      { return complete; }

            /** What the tile says of the pack's presence: "on this computer", "partly on this
                computer" (some of it is), or nothing. */
            juce::String getPresenceText() const;

            /** Where the tile writes its presence: the top right corner of its picture. */
            juce::Rectangle<int> getPresenceArea() const;

            static constexpr const char* onThisComputerText = "on this computer";
            static constexpr const char* partlyHereText = "partly on this computer";

            /** The pack's "image_link", else its "artwork_link". */
            static juce::String getArtworkLinkOf (const juce::ValueTree& pack);

            /** False for a missing, empty or truncated PNG or JPEG file. */
            static bool isImageFileComplete (const juce::File& file);

            bool isInterestedInFileDrag (const juce::StringArray& files) override;
            void filesDropped (const juce::StringArray& files, int x, int y) override;

            void paint (juce::Graphics&) override;
            void resized() override;
            void parentHierarchyChanged() override;
            void timerCallback() override;

            /** Copies the entry's properties into `shown`. The caller holds resultsLock (or the
                entry is not in the results yet). */
            void takeEntry();

            /** The count drawn on the tile: "12 clips" for a clip pack, "5 presets" otherwise; the
                service's count, else the items listed for the pack. */
            juce::String getCountText();

            bool isDownloading() const;
            bool isPseudoPack() const;

            /** A pack of clips (the service's clip packs, and every pack of a sample player's
                browser), rather than of presets. */
            bool isClipPack() const;

            /** The service's number of the pack: the entry's, else the one the content library
                knows for its name (which the entry then takes); -1 for a pack on this computer
                only. */
            int findPackId();
            juce::String getPackName() const;
            juce::String getProcessorName() const;

            std::shared_ptr<MySharedData> shared;
            juce::ValueTree tree;       // the pack's entry, which the search's workers change under resultsLock
            juce::ValueTree shown;      // a copy of its properties: what the tile reads (paint, layout, clicks)
            juce::String artworkPath;
            juce::String artworkLink;   // the link the artwork attempts count for
            juce::Image artwork;
            juce::DrawableButton view { "view", juce::DrawableButton::ImageFitted };
            juce::DrawableButton download { "download", juce::DrawableButton::ImageFitted };
            API_Adaptor* client = nullptr;
            float height = 100.0f;
            bool selected = false;
            bool artworkRequested = false;

            juce::String shownPrice;    // the price the download button shows ("" for its icons)
            int priceWidth = 0;         // the width the price needs

            int artworkAttempts = 0;    // downloads of the artwork that gave no image
            int itemCount = 0;          // the pack's items, as last counted
            bool complete = false;      // isOnThisComputer, as of the last refresh

            /** A link whose downloads gave no image this often is given up until the link changes. */
            static constexpr int maxArtworkAttempts = 3;

        private:
            /** The download button shows its icons, or the price of a pack to buy. */
            void showDownloadOrPrice();

            /** Reads from the content library whether the pack is (all) on this computer. */
            void readPresence();

            /** The content library's list of the pack: "Sample Player" for clips, else the
                processor's name. */
            juce::String getLibraryListName() const;

            void findLocalArtwork();
            juce::File findLocalArtworkFolder() const;
            bool loadArtworkFrom (const juce::File& file);

            JUCE_DECLARE_WEAK_REFERENCEABLE (PackItem)
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackItem)
        };

        /** Adds tiles for the named entries of the list, up to the tile limit, skipping names
            that have a tile; selects the first tile when nothing is selected. The caller holds
            resultsLock. */
        void addPacks (juce::ValueTree packs);

        /** Makes pack the selected one (tree identity) and animates the tile heights. */
        void selectPack (juce::ValueTree pack);

        /** Deletes every tile, forgets the selected pack and resets the tile limit (a new search). */
        void clear();

        PackItem* getSelectedItem() const;

        /** Scrolls the column's viewport so that the selected tile's foot (its buttons) is seen. */
        void keepSelectedInView();

        void resized() override;
        void timerCallback() override;

        juce::ValueTree selectedPack;
        std::shared_ptr<MySharedData> shared;
        juce::OwnedArray<PackItem> items;
        int tileLimit = 10;

        static constexpr int initialTileLimit = 10;

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (PackColumn)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackColumn)
    };

    //==============================================================================
    /** The column of item rows of the selected pack. A long list's rows are made a few
        milliseconds' worth per message, so that the window stays responsive meanwhile. */
    class PresetColumn : public ColorShiftingComponent,
                         private juce::AsyncUpdater
    {
    public:
        PresetColumn();
        ~PresetColumn() override;

        /** One 20 px row: play/stop icon, name or title, tags; a click on the icon previews. */
        class PresetItem : public ColorShiftingComponent,
                           public juce::Timer,
                           public juce::DragAndDropContainer
        {
        public:
            explicit PresetItem (juce::ValueTree item);
            ~PresetItem() override;

            /** The content address of a result item: the asset's "download_link", else its
                "preview_link"; the item's own "preview_link" wins over both. Empty when none. */
            static juce::URL getContentUrl (const juce::ValueTree& item);

            /** The local file of a content address: the processor's preview file for it, else
                the client's file; none for an empty address or one with no absolute path. */
            static juce::File findLocalFile (InternalPlugin* processor, API_Adaptor* client, const juce::URL& url);

            /** True for the program's audio extensions (".wav", ".aif", ".aiff", ".flac", ".mp3",
                letter case as written). */
            static bool hasAudioExtension (const juce::File& file);

            /** The text a drag of this item carries: its "path", else "download_link", else
                "preview_link"; empty when none. */
            static juce::String getDragDescription (const juce::ValueTree& item);

            /** The tags as drawn, from the last to the first: split at "," (not inside double
                quotes), trimmed, empty ones left out. */
            static juce::StringArray getTagsRightToLeft (const juce::String& tags);

            /** The preview player is sounding this item. */
            bool isPlayingThis() const;

            /** What the right edge of a row offers: to buy a priced item not owned (its price
                shown there), or to fetch the item's content (the edge's 20 px, unmarked); a
                bought item is marked owned there. */
            enum class Edge { fetch, buy, owned };
            static Edge getEdgeOf (const juce::ValueTree& item);

            /** The text shown at the right edge: the price of an item to buy, "owned" for a priced
                item bought; for an item of the library whose file is not on this computer, that
                it is not downloaded; empty otherwise. */
            static juce::String getEdgeText (const juce::ValueTree& item);

            static constexpr const char* notDownloadedOwnedText = "owned, not downloaded";
            static constexpr const char* notDownloadedText = "not downloaded";

            /** The area at the right edge that a click acts on: at least the right-most 20 px,
                and all of the price shown there. */
            juce::Rectangle<int> getEdgeArea() const;

            /** Where the row draws its parts: the name's box and how far its text reaches, the
                tag pills (right to left, the tags that fit between the name and the edge) and the
                right edge with its text. */
            struct Layout
            {
                juce::String name, edgeText;
                juce::Rectangle<int> nameBox, edge;
                float nameEnd = 0.0f;
                juce::Array<juce::Rectangle<float>> tagPills;
                juce::StringArray tags;
            };

            Layout getLayout() const;

            void mouseDown (const juce::MouseEvent&) override;
            void mouseDrag (const juce::MouseEvent&) override;
            void paint (juce::Graphics&) override;
            void timerCallback() override;

            juce::ValueTree tree;
            int fade = 100;
            std::shared_ptr<MySharedData> shared;
            bool selected = false;

            static constexpr int rowHeight = 20;
            static constexpr int iconArea = 20;
            static constexpr int fadeSteps = 50;

        private:
            juce::File getLocalFileFor (const juce::URL& url) const;
            InternalPlugin* getProcessor() const;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetItem)
        };

        /** Shows the list's named items (rows are reused where their tree is the same). Rows
            beyond the first step's are made in later messages (see isMakingRows). */
        void setPresets (juce::ValueTree list);

        /** Rows of the shown list are still to be made. */
        bool isMakingRows() const noexcept   { return isUpdatePending(); }

        /** Inserts a row for an item of the shown list unless one with its title or name exists. */
        void addPreset (juce::ValueTree item);

        /** addPreset for many items, with one look-up set and one layout for them all: a step's
            worth at most (more than that come through followShownList). */
        void addPresets (const std::vector<juce::ValueTree>& newItems);

        /** The shown list grew by items not handed over one by one: its rows follow it in steps. */
        void followShownList()   { if (! isMakingRows()) makeRows(); }

        /** Deletes every row; nothing is shown. */
        void clear();

        /** The item of row r of the shown list (invalid when out of range). */
        juce::ValueTree getItemForRow (int row) const;

        /** The list is the one shown; safe on any thread (a worker filing results asks). */
        bool isShownList (const juce::ValueTree& list) const;

        void resized() override;

        juce::ValueTree presets;
        juce::ValueTree selectedPreset;
        juce::OwnedArray<PresetItem> items;

        /** New rows made per message: at least this many, then until the time is up. */
        static constexpr int minRowsPerStep = 64;
        static constexpr double stepMs = 4.0;

    private:
        void setShownList (const juce::ValueTree& list);

        /** Brings the rows in line with the shown list, making new rows for one step only; the
            next step is posted while rows are missing. */
        void makeRows();
        void handleAsyncUpdate() override   { makeRows(); }

        mutable juce::SpinLock shownLock;
        juce::ValueTree shownList;  // presets, for other threads

        /** Takes the rows from first on out of the column at once; they are deleted a few
            milliseconds' worth per message (deleting thousands of rows in one go, each searched
            for among the column's children, held the message thread for long). */
        void dropRows (int first);

        struct RowReaper : private juce::AsyncUpdater
        {
            ~RowReaper() override   { cancelPendingUpdate(); }
            void deleteSoon()       { triggerAsyncUpdate(); }

            juce::OwnedArray<PresetItem> rows;

        private:
            void handleAsyncUpdate() override;
        };

        RowReaper reaper;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetColumn)
    };

    //==============================================================================
    /** Rebuilds both columns from the result tree (only while ready to draw). */
    void refreshColumns();

    /** The rebuild of refreshColumns, whether or not the columns are on screen; while a worker
        is filing results it is done a little later. */
    void rebuildColumns();

    /** The pack column scrolled to its end: ten more tiles while the list has them, else the
        next page of the search; while a worker is filing results it is done a little later. */
    void showMorePacks();

    /** The item column scrolled to its end: the next page of the selected pack's search; while a
        worker is filing results it is done a little later. */
    void showMoreItems();

    /** Asks for further items of the selected pack while its column is not yet full. */
    void requestMoreIfNeeded();

    /** The next page of the search, awaited by the nearest search layout. */
    void requestNextPage();

    /** Loads an item as the browser's "Load" does (PresetBrowserLayout::loadResultItem): a
        priced one not bought is offered first and loaded once bought; the browser hides once
        something loaded. kind: the query kind the item was found by. */
    void loadItem (juce::ValueTree item, int kind);

    /** Downloads the item's content unless its local file is here. */
    void downloadContent (juce::ValueTree item);

    /** Empties both columns (tiles, selection, tile limit, rows): a cleared search. */
    void clearColumns();

    /** The result tree's changes noted but not yet shown, taken away when the results are cleared
        (their trees are about to go, and their owner frees them off the message thread). Called
        by the writer that clears the results, under resultsLock. */
    std::vector<juce::ValueTree> takeStaleChanges();

    /** Developer aid: a pop-up menu listing the tree's properties and its children's. */
    void showTreeMenu (juce::ValueTree tree);

    /** The menu of showTreeMenu, built without showing it. */
    static juce::PopupMenu makeTreeMenu (const juce::ValueTree& tree);

    /** Offers the item for its price: asks first (naming item, price and balance) over the
        browser, and buys it with the account's balance only on a yes (a clip when it has
        "title", else a preset). onBought, if any, runs once it is bought. Nothing is asked for
        an item that is free, owned or unknown to the service. */
    void buyItem (juce::ValueTree item, std::function<void()> onBought = {});

    /** Where the question of a purchase is asked: the browser, else the columns themselves. */
    juce::Component& getQuestionHost();

    /** Marks every result entry of that item as owned (columns without a search layout). */
    void markOwnedHere (int id, bool clip);

    /** Whether an item's entry is a clip's (which has a title) rather than a preset's. */
    static bool isClipEntry (const juce::ValueTree& entry);

    /** Whether entry is an entry of the clip (or the preset) numbered id. The service numbers
        clips, presets and packs apart, so an id alone names no item, and a pack's entry is none. */
    static bool isEntryOf (const juce::ValueTree& entry, int id, bool clip);

    /** Calls fn for every entry below tree, at any depth, of the clip (or the preset) numbered id. */
    static void forEachEntryOf (const juce::ValueTree& tree, int id, bool clip, const std::function<void (juce::ValueTree)>& fn);

    void resized() override;
    void parentHierarchyChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    /** A bar is at its end: visible, its visible end + 15 reaches its total end, which is over 30. */
    static bool isAtEnd (const juce::ScrollBar& bar);

    //==============================================================================
    InternalPlugin* processor = nullptr;
    std::shared_ptr<MySharedData> shared;
    API_Adaptor* client = nullptr;
    juce::ValueTree results { "results" };
    PackColumn packColumn;
    PresetColumn presetColumn;
    juce::Viewport packViewport, presetViewport;

private:
    /** Files every change the result tree reported since the last call, in one go. */
    void handleAsyncUpdate() override;

    /** The result tree's changes, noted on whichever thread makes them and taken over by
        handleAsyncUpdate: one posted message however many items a search files. */
    struct PendingChanges
    {
        std::vector<std::pair<juce::ValueTree, juce::ValueTree>> added;   // parent, child
        std::vector<juce::ValueTree> changedPacks;
        std::unordered_set<juce::String> packsToLookUp;
        bool rebuild = false;       // rebuildColumns found the result tree busy
        bool morePacks = false;     // showMorePacks found the result tree busy
        bool moreItems = false;     // showMoreItems found the result tree busy
        int shownAdded = 0;         // items of the shown list among those added
        bool shownListGrew = false; // more joined the shown list than are noted one by one
    };

    /** Notes a step the result tree was too busy for; handleAsyncUpdate takes it once it is free. */
    void deferUntilResultsFree (bool PendingChanges::* step);

    juce::SpinLock pendingLock;
    PendingChanges pending;

    /** Packs whose library look-up was noted since the results were last cleared (under
        pendingLock). */
    std::unordered_set<juce::String> packsNoted;

    /** Pack names the content library was already asked about since the last cleared search. */
    juce::StringArray packsLookedUp;

    /** Retries handleAsyncUpdate a little later while a worker is filing results. */
    struct RetryTimer : juce::Timer
    {
        explicit RetryTimer (SearchCols& c) : cols (c) {}
        void timerCallback() override   { stopTimer(); cols.triggerAsyncUpdate(); }
        SearchCols& cols;
    };

    RetryTimer retryTimer { *this };

    /** The nearest search layout completes a newly selected pack from the content library. */
    void fillPackFromLayout (juce::ValueTree pack);

    /** The pack's item list ("presets", else "clips"), made first by the nearest search layout
        when the local search only noted its items; invalid when it has none. */
    juce::ValueTree listOfPack (const juce::ValueTree& pack);

    /** The nearest search layout's focused tree becomes the selected item, else the selected
        pack, and the preset browser shows it. */
    void handOverFocus();

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchCols)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};
