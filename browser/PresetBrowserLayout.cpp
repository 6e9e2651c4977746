/*
 * Shows search results with a bar below them that describes the chosen item and loads it. The bar
 * hands the item to loadResultItem, which decides by the kind of search and by ownership whether
 * it loads now, has to be bought first, is still being fetched or cannot be loaded. A finished
 * load hides the browser; a purchase leads back into loading; a fetch makes the bar poll the
 * processor until new content appears or time runs out. The kind comes from the search client and
 * is -1 when there is none.
 */
#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"

#include "content/LibraryManager.h"
#include "editor/Screen.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "framework/UserNotice.h"
#include "ui/SettingsWindow.h"

namespace
{
    // The first key that exists wins, even when its text is empty; firstNonEmpty below passes over
    // empty texts instead.
    juce::String firstPresent (const juce::ValueTree& t, std::initializer_list<const char*> keys)
    {
        for (auto* key : keys)
            if (t.hasProperty (key))
                return t.getProperty (key).toString();

        return {};
    }

    /** A clip's title, else a preset's name. */
    juce::var titleOf (const juce::ValueTree& t)
    {
        return t.getProperty ("title", t.getProperty ("name"));
    }

    juce::String firstNonEmpty (const juce::ValueTree& t, std::initializer_list<const char*> keys)
    {
        for (auto* key : keys)
            if (auto text = t.getProperty (key).toString(); text.isNotEmpty())
                return text;

        return {};
    }
}

//==============================================================================
PropertiesBox::PropertiesBox (InternalPlugin* owner) : processor (owner)
{
    setName ("properties");
    // Stays hidden until setItem receives something loadable.
    addChildComponent (loadButton);
    loadButton.addListener (this);
}

PropertiesBox::~PropertiesBox()
{
    stopTimer();
    loadButton.removeListener (this);
}

bool PropertiesBox::isLoadable (const juce::ValueTree& t)
{
    return t.isValid() && (t.hasProperty ("preset_name") || t.hasProperty ("presetName")
                           || t.hasProperty ("title") || t.hasType ("preset"));
}

void PropertiesBox::setItem (juce::ValueTree t)
{
    // The tree is shared with the caller, not copied, so paint shows its current properties.
    item = t;
    loadButton.setVisible (isLoadable (t));

    auto* layout = findSearchLayout();
    const int kind = layout != nullptr && layout->getClient() != nullptr ? layout->getClient()->query.kind : -1;
    // Choosing the awaited item again finds its button still disabled, which prevents a second
    // load of it.
    const bool loading = isAwaited (t);
    loadButton.setButtonText (loading ? "Loading..." : getLoadCaption (t, kind));
    loadButton.setEnabled (! loading);

    resized();
    repaint();
}

//==============================================================================
bool PropertiesBox::isAwaited (const juce::ValueTree& t) const
{
    // Values are compared, not trees, so a copy of the item matches as well. Where neither has an
    // id, the title alone decides.
    return awaited.isValid() && t.isValid() && t.getProperty ("id") == awaited.getProperty ("id") && titleOf (t) == titleOf (awaited);
}

void PropertiesBox::awaitLoad (const juce::ValueTree& t)
{
    if (processor == nullptr || ! t.isValid())
        return;

    // A copy keeps the title and id of the wanted item even if the result list changes during the
    // wait. A second call replaces the item awaited before.
    awaited = t.createCopy();
    // Noted so that timerCallback can tell new content from what was loaded already.
    loadedBefore = processor->getLoadedContentFile();
    awaitedSince = juce::Time::getMillisecondCounter();
    startTimer (100);
    refreshItem();
}

juce::String PropertiesBox::getLoadingText() const
{
    // The text belongs to the awaited item; another item chosen meanwhile shows its own
    // description.
    if (! isAwaited (item))
        return {};

    return "Loading \"" + titleOf (awaited).toString() + "\"...";
}

void PropertiesBox::endAwaiting()
{
    stopTimer();
    // Cleared before the refresh, because isAwaited looks at it to choose between "Loading..." and
    // the normal caption.
    awaited = {};
    refreshItem();
}

