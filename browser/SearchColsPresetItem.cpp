/*
 * Draws one row of the search results and turns mouse input on it into audio preview or a drag,
 * reading what it shows from a juce::ValueTree item. getLayout() measures the row and paint()
 * draws from that result, so name, tags and price follow the same geometry. A press on the left
 * icon resolves the item to a local audio file or an address and hands it to the shared
 * AudioPlayer; isPlayingThis() maps the player's source back to the item to choose between play
 * and stop. The hover glow runs on a loop between paint() and timerCallback() through the fade
 * counter.
 */
#include "browser/SearchCols.h"

#include "browser/AudioPlayer.h"
#include "browser/PurchaseConfirmation.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"

using PresetItem = SearchCols::PresetColumn::PresetItem;

namespace
{
    StyleSheet* styleSheet()
    {
        // Null when the default look-and-feel is of another class; paint() then leaves the icons
        // out and draws the rest.
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    /** Brightness multiplied in the HSB sense, capped at 1. */
    juce::Colour brighter (juce::Colour c, float factor)
    {
        return c.withBrightness (juce::jmin (1.0f, c.getBrightness() * factor));
    }

    void drawIcon (juce::Graphics& g, const juce::Drawable& icon, juce::Rectangle<float> area, float opacity)
    {
        icon.drawWithin (g, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, opacity);
    }
}

//==============================================================================
PresetItem::PresetItem (juce::ValueTree item)
    : tree (item), shared (MySharedData::getInstance())
{
    setName ("preset row");
}

PresetItem::~PresetItem()
{
    stopTimer();
}

// Later finds replace earlier ones: the asset's download_link, or failing that its preview_link,
// is taken first, and a preview_link on the item itself then overrides either. The result is an
// empty URL when none of them is there.
juce::URL PresetItem::getContentUrl (const juce::ValueTree& item)
{
    juce::URL url;

    if (const auto asset = item.getChildWithName ("asset"); asset.isValid())
    {
        if (asset.hasProperty ("download_link"))
            url = juce::URL (asset.getProperty ("download_link").toString());
        else if (asset.hasProperty ("preview_link"))
            url = juce::URL (asset.getProperty ("preview_link").toString());
    }

    if (item.hasProperty ("preview_link"))
        url = juce::URL (item.getProperty ("preview_link").toString());

    return url;
}

bool PresetItem::hasAudioExtension (const juce::File& file)
{
    // getFileExtension() returns the extension with its dot, so the entries here need theirs too.
    static const juce::StringArray extensions { ".wav", ".aif", ".aiff", ".flac", ".mp3" };
    return extensions.contains (file.getFileExtension(), false);
}

juce::String PresetItem::getDragDescription (const juce::ValueTree& item)
{
    // The order is the preference: a local path wins over the links. A missing property reads as
    // empty text and is passed over like an empty one.
    for (auto key : { "path", "download_link", "preview_link" })
        if (const auto text = item.getProperty (key).toString(); text.isNotEmpty())
            return text;

    return {};
}

// Reverses the list and drops blanks, so "bass, dark,,808" gives 808, dark, bass. getLayout()
// places the pills from the right edge in this order, which leaves them reading in their original
// order on screen. A comma inside double quotes does not split a tag.
juce::StringArray PresetItem::getTagsRightToLeft (const juce::String& tags)
{
    juce::StringArray split;
    split.addTokens (tags, ",", "\"");

    juce::StringArray result;

    for (int i = split.size(); --i >= 0;)
        if (const auto tag = split[i].trim(); tag.isNotEmpty())
            result.add (tag);

    return result;
}

InternalPlugin* PresetItem::getProcessor() const
{
    // The processor is reached through the parent chain, so it is null while the row sits in no
    // SearchCols.
    if (auto* cols = findParentComponentOfClass<SearchCols>())
        return cols->processor;

    return nullptr;
}

// The client is asked only when there is no processor; a processor that finds nothing does not
// fall through to it.
juce::File PresetItem::findLocalFile (InternalPlugin* processor, API_Adaptor* client, const juce::URL& url)
{
    if (url.isEmpty())
        return {};

    juce::String path;

    if (processor != nullptr)
        path = processor->getPreviewFile (url, true);
    else if (client != nullptr)
        path = client->getLocalFileForUrl (url, true).getFullPathName();

    // juce::File expects an absolute path, so an empty or relative answer becomes an empty File,
    // which callers can test with existsAsFile().
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

juce::File PresetItem::getLocalFileFor (const juce::URL& url) const
{
    auto* library = shared != nullptr ? shared->getLibraryManager() : nullptr;
    return findLocalFile (getProcessor(), library != nullptr ? library->getLibraryAdaptor() : nullptr, url);
}

bool PresetItem::isPlayingThis() const
{
    auto* player = shared != nullptr ? shared->getAudioPlayer() : nullptr;

    if (player == nullptr || ! player->isPlaying())
        return false;

    const auto source = player->getCurrentSource();
    const auto url = getContentUrl (tree);

    if (source.isEmpty())
        return false;

    // toString (false) leaves out the query parameters on both sides, so a.wav?t=1 and a.wav?t=2
    // count as the same sound.
    if (source.startsWithIgnoreCase ("http://") || source.startsWithIgnoreCase ("https://"))
        return ! url.isEmpty() && juce::URL (source).toString (false) == url.toString (false);

    if (juce::File::isAbsolutePath (source))
    {
        // A local file: the one this item's address maps to, or the item's own file.
        const auto local = getLocalFileFor (url);
        const auto path = tree.getProperty ("path").toString();
        return (local != juce::File() && local == juce::File (source))
            || (juce::File::isAbsolutePath (path) && juce::File (path) == juce::File (source));
    }

    return false;
}

// The price is looked at before ownership: an item with no price, or one of 0, is fetch even when
// marked owned. A price of 5 gives owned or buy, depending on the mark.
PresetItem::Edge PresetItem::getEdgeOf (const juce::ValueTree& item)
{
    if ((int) item.getProperty ("price", 0) <= 0)
        return Edge::fetch;

    return (bool) item.getProperty ("owned", false) ? Edge::owned : Edge::buy;
}

juce::String PresetItem::getEdgeText (const juce::ValueTree& item)
{
    // An item of the library whose file is not here (bought and never fetched) says so.
    const bool notHere = LibraryManager::isNotDownloaded (item);

    // An item still to be bought shows its price whether or not its file is here. Empty text, for
    // a free item that is present, makes paint() draw no pill and lets the tags use the full
    // width.
    switch (getEdgeOf (item))
    {
        case Edge::buy:     return PurchaseConfirmation::credits ((int) item.getProperty ("price", 0));
        case Edge::owned:   return notHere ? notDownloadedOwnedText : "owned";
        case Edge::fetch:   return notHere ? notDownloadedText : "";
    }

    return {};
}

namespace
{
    // These fonts serve both measuring and drawing. Change them here rather than in paint(), or
    // the widths worked out in getEdgeArea() and getLayout() stop matching the drawn text.
    juce::Font edgeFont()   { return juce::Font (11.0f, juce::Font::bold); }
    juce::Font nameFont()   { return juce::Font (12.0f).withExtraKerningFactor (0.075f); }
    juce::Font tagFont()    { return juce::Font (10.0f).withExtraKerningFactor (0.075f); }
}

juce::Rectangle<int> PresetItem::getEdgeArea() const
{
    const auto text = getEdgeText (tree);
    // The 12 pixels are padding around the text: text 50 wide asks for 62, and paint() trims 2
    // from either side for a pill of 58. iconArea is the least width, and the row's own width the
    // most.
    const int width = text.isEmpty() ? iconArea : juce::jmax (iconArea, juce::roundToInt (edgeFont().getStringWidthFloat (text)) + 12);
    return getLocalBounds().removeFromRight (juce::jmin (width, getWidth()));
}

//==============================================================================
void PresetItem::mouseDown (const juce::MouseEvent& e)
{
    // Presses to the right of the icon start no playback, which leaves the rest of the row free
    // for dragging.
    if (e.x >= iconArea)
        return;

    auto* player = shared != nullptr ? shared->getAudioPlayer() : nullptr;

    if (player == nullptr)
        return;

    // A second click on what is sounding stops it.
    if (isPlayingThis())
    {
        player->stop();
        repaint();
        return;
    }

    const auto path = tree.getProperty ("path").toString();
    auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    const auto url = getContentUrl (tree);

    // The item's own file may be missing or not be audio, as with a preset file; the local copy of
    // its preview or download is then tried instead.
    if (! (file.existsAsFile() && hasAudioExtension (file)))
        file = getLocalFileFor (url);

    // Tested again because the look-up may have returned an empty File. Without a playable file
    // the address goes to the player, and with neither nothing starts.
    if (file.existsAsFile() && hasAudioExtension (file))
        player->playFile (file.getFullPathName());
    else if (! url.isEmpty())
        player->play (url);

    repaint();
}

void PresetItem::mouseDrag (const juce::MouseEvent& e)
{
    // Small movements during a click are ignored, and since mouseDrag keeps arriving while the
    // button is held, the second test stops a running drag from being started again.
    if (e.getDistanceFromDragStart() <= 9 || isDragAndDropActive())
        return;

    const auto label = tree.hasProperty ("title") ? tree.getProperty ("title").toString()
                                                  : tree.getProperty ("name").toString();

    juce::Image image (juce::Image::ARGB, 200, 20, true);
    {
        // The inner block ends the Graphics object, and with it the drawing, before the image is
        // handed to the drag.
        juce::Graphics g (image);
        drawGlowBox (g, { 0.0f, 0.0f, 200.0f, 20.0f }, findColour (StyleSheet::panelColourId));
        g.setColour (findColour (StyleSheet::mainTextColourId));
        g.setFont (StyleSheet::getBodyFont());
        g.drawText (label, juce::Rectangle<int> (4, 4, 192, 12), juce::Justification::centredLeft, true);
        g.setColour (findColour (StyleSheet::surfaceColourId));
        g.drawRect (0, 0, 200, 20, 1);
    }

    // Drop targets receive plain text, the path or link from getDragDescription(), and not the
    // item's tree. The last argument lets the drag reach other JUCE windows.
    startDragging (juce::var (getDragDescription (tree)), this, juce::ScaledImage (image, 1.0), true);
}

// Counts fade up to fadeSteps, then stops the timer. While the mouse is over the row, the repaint
// asked for here makes paint() set fade back to 0, so the count can finish only after the mouse
// has left.
void PresetItem::timerCallback()
{
    if (fade >= fadeSteps)
    {
        stopTimer();
        return;
    }

    ++fade;
    repaint();
}

//==============================================================================
void PresetItem::paint (juce::Graphics& g)
{
    if (getWidth() <= 29 || getHeight() <= 9)
        return;

    updateColoursFromParent();

    const bool over = isMouseOver (true);

    if (over)
    {
        fade = 0;
        startTimer (10);
    }

    auto background = brighter (findColour (StyleSheet::panelColourId), 0.75f);

    // Selection outranks hover, and hover outranks the fade. The fade factor starts at 1.5, the
    // same as hover, and falls to 1.0: halfway through it is 1.25, so the glow leaves without a
    // jump.
    if (selected)
        background = brighter (background, 2.0f);
    else if (over)
        background = brighter (background, 1.5f);
    else if (fade < fadeSteps)
        background = brighter (background, 1.5f - (float) fade * 0.5f / (float) fadeSteps);

    // Rows at even positions in the parent tree are darker, giving stripes. An item without a
    // parent has index -1 and keeps the lighter shade.
    if (tree.getParent().indexOf (tree) % 2 == 0)
        background = brighter (background, 0.75f);

    g.fillAll (background);

    const auto text = findColour (StyleSheet::mainTextColourId);

    // The icon is a square with a 4 pixel margin: a row 24 high gives a side of 16.
    const int s = getHeight() - 8;
    const auto iconBox = juce::Rectangle<float> (4.0f, 4.0f, (float) s, (float) s);
    auto* style = styleSheet();
    const auto layout = getLayout();

    // The right edge: the price of an item to buy, or the mark of one bought.
    if (layout.edgeText.isNotEmpty())
    {
        const auto pill = layout.edge.toFloat().reduced (2.0f, 3.0f);
        const bool toBuy = getEdgeOf (tree) == Edge::buy;
        const auto accent = findColour (StyleSheet::accentColourId);

        g.setColour (toBuy ? accent.withAlpha (0.85f) : text.withAlpha (0.12f));
        g.fillRoundedRectangle (pill, 3.0f);
        g.setColour (toBuy ? juce::Colours::black.withAlpha (0.85f) : text.withAlpha (0.7f));
        g.setFont (edgeFont());
        g.drawText (layout.edgeText, pill, juce::Justification::centred, false);
    }

    // getLayout() repeats these conditions to decide whether the name leaves room for an icon;
    // change both together.
    if (tree.hasProperty ("path") || tree.hasProperty ("preview_link"))
    {
        if (style != nullptr)
            drawIcon (g, isPlayingThis() ? static_cast<const juce::Drawable&> (style->stopIcon) : style->playIcon, iconBox, 0.75f);
    }
    else if (tree.getChildWithName ("asset").hasProperty ("preview_link"))
    {
        if (style != nullptr)
            drawIcon (g, style->playIcon, iconBox, 0.5f);
    }

    g.setColour (text);
    g.setFont (nameFont());
    g.drawText (layout.name, layout.nameBox, juce::Justification::centredLeft, true);

    g.setFont (tagFont());

    // tagPills and tags are filled in pairs by getLayout(), so one index serves both.
    for (int i = 0; i < layout.tagPills.size(); ++i)
    {
        const auto pill = layout.tagPills.getReference (i);
        g.setColour (findColour (StyleSheet::surfaceColourId).withAlpha (0.6f));
        g.fillRoundedRectangle (pill, 3.0f);
        g.setColour (text.withAlpha (0.2f));
        g.drawRoundedRectangle (pill, 3.0f, 1.0f);
        g.setColour (text.withAlpha (0.8f));
        g.drawText (layout.tags[i], pill, juce::Justification::centred, true);
    }
}

// The order of the steps matters: the right edge limits the name, and the edge and the measured
// end of the name together limit the tags.
PresetItem::Layout PresetItem::getLayout() const
{
    Layout layout;
    layout.name = tree.hasProperty ("title") ? tree.getProperty ("title").toString() : tree.getProperty ("name").toString();
    layout.edge = getEdgeArea();
    layout.edgeText = getEdgeText (tree);

    // The name keeps clear of the right edge's price or mark.
    const int s = getHeight() - 8;
    // With an icon in a row 24 high the name starts at 16 + 8 = 24, otherwise at 4.
    const int nameLeft = (tree.hasProperty ("path") || tree.hasProperty ("preview_link")
                          || tree.getChildWithName ("asset").hasProperty ("preview_link")) ? s + 8 : 4;
    // 130 pixels on the right are kept for tags and price. In a row 400 wide the name box ends at
    // 270, or at 244 if a wide price begins at 250.
    const int nameRight = layout.edgeText.isNotEmpty() ? juce::jmin (getWidth() - 130, layout.edge.getX() - 6) : getWidth() - 130;
    // In a row narrower than the reserved space nameRight falls below nameLeft; the width is then
    // held at 0 instead of going negative.
    layout.nameBox = { nameLeft, 0, juce::jmax (0, nameRight - nameLeft), getHeight() };
    // This is where the text itself ends, not its box, so a short name gives its unused space to
    // the tags.
    layout.nameEnd = (float) nameLeft + juce::jmin ((float) layout.nameBox.getWidth(), nameFont().getStringWidthFloat (layout.name));

    // The tags, from the last, right to left up to where the name's text ends: the two never overlap.
    const auto font = tagFont();
    // Tags never start left of 120, however short the name: a name ending at 104 gives max (120,
    // 110) = 120.
    const float leftLimit = juce::jmax (120.0f, layout.nameEnd + 6.0f);
    const float top = (float) (getHeight() - 16) / 2.0f;
    float x = (float) (layout.edgeText.isNotEmpty() ? layout.edge.getX() : getWidth()) - 4.0f;

    for (const auto& tag : getTagsRightToLeft (tree.getProperty ("tags").toString()))
    {
        const float w = font.getStringWidthFloat (tag);
        // Each pill is its text plus 4 pixels on either side, with a gap of 4 between pills. In a
        // row 400 wide without edge text, x starts at 396; a tag 30 wide takes 358 to 396, and the
        // next one ends at 354.
        x -= w + 8.0f;

        // The first tag that does not fit ends the row, even if a shorter one further on would
        // fit, so the tags shown are an unbroken run from the end of the list.
        if (x < leftLimit)
            break;

        layout.tagPills.add ({ x, top, w + 8.0f, 16.0f });
        layout.tags.add (tag);
        x -= 4.0f;
    }

    return layout;
}
