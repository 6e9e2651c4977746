#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/SearchCols.h"
#include "content/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class InternalPlugin;
class LibraryManager;

/** The browser's search field: a label edited in place that shows the word "search" while empty,
    and clears itself when its right-most square (the "X") is clicked. */
class SearchBox : public juce::Label,
                  public juce::FocusChangeListener
{
public:
    SearchBox();
    ~SearchBox() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void textWasChanged() override;
    void editorShown (juce::TextEditor*) override;
    void globalFocusChanged (juce::Component*) override {}

    /** The text (or the editor's text) stands for "no search words": empty, a single blank, or
        holding "search" in any case. */
    static bool isHintText (const juce::String& text);

    const juce::String placeholder { "search" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchBox)
};

/** The spine of the preset, pack and clip browser of one processor: the search field, the
    "Local" and "Online" switches, the result columns and the result tree both searches fill.

    It owns no web-service client: it edits and runs the query of the content library's client, so
    every open browser shares one search state. The local search runs on the "Preset Search"
    thread; online replies are handed (as copies) to the "Online Results Parser" thread, so that
    neither the message thread nor the client's thread ever parses results. Every writer of the
    result tree holds resultsLock, taken before the content library's lock.
*/
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::AsyncUpdater,
                     public juce::Label::Listener,
                     public juce::Button::Listener,
                     public juce::ValueTree::Listener,
                     public juce::Timer
{
public:
    explicit SearchLayout (InternalPlugin* processor);
    ~SearchLayout() override;

    /** Starts a search with the client's query; clear empties the results and the selection first. */
    void runSearch (bool clear);

    /** On the "Preset Search" thread: searches the processor's presets and packs for the query's
        text. Elsewhere: only asks that thread for a run (a newer request stops a running one). */
    void runLocalSearch();

    /** Files one online reply into the results; runs on the "Online Results Parser" thread. The
        reply's paging reaches the client's query on the message thread, which asks for the next
        page of a search (up to the third). */
    void parseResponseBackground (API_Adaptor::Response reply);

    /** Files one search reply (presets, clips or packs). */
    void parseSearchReply (juce::ValueTree reply);

    /** Marks every entry below tree of the clip (or the preset) numbered id as owned, and asks the
        service again about it. */
    void markOwned (juce::ValueTree tree, int id, bool clip);

    /** Takes the links of an item's record (a clip's, or a preset's) into every entry of that kind
        and id, once the item was marked owned: a bought item then loads at once. */
    void mergeOwnedRecord (const juce::ValueTree& record, bool clip);

    /** Marks a bought pack's entry and every entry of its items (by their "pack_id", or in its
        list) as owned. Their links come with their records when they are loaded. */
    void markPackOwned (int packId);

    /** Marks what was bought since this browser last looked (the content library hears of every
        purchase, whichever browser or player made it). */
    void showPurchases();

    /** What the result area says while it shows nothing: that both switches are off, or that the
        finished search found nothing; empty while there are results or a search runs. */
    juce::String getEmptyResultsText() const;

    /** "Searching..." while a search is on its way and the place its results will show is empty:
        the result area (no pack yet), else the selected pack's list (no rows yet); empty
        otherwise. Drawn there. */
    juce::String getSearchingText() const;

    /** A search runs here or at the service, or its replies are not read yet: the spinner beside
        the field turns while this holds, and only then (the shared client's other requests, a
        purchase's or a download's, are no search). */
    bool isSearchPending() const;

    /** An online search was sent (by the field, a switch, a pack tile or a further page): its
        replies are awaited, by default one per endpoint the query's kind asks. */
    void noteSearchSent (int replies = 0);

    /** Asks the client for the next page of the search, when there is one, and awaits it. */
    void requestNextPage();

    //==============================================================================
    // The result tree's operations; each takes resultsLock (addClips: its caller does).

    /** Merges one pack entry (its properties; the content library's entry wins). */
    void addPack (juce::ValueTree pack);

    /** Files one item under its pack and under "All"; an entry with the same "id" (else the same
        name ignoring case) is replaced with overwrite, else kept. */
    void addPreset (const juce::String& packName, juce::ValueTree item, bool overwrite);

    /** Files every clip of the list under its pack and under "All". */
    void addClips (juce::ValueTree clipList);

    /** Completes a newly made pack entry from the content library (and asks the service about a
        clip pack without a producer). */
    void fillPackFromLibrary (juce::ValueTree pack);

    /** Takes the content library's record of a pack into a pack entry of the results: what the
        entry lacks, and the owned mark. The entry keeps its own name, under which its items are
        filed: the library may know the pack by another form of it (the title it makes of a name).
        A record the library has only asked the service about adds nothing. */
    static void takeLibraryRecord (juce::ValueTree entry, const juce::ValueTree& record);

    /** Makes the pack entry's own item list, for a reader about to show or change it. The local
        search files each item once, in "All", and only notes it for its pack: copying every item
        twice was most of a large search's cost, and few packs are ever opened. This files the
        noted items into the pack's "presets" (copies of the same entries, in the order they were
        filed); from then on the pack's items are filed into its list directly. Takes resultsLock. */
    void makePackList (juce::ValueTree pack);

    /** The number of items of a pack entry: its list's and those noted for it. Takes resultsLock. */
    int getPackItemCount (const juce::ValueTree& pack);

    //==============================================================================
    /** A reply's request address without its fields, relative to the service's address
        ("presets/get_pack/", whatever path the service's address holds); a download's file
        address as it stands; empty for an address that is not the service's. */
    static juce::String getEndpoint (const API_Adaptor::Response& reply);

    /** The message shown under the field when a reply could not be used; empty when none. */
    juce::String getProblemText() const;

    /** Whether values hold a searched text, ignoring case as juce::String::containsIgnoreCase
        does. Values and texts that are all ASCII (most names and tags) are compared through a
        table of the library's own case folding, made once per text, instead of a library call
        per character; others take the library's path. */
    class TextMatch
    {
    public:
        explicit TextMatch (const juce::String& text);

        bool isIn (const juce::String& value) const;

    private:
        juce::String text;
        juce::juce_wchar folded[128];
        std::vector<juce::juce_wchar> foldedText;
        bool asciiText = true;
    };

    /** Work that must not hold up the message thread (freeing a cleared search's results, the
        content library's look-ups of shown packs): the search thread does it after its searches. */
    void runOffMessageThread (std::function<void()> chore);

    bool isSearching() const;
    bool isParsing() const;

    API_Adaptor* getClient() const noexcept       { return client; }
    InternalPlugin* getProcessor() const noexcept { return processor; }

    //==============================================================================
    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    API_Adaptor* client = nullptr;
    LibraryManager* library = nullptr;
    InternalPlugin* processor = nullptr;
    juce::ValueTree focused { "focused" };
    juce::ValueTree results { "results" };
    SearchBox searchBox;
    juce::DrawableButton localButton { "Local", juce::DrawableButton::ImageFitted },
                         onlineButton { "Online", juce::DrawableButton::ImageFitted };
    SearchCols cols;
    juce::Label notice { "notice" };    // why the last reply gave nothing, when it was bad
    std::atomic<bool> searchPending { false };
    SearchQuery localQuery;                     // what the search thread searches for; under resultsLock

    /** Runs local searches while one is asked for, then the chores; ends once it has waited
        idleMs with nothing asked. */
    class SearchThread : public juce::Thread
    {
    public:
        explicit SearchThread (SearchLayout& l) : juce::Thread ("Preset Search"), layout (l) {}
        void run() override;

        /** How long it waits; 0 ends it as soon as nothing is asked. */
        std::atomic<int> idleMs { 30000 };

    private:
        SearchLayout& layout;
    };

    /** Parses queued replies, oldest first, until none is left, then ends. */
    class OnlineResultsParser : public juce::Thread
    {
    public:
        explicit OnlineResultsParser (SearchLayout& l) : juce::Thread ("Online Results Parser"), layout (l) {}
        void run() override;

        juce::CriticalSection lock;
        juce::Array<API_Adaptor::Response> pendingResponses;
        bool ending = false;    // under lock: the thread found nothing left and is returning

    private:
        SearchLayout& layout;
    };

    SearchThread searchThread { *this };
    OnlineResultsParser parser { *this };

private:
    /** Runs the search the search box's text asks for (an emptied box searches without text). */
    void searchForTypedText();

    /** Starts or stops listening to the client's replies and the library's and processor's changes. */
    void listenToSources (bool shouldListen);
    void layOutWhenReady();
    void queueReply (const API_Adaptor::Response& reply);
    void setProblem (const juce::String& text);
    void refreshNotice();
    void notifyBrowserOfFocus();
    bool isBusy() const;
    juce::String getProcessorName() const;

    std::shared_ptr<MySharedData> shared;
    juce::CriticalSection problemLock;
    juce::String problem;

    /** Hashes and compares texts by their UTF-8 bytes: equal where juce::String's own are, without
        decoding each character. Every filed item is looked up by its pack's name, and by its own,
        several times.

        The hash is deliberately not noexcept: the standard library then keeps each key's hash
        in its node, instead of hashing the next node's text again at every step of a look-up. */
    struct TextKey
    {
        size_t operator() (const juce::String& text) const;
        bool operator() (const juce::String& a, const juce::String& b) const noexcept;
    };

    template <typename Value>
    using TextMap = std::unordered_map<juce::String, Value, TextKey, TextKey>;

    /** Hashes and compares names as their lower-case forms would be (juce::String::toLowerCase
        folds each character alone), without making those forms: most names are shown with
        capitals, and a large search would copy every one of them. Not noexcept, as TextKey. */
    struct FoldedTextKey
    {
        size_t operator() (const juce::String& text) const;
        bool operator() (const juce::String& a, const juce::String& b) const noexcept;
    };

    /** Where the items of one pack's list are, by "id" and by "name" ignoring case (the last filed),
        so that filing stays linear in a large library. Guarded by resultsLock; emptied with the
        results. */
    struct ListIndex
    {
        std::unordered_map<juce::int64, juce::ValueTree> byNumber;      // ids that are whole numbers
        TextMap<juce::ValueTree> byText;                                  // other ids
        std::unordered_map<juce::String, juce::ValueTree, FoldedTextKey, FoldedTextKey> byName; // in any case
    };

    /** An item's index keys, made once for both of its lists. An id is looked up as its text, as
        before: 5 and "5" are the same id, "05" another one. */
    struct ItemKeys
    {
        explicit ItemKeys (const juce::ValueTree& item);

        /** The keys as "All" files the item: its name goes with its pack's, since two packs may
            hold items of one name (two kits' "BassDrum"), which are two items there. */
        ItemKeys inPack (const juce::String& packName) const;

        bool hasId = false, numericId = false;
        juce::int64 number = 0;
        juce::String text, name;    // name as shown: byName ignores its case
    };

    TextMap<ListIndex> listIndexes;
    TextMap<juce::ValueTree> packIndex;

    /** Items the local search filed for a pack whose list is not made yet (see makePackList): "All"'s
        entry, or a detached copy when "All" kept another item in its place. */
    struct NotedItems
    {
        /** Grows in fixed blocks: a vector's doublings copied every handle again and left twice
            the memory behind, for the thousands a large search notes. */
        std::deque<juce::ValueTree> items;

        /** The pack's index points at the items. It is made only once a detached copy is noted:
            until then every item is an entry "All" took as new, so none can share an id or a
            name with another, and the pack needs no index nodes of its own. */
        bool indexed = false;
    };

    /** By pack name. */
    TextMap<NotedItems> notedItems;

    /** Packs whose lists were made since the results were last cleared. */
    std::unordered_set<juce::String, TextKey, TextKey> madePackLists;

    /** A cleared search's results: tens of thousands of trees that the search thread frees, so
        that the message thread only hands them over. */
    struct DroppedResults
    {
        std::vector<juce::ValueTree> trees;
        TextMap<ListIndex> listIndexes;
        TextMap<juce::ValueTree> packIndex;
        TextMap<NotedItems> notedItems;
    };

    juce::CriticalSection choreLock;
    std::vector<std::function<void()>> chores;
    std::vector<std::shared_ptr<DroppedResults>> toRelease;
    std::atomic<bool> searchRunning { false };
    bool searchThreadEnding = false;    // under choreLock: the thread took its last look and is returning

    /** Starts the search thread unless it is running and will look at the requests again. */
    void wakeSearchThread();

    /** Runs what the search thread was handed since it last looked and frees dropped results;
        false when there was nothing to do. The chores (and whatever they hold) are freed on that
        thread. */
    bool runChores();

    /** Frees the results dropped since the last call (on the search thread); false when none. */
    bool releaseDropped();

    /** addPreset with the pack's entry made beforehand (see runLocalSearch), used when the
        results have no entry of that name yet. With noteOnly, an item of a pack whose list is not
        made yet is only noted for it (see makePackList). */
    void fileItem (const juce::String& packName, const juce::ValueTree& item, bool overwrite,
                   const juce::ValueTree& preparedPack, bool noteOnly = false);

    /** Files the item into one list with its index: an entry with the same id (else the same
        name) is replaced with overwrite, else kept; otherwise a copy is appended, or the item
        itself when adopt is set. Returns the entry made or replaced; invalid when one was kept. */
    juce::ValueTree fileInto (juce::ValueTree list, ListIndex& index, const juce::ValueTree& item,
                              const ItemKeys& keys, bool overwrite, bool adopt = false);

    /** Notes the item for its pack unless the pack's index holds it already; allEntry is the
        entry "All" made for it, if any. */
    void noteItem (const juce::String& packName, const juce::ValueTree& item, const ItemKeys& keys,
                   const juce::ValueTree& allEntry);

    /** makePackList for a name, the caller holding resultsLock. */
    void makePackList (juce::ValueTree pack, const juce::String& name);

    /** fillPackFromLibrary for a kind of search given by the caller. */
    void fillPackFromLibrary (juce::ValueTree pack, int kind);

    juce::ValueTree findPack (juce::ValueTree packs, const juce::String& name);
    juce::ValueTree findIndexedItem (const juce::String& pack, const juce::ValueTree& item, bool byNameToo);

    /** Calls fn for every entry of the clip (or the preset) numbered id in the results, and for
        every copy noted for a pack whose list is not made yet. Under resultsLock. */
    void forEachEntryOfItem (int id, bool clip, const std::function<void (juce::ValueTree)>& fn);

    void indexItem (const juce::String& list, const juce::ValueTree& item, const ItemKeys& keys);

    /** An item marked owned whose record is asked for: its id, and whether it is a clip (clips and
        presets are numbered apart). */
    struct AwaitedRecord
    {
        int id = 0;
        bool clip = false;
        bool operator== (const AwaitedRecord& other) const noexcept  { return id == other.id && clip == other.clip; }
    };

    juce::Array<AwaitedRecord> recordsAwaited;  // message thread
    size_t purchasesSeen = 0;                   // message thread: the library's purchases marked
    int awaitedReplies = 0;                     // message thread: replies of the last search sent not read yet
    juce::uint32 searchSentAt = 0;
    static constexpr juce::uint32 searchReplyWaitMs = 10000;
    std::atomic<bool> rescanFolders { true };   // a new search asks the processor for a folder scan
    bool refreshWanted = false;                 // the library or the processor changed
    juce::uint32 lastOutsideChange = 0;
    static constexpr juce::uint32 quietTimeMs = 300;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchLayout)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};