void PropertiesBox::timerCallback()
{
    if (processor == nullptr || ! awaited.isValid())
    {
        endAwaiting();
        return;
    }

    const auto now = processor->getLoadedContentFile();

    // Done means that the processor names a content file and that it differs from the one noted in
    // awaitLoad.
    if (now != juce::File() && now != loadedBefore)
    {
        // There: the browser goes, as for an item loaded at once; a user who has moved on to another
        // item meanwhile is told instead.
        const bool stillShown = isAwaited (item);
        // The title and the comparison above are taken before endAwaiting, which empties the
        // awaited item.
        const auto title = titleOf (awaited).toString();
        endAwaiting();

        if (stillShown)
        {
            if (auto* browser = findParentComponentOfClass<PresetBrowserLayout>())
                browser->setVisible (false);
        }
        else
        {
            UserNotice::show ("\"" + title + "\" is loaded.");
        }

        return;
    }

    // Counted from awaitLoad. Giving up ends the polling and makes the button usable again.
    if (juce::Time::getMillisecondCounter() - awaitedSince > awaitLimitMs)
    {
        const auto title = titleOf (awaited).toString();
        endAwaiting();
        UserNotice::show ("\"" + title + "\" did not arrive: try \"Load\" again once the store can be reached.");
    }
}

juce::String PropertiesBox::getLoadCaption (const juce::ValueTree& t, int kind)
{
    // A clip on offer can be heard before it is bought, so the caption promises just the preview.
    // A preset on offer keeps "Load", as loadItem asks about buying it.
    if (kind == SearchQuery::clipsAndClipPacks && PurchaseConfirmation::Offer::forItem (t).isValid())
        return "Load Preview";

    return "Load";
}

juce::String PropertiesBox::getPriceNote (const juce::ValueTree& t)
{
    const bool notHere = LibraryManager::isNotDownloaded (t);

    // A missing price counts as 0, which means free. The order of the tests matters: a free item
    // shows no price or ownership, and an owned one shows no price.
    if ((int) t.getProperty ("price", 0) <= 0)
        return notHere ? "Not downloaded" : juce::String();

    if ((bool) t.getProperty ("owned", false))
        return notHere ? "Owned, not downloaded" : "Owned";

    // For an item not owned the price is shown whether or not its file is here.
    return "Price: " + PurchaseConfirmation::credits ((int) t.getProperty ("price", 0));
}

juce::String PropertiesBox::describe (const juce::ValueTree& t)
{
    const auto title = firstPresent (t, { "preset_name", "presetName", "title", "name", "pack_name" });

    auto pack = t.hasProperty ("pack") ? t.getProperty ("pack").toString() : juce::String();

    // A "pack" property settles the matter even when it is empty; the parents are searched only
    // without one.
    if (! t.hasProperty ("pack"))
    {
        // An item of the result tree sits in its pack's list: "pack" / "presets" / item.
        for (auto parent = t.getParent(); parent.isValid(); parent = parent.getParent())
        {
            // For a pack named "A" holding "presets" holding the item, the first step finds a list
            // without a name and goes on, and the second finds "A". Any other nameless parent ends
            // the search.
            if (parent.hasProperty ("name"))
            {
                pack = parent.getProperty ("name").toString();
                break;
            }

            if (! parent.hasType ("presets") && ! parent.hasType ("clips"))
                break;
        }
    }

    const auto author = firstPresent (t, { "producer", "artist", "user" });

    auto text = title;

    if (pack.isNotEmpty())
        text << "     Pack: " << pack;

    if (author.isNotEmpty())
        text << "     By: " << author;

    return text;
}

void PropertiesBox::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    const auto w = getWidth(), h = getHeight();

    g.fillAll (findColour (10000).brighter (0.04f));
    g.setColour (findColour (10006).withAlpha (0.2f));
    g.drawHorizontalLine (0, 0.0f, (float) w);

    if (item.getNumProperties() == 0)
        return;

    g.setColour (findColour (10006));
    g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
    auto line = describe (item);

    // While loading, the text replaces the whole description; a price note is added after it.
    if (const auto loading = getLoadingText(); loading.isNotEmpty())
        line = loading;
    else if (const auto note = getPriceNote (item); note.isNotEmpty())
        line << "     " << note;

    // The text starts at 15, so a width of w - 130 ends it at w - 115, five pixels before the
    // button.
    g.drawText (line, 15, 0, loadButton.isVisible() ? w - 130 : w - 30, h,
                juce::Justification::centredLeft, true);
}

void PropertiesBox::resized()
{
    loadButton.setBounds (getWidth() - 110, 5, 100, juce::jmax (0, getHeight() - 10));
}

SearchLayout* PropertiesBox::findSearchLayout() const
{
    // Looked up on each call; outside a browser the result is null, and callers then work without
    // a search kind.
    if (auto* browser = findParentComponentOfClass<PresetBrowserLayout>())
        return &browser->searchLayout;

    return nullptr;
}

void PropertiesBox::buttonClicked (juce::Button* b)
{
    if (b == &loadButton && processor != nullptr)
        loadItem (item);
}

void PropertiesBox::loadItem (juce::ValueTree t)
{
    auto* layout = findSearchLayout();
    auto* client = layout != nullptr ? layout->getClient() : nullptr;
    const int kind = client != nullptr ? client->query.kind : -1;
    auto* browser = findParentComponentOfClass<PresetBrowserLayout>();

    if (processor == nullptr || ! t.isValid())
        return;

    // The steps below depend on this answer. For an item that cannot be loaded neither branch
    // applies, and the browser stays open.
    const auto done = PresetBrowserLayout::loadResultItem (*processor, t, kind);

    if (done == PresetBrowserLayout::Load::toBuy && layout != nullptr)
    {
        // Bought, it loads at once; asked about first, and nothing is spent without a yes.
        juce::Component::SafePointer<PropertiesBox> safe (this);

        // The answer may come after this bar is gone, hence the safe pointer.
        layout->cols.buyItem (t, [safe, t]
        {
            if (auto* box = safe.getComponent())
            {
                // The second pass works on a copy marked as owned; the item in the result list
                // stays unchanged.
                auto bought = t.createCopy();
                bought.setProperty ("owned", true, nullptr);
                box->loadItem (bought);
            }
        });

        return;
    }

    // A load that is still fetching keeps the browser open, so that the bar can show its progress.
    if (done == PresetBrowserLayout::Load::loaded && browser != nullptr)
        browser->setVisible (false);
    else if (done == PresetBrowserLayout::Load::fetching)
        awaitLoad (t);
}

//==============================================================================
bool PresetBrowserLayout::mustBuyFirst (InternalPlugin& processor, const juce::ValueTree& t, int kind)
{
    // A priced preset not bought is offered first, unless its file is here already (a record
    // listed before its pack was bought still names its price). A clip not bought loads as its
    // preview instead.
    if (kind != SearchQuery::presetsAndPresetPacks || ! PurchaseConfirmation::Offer::forItem (t).isValid())
        return false;

    const auto name = firstNonEmpty (t, { "preset_name", "presetName", "name" });
    // Without a name there is no file to look for, so the answer is no. loadResultItem has already
    // turned such an item away before it asks.
    return name.isNotEmpty() && ! processor.findPresetFile (processor.getName(), name).existsAsFile();
}

PresetBrowserLayout::Load PresetBrowserLayout::loadResultItem (InternalPlugin& processor, const juce::ValueTree& t, int kind)
{
    if (kind == SearchQuery::presetsAndPresetPacks)
    {
        // Copied because a property is set on it below.
        auto record = t.createCopy();
        const auto name = firstNonEmpty (t, { "preset_name", "presetName", "name" });

        if (name.isEmpty())
            return Load::nothing;

        if (mustBuyFirst (processor, t, kind))
            return Load::toBuy;

        // The name may have come from any of three keys; the record passed on has it under "name"
        // in each case.
        record.setProperty ("name", name, nullptr);
        processor.loadPresetRecord (record);

        // Hidden either way: a preset fetched first loads when its file arrives.
        return Load::loaded;
    }

    if (kind != SearchQuery::clipsAndClipPacks)
        return Load::nothing;

    // Free clips are everyone's: the service lists them with their full audio.
    const bool owned = (bool) t.getProperty ("owned", false) || (t.hasProperty ("price") && (int) t.getProperty ("price") <= 0);

    // A clip on this computer (the library's, listed by the local search) loads from its file,
    // unless that file is the preview of a clip bought since.
    const auto path = t.getProperty ("path").toString();

    // An owned clip whose local file is marked as a preview falls through to the full audio's
    // address. If it is not owned, that same file is loaded here.
    if (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile()
         && ! (owned && (bool) t.getProperty ("preview", false)))
    {
        // With a positive id the whole record goes along with the file; otherwise the path is all
        // that is passed.
        if ((int) t.getProperty ("id", -1) > 0)
            processor.loadContent (t, juce::URL (juce::File (path)));
        else
            processor.loadFile (path);

        return Load::loaded;
    }

    // An owned clip tries the download address, then the audio address. One not owned gets its
    // preview address, even if the record has others.
    auto address = owned ? firstNonEmpty (t, { "download_link", "audio_link" }) : t.getProperty ("preview_link").toString();

    if (owned && address.isEmpty() && (int) t.getProperty ("id", -1) > 0 && processor.api != nullptr)
    {
        // Owned, but listed before it was: its full audio's address is asked for, then loaded.
        juce::WeakReference<InternalPlugin> weak (&processor);
        auto record = t.createCopy();

        processor.api->requestClipRecord (t.getProperty ("id"), [weak, record] (const juce::ValueTree& reply) mutable
        {
            auto* p = weak.get();
            const auto link = reply.getProperty ("download_link").toString();

            // Nothing is loaded without an address. The caller has been told that a fetch is under
            // way, so the bar's time limit is what ends the wait.
            if (p == nullptr || link.isEmpty())
                return;

            // This also removes properties the reply lacks, so the record loaded afterwards holds
            // the reply's data.
            record.copyPropertiesFrom (reply, nullptr);
            p->loadContent (record, juce::URL (link));
        });

        return Load::fetching;
    }

    // An owned clip without a full address, which could not be asked for above either, falls back
    // to its preview.
    if (address.isEmpty())
        address = t.getProperty ("preview_link").toString();

    if (address.isEmpty())
        return Load::nothing;

    // False from loadContent is passed on as a fetch under way, which starts the waiting in
    // loadItem.
    return processor.loadContent (t, juce::URL (address)) ? Load::loaded : Load::fetching;
}
//==============================================================================
PresetBrowserLayout::PresetBrowserLayout (InternalPlugin* owner)
    : processor (owner), searchLayout (owner), properties (owner)
{
    setName ("preset browser");
    addAndMakeVisible (searchLayout);
    addChildComponent (properties);
    setVisible (true);
    // Runs resized, so both children are added before it.
    setSize (550, 600);
    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    toFront (true);
}

PresetBrowserLayout::~PresetBrowserLayout() = default;

juce::String PresetBrowserLayout::getWindowTitle (const InternalPlugin& p)
{
    return p.getName() + " Presets";
}

juce::Component* PresetBrowserLayout::openFor (InternalPlugin* p, const juce::String& title)
{
    if (p == nullptr)
        return nullptr;

    // An empty title is replaced by the one made from the processor's name.
    auto* window = Screen::showWindowOnce (title.isNotEmpty() ? title : getWindowTitle (*p), p, [p] { return new PresetBrowserLayout (p); });

    // A browser hidden by a load is shown again when it is asked for once more.
    if (window != nullptr)
        for (auto* c : window->getChildren())
            if (auto* browser = dynamic_cast<PresetBrowserLayout*> (c))
                browser->setVisible (true);

    return window;
}

void PresetBrowserLayout::showProperties (juce::ValueTree f)
{
    if (f.isValid())
    {
        properties.setItem (f);
        properties.setVisible (true);
    }
    else
    {
        // Hiding the bar does not end a wait: its timer runs on and still reports the result.
        properties.setVisible (false);
    }

    // The split between results and bar depends on the bar's visibility, which does not cause a
    // layout by itself.
    resized();
}

void PresetBrowserLayout::mouseDown (const juce::MouseEvent&)
{
    setAlwaysOnTop (true);
    toFront (true);
}

void PresetBrowserLayout::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (properties.isVisible())
    {
        // At 550 by 600 the results are 540 high and end at 550, where the bar begins; it is 40
        // high and leaves a margin of 10.
        searchLayout.setBounds (10, 10, w - 20, h - 60);
        properties.setBounds (10, h - 50, w - 20, 40);
    }
    else
    {
        // With the bar hidden the results take its space as well: 580 high instead of 540.
        searchLayout.setBounds (10, 10, w - 20, h - 20);
        properties.setBounds (10, h, w - 20, 0);
    }
}
