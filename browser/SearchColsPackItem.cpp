/*
 * Draws one pack as a tile in the search columns, with explore and download buttons, a picture, an
 * item count and a mark for how much of it is on this computer. The tile keeps a reference to the
 * shared entry and a private copy of its properties; most reads go to the copy, and changes to the
 * entry are made under resultsLock and then copied over. Refreshes are posted to the message
 * thread, where one pass reads presence, download state, price and picture before laying out the
 * buttons. A timer repeats that pass while a download runs or a picture is awaited.
 */
#include "browser/SearchCols.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/SearchLayout.h"

#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "framework/UserNotice.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"

using PackItem = SearchCols::PackColumn::PackItem;

namespace
{
    const juce::Colour darkGoldenrod { 0xffb8860b };
    const juce::Colour gold { 0xffffd700 };
    const juce::Colour onThisComputerColour { 0xff2e8b57 };   // sea green

    LibraryManager* libraryOf (const std::shared_ptr<MySharedData>& shared)
    {
        return shared != nullptr ? shared->getLibraryManager() : nullptr;
    }

    StyleSheet* styleSheet()
    {
        // Null when the default look and feel is of another class, so callers test the result
        // before taking an icon from it.
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    std::unique_ptr<juce::Drawable> copyOf (const juce::DrawablePath* icon)
    {
        // The button needs a normal image, so a missing icon yields an empty path here and not
        // null. DrawableButton::setImages makes its own copies, which lets callers pass a
        // temporary from this function.
        if (icon != nullptr)
            return icon->createCopy();

        return std::make_unique<juce::DrawablePath>();
    }

    /** The first entry of the list whose "pack" is the pack's name. */
    template <typename Predicate>
    juce::ValueTree findEntryOfPack (const juce::ValueTree& list, const juce::String& packName, Predicate&& accept)
    {
        // Returns an invalid tree when nothing matches. The lists passed in belong to the library,
        // so a caller holds its lock for the whole walk.
        for (const auto& entry : list)
            if (entry.getProperty ("pack").toString() == packName && accept (entry))
                return entry;

        return {};
    }

    juce::File presetFolder (const juce::File& root, const juce::String& plugin, const juce::String& pack)
    {
        return root.getChildFile (DataRoot::presetsFolderName).getChildFile (plugin).getChildFile (pack);
    }

    juce::File samplesFolder (const juce::String& pack)
    {
        return DataRoot::getUserRoot().getChildFile ("Samples").getChildFile (pack);
    }
}

//==============================================================================
PackItem::PackItem (juce::ValueTree pack)
    : shared (MySharedData::getInstance()), tree (pack), shown (pack.getType())
{
    // Comes first because shown starts with a type and no properties, and getPackName, used for
    // the component name below, reads shown.
    takeEntry();

    auto* style = styleSheet();

    view.setTooltip ("Explore");
    // The fifth argument is the picture for the toggled-on state; refreshNow sets that state from
    // isDownloading. The images are set here because showDownloadOrPrice changes them only when
    // the price text changes, and a free pack starts and stays with an empty one.
    view.setImages (copyOf (style != nullptr ? &style->searchIcon : nullptr).get(), nullptr, nullptr, nullptr,
                    copyOf (style != nullptr ? &style->zoomInIcon : nullptr).get());
    view.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    view.setColour (juce::DrawableButton::backgroundColourId, darkGoldenrod);
    view.setColour (juce::DrawableButton::backgroundOnColourId, gold);
    view.setColour (StyleSheet::surfaceColourId, gold);

    // On marks a running download, which a click cancels.
    download.setTooltip ("Download");
    download.setImages (copyOf (style != nullptr ? &style->trayDownIcon : nullptr).get(), nullptr, nullptr, nullptr,
                        copyOf (style != nullptr ? &style->crossIcon : nullptr).get());

    addAndMakeVisible (view);
    addAndMakeVisible (download);

    // Without a library no client is set here, so the methods that send requests or look for a
    // linked picture test it for null first.
    if (auto* library = libraryOf (shared))
        client = library->getLibraryAdaptor();

    view.onClick = [this] { explorePack(); };
    download.onClick = [this] { togglePackDownload(); };

    setName ("pack " + getPackName());
}

PackItem::~PackItem()
{
    stopTimer();
}

//==============================================================================
void PackItem::takeEntry()
{
    // Copies properties but no children, and drops from shown what tree no longer has. Later code
    // that alters tree calls this while still holding resultsLock, so the copy is taken from a
    // finished change and painting can read shown without that lock.
    shown.copyPropertiesFrom (tree, nullptr);
}

juce::String PackItem::getPackName() const
{
    // Entries carry the name under either of two properties; "name" wins when both are filled.
    const auto name = shown.getProperty ("name").toString();
    return name.isNotEmpty() ? name : shown.getProperty ("pack_name").toString();
}

juce::String PackItem::getProcessorName() const
{
    // The name comes from the enclosing columns, so it is empty until the tile has been added to
    // them. Whatever falls back on it, isClipPack included, can answer differently before and
    // after that moment.
    if (auto* cols = findParentComponentOfClass<SearchCols>())
        if (cols->processor != nullptr)
            return cols->processor->getName();

    return {};
}

bool PackItem::isPseudoPack() const
{
    // These two names stand for groupings and not for real packs: they get no buttons, picture,
    // count or presence mark.
    const auto name = getPackName();
    return name == "All" || name == "User";
}

bool PackItem::isDownloading() const
{
    // Only a pack the service numbers is ever downloaded: "All" (-1) and packs on this computer
    // alone show no download.
    auto* library = libraryOf (shared);
    const int id = shown.getProperty ("id", -1);
    return library != nullptr && id > 0 && library->isDownloadingPack (id);
}

bool PackItem::isClipPack() const
{
    // The service tells clip packs by their producer (and their kind); a sample player's browser
    // shows nothing else, whatever an entry met only on this computer carries.
    return shown.hasProperty ("producer") || shown.getProperty ("kind").toString() == "audio"
        || getProcessorName() == "Sample Player";
}

int PackItem::findPackId()
{
    // Can write to the shared entry, unlike a plain getter. A positive number already on the entry
    // is returned at once; otherwise the library is asked by name, among clips or among the
    // presets of the current processor. A result of zero or less means that no number is known.
    if (const int id = shown.getProperty ("id", -1); id > 0)
        return id;

    // An entry met by its name alone: the library may know the pack's number by now.
    auto* library = libraryOf (shared);
    const auto name = getPackName();

    if (library == nullptr || name.isEmpty())
        return -1;

    const auto record = isClipPack() ? library->getOrAddAudioPackByName (name)
                                     : library->getOrAddPresetPack (getProcessorName(), name);
    const int id = record.getProperty ("id", -1);

    if (id > 0)
    {
        // The record is merged into the shared entry first and copied to shown second. In the
        // other order shown would lack the new number, and isDownloading, which reads shown, would
        // keep answering false.
        const juce::ScopedLock sl (resultsLock);
        SearchLayout::takeLibraryRecord (tree, record);
        takeEntry();
    }

    return id;
}

//==============================================================================
void PackItem::explorePack()
{
    if (client == nullptr)
        return;

    // The query belongs to the client and may still hold the paging of an earlier search, so it
    // goes back to the first page before the request.
    client->query.page = 1;
    client->query.pageCount = 1;

    // An entry with neither property leads to no request. Noting a search for it would leave the
    // layout waiting for a reply that is not coming.
    const bool sent = shown.hasProperty ("producer") || shown.hasProperty ("id");

    // The producer is tested first because a clip pack can carry an id as well, and would
    // otherwise be searched for among presets.
    if (shown.hasProperty ("producer"))
        client->searchPackClips (shown.getProperty ("id", -1), 1);
    else if (shown.hasProperty ("id"))
        client->getPresetsOfPack (shown.getProperty ("id"));

    // One request, whose reply the list waits for.
    if (auto* layout = findParentComponentOfClass<SearchLayout>(); layout != nullptr && sent)
        layout->noteSearchSent (1);
}

void PackItem::togglePackDownload()
{
    auto* library = libraryOf (shared);
    // Asked before anything else because it may fill in the number that isDownloading and the
    // price check then read from shown.
    const int id = findPackId();

    if (id <= 0)
    {
        // Nothing of it is the store's: its items are files on this computer.
        UserNotice::show ("The pack \"" + getPackName() + "\" is on this computer only: the store has nothing to download for it.");
        return;
    }

    if (library != nullptr && library->isDownloadingPack (id))
    {
        // The call takes no pack number, so the test above matters: it makes sure that the running
        // download is this pack's before stopping it. It also comes before the sale check, so a
        // click during a download cancels and does not ask about buying.
        library->stopPackDownload();
    }
    else if (const auto offer = PurchaseConfirmation::Offer::forPack (shown); offer.isValid())
    {
        // A pack to buy shows its price on this button: asked first, bought, then downloaded.
        auto* cols = findParentComponentOfClass<SearchCols>();
        // The answer arrives through a callback, and the tile may have been deleted by then. The
        // weak reference turns null in that case, and the callback leaves without touching the
        // tile.
        juce::WeakReference<PackItem> weak (this);

        PurchaseConfirmation::ask (cols != nullptr ? cols->getQuestionHost() : *this, offer, [weak] (bool bought)
        {
            auto* self = weak.get();

            if (self == nullptr || ! bought)
                return;

            {
                // Ownership is recorded in the shared entry and copied to shown, which isForSale
                // examines, before the download starts and refreshes the button.
                const juce::ScopedLock sl (resultsLock);
                self->tree.setProperty ("owned", true, nullptr);
                self->takeEntry();
            }

            self->startPackDownload();
        });

        // Leaves without starting the timer, since nothing is running yet; startPackDownload
        // starts it once the purchase has gone through.
        return;
    }
    else
    {
        startPackDownload();
    }

    // Moves the buttons at once after a start or a cancel. The timer then follows the library's
    // state every 100 ms and stops itself when neither a download nor a picture is pending.
    resized();
    startTimer (100);
}

void PackItem::startPackDownload()
{
    auto* library = libraryOf (shared);

    if (library == nullptr)
        return;

    // Looked up again because this also runs from the purchase callback, some time after the click
    // that found the number.
    const int id = findPackId();

    if (id <= 0)
        return;

    // A clip pack's clips go to the download folder.
    if (isClipPack())
    {
        library->downloadAudioPack (id);
    }
    else
    {
        // The entry's own plugin decides where the presets belong; the current processor is the
        // fallback for entries that name none.
        auto plugin = shown.getProperty ("plugin").toString();

        if (plugin.isEmpty())
            plugin = getProcessorName();

        library->downloadPresetPack (plugin, id);
    }

    refreshNow();
    startTimer (100);
}

bool PackItem::isForSale() const
{
    return PurchaseConfirmation::Offer::forPack (shown).isValid();
}

void PackItem::showDownloadOrPrice()
{
    // An empty text means not for sale, and so doubles as the sign for the plain download icon,
    // both here and in resized.
    const auto price = isForSale() ? PurchaseConfirmation::credits ((int) shown.getProperty ("price", 0)) : juce::String();

    // Both refreshNow and resized call this, the latter at each layout. Comparing with the last
    // text avoids measuring the font and drawing two images when nothing has changed.
    if (price == shownPrice)
        return;

    shownPrice = price;
    auto* style = styleSheet();

    if (price.isEmpty())
    {
        download.setTooltip ("Download");
        download.setImages (copyOf (style != nullptr ? &style->trayDownIcon : nullptr).get(), nullptr, nullptr, nullptr,
                            copyOf (style != nullptr ? &style->crossIcon : nullptr).get());
        return;
    }

    // The price on the button that buys: "Buy 30 credits".
    download.setTooltip ("Buy this pack for " + price + ", then download it");
    const auto label = "Buy " + price;
    const auto font = juce::Font (13.0f, juce::Font::bold);
    // The 14 extra pixels leave 7 on each side of the text. For a label 66 pixels wide, width is
    // 80, the image is drawn at 160 by 48, and the bounding box brings it back to 80 by 24, which
    // keeps the text sharp on dense displays.
    const int width = juce::roundToInt (font.getStringWidthFloat (label)) + 14, labelHeight = 24, scale = 2;

    auto makeImage = [&] (float alpha)
    {
        juce::Image image (juce::Image::ARGB, width * scale, labelHeight * scale, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        g.setColour (gold.withAlpha (alpha));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) labelHeight, 5.0f);
        g.setColour (juce::Colours::black);
        g.setFont (font);
        g.drawText (label, juce::Rectangle<int> (0, 0, width, labelHeight), juce::Justification::centred, false);

        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage (image);
        drawable->setBoundingBox (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) labelHeight));
        return drawable;
    };

    // The first image is the normal look and the second the one under the mouse, where the gold is
    // slightly more opaque.
    download.setImages (makeImage (0.85f).get(), makeImage (1.0f).get());
    // Kept for resized, which reads it only while shownPrice is filled, so an old width does no
    // harm once the price has gone.
    priceWidth = width;
}

//==============================================================================
void PackItem::refreshUI()
{
    if (! isReadyToDraw())
        return;

    // The refresh runs later on the message thread, so the tile can be deleted between the post
    // and the call; the weak reference then makes the call do nothing.
    juce::WeakReference<PackItem> weak (this);

    juce::MessageManager::callAsync ([weak]
    {
        if (auto* self = weak.get())
            self->refreshNow();
    });
}

void PackItem::parentHierarchyChanged()
{
    // A tile is made before it has a window; its first refresh waits until it is on one.
    refreshUI();
}

juce::String PackItem::getArtworkLinkOf (const juce::ValueTree& pack)
{
    // Both refreshNow and timerCallback take the link from here, so they look for the same local
    // file.
    const auto link = pack.getProperty ("image_link").toString();
    return link.isNotEmpty() ? link : pack.getProperty ("artwork_link").toString();
}

juce::String PackItem::getLibraryListName() const
{
    // Clip packs share one library list whatever plugin the entry names. Preset packs are listed
    // under their plugin, or under the current processor when the entry has none.
    if (isClipPack())
        return "Sample Player";

    const auto plugin = shown.getProperty ("plugin").toString();
    return plugin.isNotEmpty() ? plugin : getProcessorName();
}

void PackItem::readPresence()
{
    auto* library = libraryOf (shared);
    const int id = shown.getProperty ("id", -1);

    if (library == nullptr || id <= 0 || isPseudoPack())
    {
        // Without a library or a positive number, completeness can't be established, so an earlier
        // positive answer is dropped.
        complete = false;
        return;
    }

    // While the library is busy (a scan), the last answer stands.
    if (const auto answer = library->isPackComplete (id, getLibraryListName()))
        complete = *answer;
}

juce::String PackItem::getPresenceText() const
{
    if (isPseudoPack())
        return {};

    // The library's answer comes first. Only when the pack is not known to be complete does
    // isPackInstalled look for a folder or a list entry, where one hit is enough to say that part
    // of it is here.
    if (complete)
        return onThisComputerText;

    return isPackInstalled() ? partlyHereText : "";
}

juce::Rectangle<int> PackItem::getPresenceArea() const
{
    // Level with the count, at the right of the picture's square (the tile's top when it is lower).
    const int w = getWidth(), h = getHeight();
    // A tile 120 wide and 160 high has its picture from y = 20, so top is 80 - 60 + 2 = 22 and the
    // area runs from x = 60 to 116. At 200 by 100 the sum is -48, and the limit of 2 keeps the
    // mark inside the tile.
    const int top = juce::jmax (2, h / 2 - w / 2 + 2);
    return { w / 2, top, juce::jmax (0, w / 2 - 4), 15 };
}

void PackItem::refreshNow()
{
    // Presence and toggle state are brought up to date before resized is called at the end,
    // because the layout depends on complete.
    readPresence();
    download.setToggleState (isDownloading(), juce::dontSendNotification);
    showDownloadOrPrice();

    const auto link = getArtworkLinkOf (shown);

    if (link != artworkLink)
    {
        // A changed link gets a fresh set of attempts and may be requested again; without the
        // reset, failures of the old link would count against the new one.
        artworkLink = link;
        artworkAttempts = 0;
        artworkRequested = false;
    }

    if (link.isNotEmpty() && client != nullptr && artworkAttempts < maxArtworkAttempts)
    {
        const juce::URL url (link);
        const auto file = client->getLocalFileForUrl (url, true);

        if (file != juce::File())
        {
            if (file.existsAsFile() && ! isImageFileComplete (file))
                file.deleteFile();

            if (! file.existsAsFile())
            {
                // This pass repeats on each tick while the file is absent, so the flag keeps it
                // from queuing the same download every half second.
                if (! artworkRequested)
                {
                    client->downloadFile (url);
                    artworkRequested = true;
                }

                startTimer (500);
            }
            else if (client->isDownloading (file.getFullPathName()))
            {
                startTimer (500);
            }
            else if (file.getFullPathName() != artworkPath || ! artwork.isValid())
            {
                // Cleared before the load: if the file proves unreadable and is deleted below, the
                // next tick finds it missing and can request it again.
                artworkRequested = false;

                if (! loadArtworkFrom (file) && file.getSize() > 0)
                {
                    // Not an image after all: fetched again on a later tick, a few times at most.
                    ++artworkAttempts;
                    file.deleteFile();
                    startTimer (500);
                }
            }
        }
    }

    // A picture from the pack's own folder stands in until the linked one loads. It sets
    // artworkPath to a different path, so a linked file that arrives later still passes the path
    // test above and replaces it.
    if (! artwork.isValid())
        findLocalArtwork();

    resized();
    repaint();
}

bool PackItem::loadArtworkFrom (const juce::File& file)
{
    juce::FileInputStream in (file);

    // The content is matched against the known image formats before decoding, so a text reply
    // saved under an image name is turned away here.
    if (! in.openedOk() || juce::ImageFileFormat::findImageFormatForStream (in) == nullptr)
        return false;

    auto image = juce::ImageFileFormat::loadFrom (file);

    if (! image.isValid())
        return false;

    // Path and picture change together, and only after a successful decode, so a failed attempt
    // leaves the current picture on show.
    artworkPath = file.getFullPathName();
    artwork = image;
    return true;
}

juce::File PackItem::findLocalArtworkFolder() const
{
    const auto name = getPackName();

    if (name.isEmpty())
        return {};

    auto* library = libraryOf (shared);

    if (shown.hasProperty ("producer"))
    {
        const auto folder = samplesFolder (name);

        // The standard folder is preferred. Without a library there is no list to search, so that
        // folder is returned even if it does not exist; findLocalArtwork checks it.
        if (folder.isDirectory() || library == nullptr)
            return folder;

        // Waits for the lock, unlike isPackInstalled, because this is reached from refreshNow and
        // not from painting. The lock must last until the entry's path has been read in the return
        // below.
        const juce::ScopedLock sl (library->getLibraryLock());
        const auto entry = findEntryOfPack (library->samples, name, [] (const juce::ValueTree& e)
        {
            const auto path = e.getProperty ("path").toString();
            return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
        });

        return entry.isValid() ? juce::File (entry.getProperty ("path").toString()).getParentDirectory() : juce::File();
    }

    auto plugin = shown.getProperty ("plugin").toString();

    if (plugin.isEmpty())
        plugin = getProcessorName();

    if (plugin.isEmpty())
        return {};

    // The common root is tried before the user's, so a pack with a folder in both takes its
    // picture from the common one.
    for (const auto& root : { DataRoot::getCommonRoot(), DataRoot::getUserRoot() })
        if (const auto folder = presetFolder (root, plugin, name); folder.isDirectory())
            return folder;

    return {};
}

void PackItem::findLocalArtwork()
{
    const auto folder = findLocalArtworkFolder();

    if (! folder.isDirectory())
        return;

    // Looks at the folder itself without its subfolders and stops at the first file that decodes;
    // a damaged image is passed over.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.png;*.jpg;*.jpeg"))
        if (loadArtworkFrom (file))
            return;
}

//==============================================================================
bool PackItem::isImageFileComplete (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() == 0)
        return false;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    const auto size = in.getTotalLength();

    if (size < 4)
        return false;

    juce::uint8 head[4] {};
    in.read (head, 4);

    const auto extension = file.getFileExtension().toLowerCase();
    const bool png = (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G');
    const bool jpeg = (head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff);

    // The leading bytes outrank the extension: JPEG data in a file named .png gets the JPEG test.
    // The extension decides only when the bytes match neither format, so other content under an
    // image name must still show the right ending.
    if (png || (! jpeg && extension == ".png"))
    {
        if (size < 12)
            return false;

        // The file ends with the IEND chunk: length, "IEND", checksum.
        juce::uint8 tail[12] {};
        // The closing chunk fills exactly 12 bytes: 4 of length, 4 of type and 4 of checksum. The
        // type is therefore at positions 4 to 7 of the tail, and a file cut short has other bytes
        // there.
        in.setPosition (size - 12);

        if (in.read (tail, 12) != 12)
            return true;

        return tail[4] == 'I' && tail[5] == 'E' && tail[6] == 'N' && tail[7] == 'D';
    }

    if (jpeg || extension == ".jpg" || extension == ".jpeg")
    {
        // A finished JPEG ends with the marker ff d9, which a partly written file normally lacks.
        juce::uint8 tail[2] {};
        in.setPosition (size - 2);
        return in.read (tail, 2) == 2 && tail[0] == 0xff && tail[1] == 0xd9;
    }

    // Other kinds of file have no ending that is checked here, so they pass, and loadArtworkFrom
    // decides whether they are images.
    return true;
}

bool PackItem::isPackInstalled() const
{
    if (isPseudoPack())
        return true;

    const auto name = getPackName();
    auto* library = libraryOf (shared);
    auto plugin = shown.getProperty ("plugin").toString();

    // An entry of a clip bought and not fetched lists it; it puts nothing on this computer.
    const auto isHere = [] (const juce::ValueTree& entry) { return ! LibraryManager::isNotDownloaded (entry); };

    if (plugin.isEmpty())
        plugin = getProcessorName();

    if (plugin.isNotEmpty())
    {
        // Folders are checked first because they need no lock; either root is enough.
        if (presetFolder (DataRoot::getCommonRoot(), plugin, name).isDirectory()
            || presetFolder (DataRoot::getUserRoot(), plugin, name).isDirectory())
            return true;

        if (library != nullptr)
        {
            // Painting never waits for the library's reader or scanner.
            const juce::ScopedTryLock sl (library->getLibraryLock());

            if (sl.isLocked())
            {
                // Clips are kept in one flat list, while presets are grouped in a child per
                // plugin. An unknown plugin gives an invalid tree, whose walk finds nothing.
                const auto list = plugin == "Sample Player" ? library->samples
                                                            : library->presets.getChildWithName (plugin);

                if (findEntryOfPack (list, name, isHere).isValid())
                    return true;
            }
        }
    }

    if (samplesFolder (name).isDirectory())
        return true;

    if (library != nullptr)
    {
        // Also covers clip packs whose entry names another plugin. If the lock is taken, this call
        // answers false unless a folder was found, and a later repaint asks again.
        const juce::ScopedTryLock sl (library->getLibraryLock());

        if (sl.isLocked() && findEntryOfPack (library->samples, name, isHere).isValid())
            return true;
    }

    return false;
}

//==============================================================================
bool PackItem::isInterestedInFileDrag (const juce::StringArray&)
{
    return shared != nullptr && shared->isDeveloperAccount();
}

void PackItem::filesDropped (const juce::StringArray& files, int, int)
{
    if (files.isEmpty() || client == nullptr || ! isInterestedInFileDrag (files))
        return;

    // Only the first dropped file is used, and one without a matching ending is ignored without a
    // message.
    const auto& path = files[0];

    if (! (path.endsWith ("png") || path.endsWith ("jpeg") || path.endsWith ("jpg")))
        return;

    const bool clips = shown.hasProperty ("producer");
    const int id = shown.getProperty ("id", -1);

    // The producer property picks both the update address here and the matching detail request
    // below, so the two must agree on the kind of pack.
    const auto url = juce::URL (API_Adaptor::getBaseAddress() + (clips ? "clips/pack/update/" : "presets/pack/update/"))
                         .withParameter ("id", juce::String (id))
                         .withFileToUpload ("pack_image", juce::File (path), "image");

    client->addRequest (url, 1);

    // The new artwork link arrives with the pack's details.
    if (clips)
        client->requestPackInfo (id);
    else
        client->requestPack (id);
}

//==============================================================================
void PackItem::resized()
{
    const int w = getWidth(), h = getHeight();
    // At 120 by 160, s is 20, so the usual pair sits at x = 38 and x = 62 with 4 pixels between,
    // at y = 136. From a width of 180 upwards s stays at 30.
    const int s = juce::jmin (w / 6, 30);
    const bool downloading = isDownloading();

    showDownloadOrPrice();

    if (downloading)
    {
        view.setBounds (w / 2 - s - 2, h - s - 4, s, s);
        download.setBounds (w / 2 - 10, h - s - 4, 20, 20);
    }
    else if (shownPrice.isNotEmpty())
    {
        // The price is wider than an icon: the pair is centred as a whole.
        const int priceW = juce::jmin (priceWidth, juce::jmax (s, w - s - 12)), priceH = juce::jmin (s, 24);
        const int left = (w - (s + 4 + priceW)) / 2;
        view.setBounds (left, h - s - 4, s, s);
        download.setBounds (left + s + 4, h - s - 4 + (s - priceH) / 2, priceW, priceH);
    }
    else if (complete)
    {
        // All of it is here: nothing to download, explore alone is offered, in the middle.
        view.setBounds ((w - s) / 2, h - s - 4, s, s);
        download.setBounds (w / 2 + 2, h - s - 4, s, s);
    }
    else
    {
        view.setBounds (w / 2 - s - 2, h - s - 4, s, s);
        download.setBounds (w / 2 + 2, h - s - 4, s, s);
    }

    bool selectedHere = false;

    if (auto* column = findParentComponentOfClass<PackColumn>())
        selectedHere = column->selectedPack.isValid() && column->selectedPack == tree;
    else
        selectedHere = selected;

    const bool showButtons = ! isPseudoPack() && selectedHere;

    // A pack all here offers no download; one to buy, or being downloaded, keeps its button.
    download.setVisible (showButtons && (downloading || shownPrice.isNotEmpty() || ! complete));
    view.setVisible (showButtons && ! downloading);
}

void PackItem::timerCallback()
{
    const bool downloading = isDownloading();
    bool missing = false;
    const auto link = getArtworkLinkOf (shown);

    if (link.isNotEmpty() && client != nullptr && artworkAttempts < maxArtworkAttempts)
    {
        const auto file = client->getLocalFileForUrl (juce::URL (link), true);
        // An empty File means that the link has no local place, so there is nothing to wait for
        // and the timer need not go on.
        missing = file != juce::File() && ! file.existsAsFile();
    }

    // The stop comes before the refresh on purpose: refreshNow may start the timer again for a
    // picture, and a stop placed after it could cancel that.
    if (! downloading && ! missing)
        stopTimer();

    refreshUI();
    repaint();
}

juce::String PackItem::getCountText()
{
    // A missing property reads as 0 and is treated like a stated zero: the items at hand are
    // counted instead.
    int count = shown.getProperty ("preset_count", 0);

    if (count == 0)
    {
        // The search layout counts the items it only noted for the pack as well; while a worker
        // holds the results the last count stands.
        if (auto* layout = findParentComponentOfClass<SearchLayout>())
        {
            if (const auto n = layout->getPackItemCount (tree); n >= 0)
                itemCount = n;
        }
        else if (const juce::ScopedTryLock sl (resultsLock); sl.isLocked())
        {
            itemCount = tree.getChildWithName ("presets").getNumChildren();
        }

        count = itemCount;
    }

    const auto noun = isClipPack() ? (count == 1 ? " clip" : " clips")
                                   : (count == 1 ? " preset" : " presets");
    return juce::String (count) + noun;
}

void PackItem::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto name = getPackName();
    const bool pseudo = isPseudoPack();
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth(), h = bounds.getHeight();
    const auto panel = findColour (StyleSheet::panelColourId);
    const auto text = findColour (StyleSheet::mainTextColourId);

    // The plain background is drawn only where no picture will cover it.
    if (pseudo || ! artwork.isValid())
    {
        g.setGradientFill (juce::ColourGradient (panel.withAlpha (0.8f), bounds.getCentre(),
                                                 panel.withAlpha (0.4f), bounds.getBottomRight(), true));
        g.fillRect (bounds);

        if (! pseudo)
        {
            auto* style = styleSheet();
            const auto* icon = style != nullptr ? (isPackInstalled() ? &style->boxIcon : &style->cloudIcon) : nullptr;

            if (icon != nullptr)
            {
                // A copy, so that scaling it leaves the style sheet's icon as it was. The empty
                // check below matters because fitting an empty path to a square would divide by
                // zero.
                auto path = icon->getPath();
                const float side = juce::jmin (w, h) * 0.45f;
                const auto square = juce::Rectangle<float> (side, side).withCentre (bounds.getCentre());

                if (! path.getBounds().isEmpty())
                {
                    path.applyTransform (path.getTransformToScaleToFit (square, true));
                    g.setColour (text.withAlpha (0.15f));
                    g.strokePath (path, juce::PathStrokeType (1.2f));
                }
            }
        }
    }

    if (artwork.isValid() && ! pseudo)
    {
        g.setOpacity (selected ? 0.9f : 0.66f);
        // The picture is a square as wide as the tile, centred vertically: at 120 by 160 it starts
        // at y = 20. On a tile wider than high it starts above the top edge and is cropped.
        // Smaller images are not enlarged.
        const auto square = juce::Rectangle<float> (0.0f, (h - w) / 2.0f, w, w);
        g.drawImageWithin (artwork, (int) square.getX(), (int) square.getY(), (int) square.getWidth(), (int) square.getHeight(),
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        g.setOpacity (1.0f);
    }

    g.setColour (text);
    g.setFont (juce::Font (18.0f, juce::Font::bold).withExtraKerningFactor (0.075f));
    g.drawFittedText (name, getLocalBounds(), juce::Justification::centred, 1);

    if (! pseudo)
    {
        g.setFont (juce::Font (10.0f, juce::Font::italic).withExtraKerningFactor (0.075f));
        g.drawText (getCountText(), juce::Rectangle<float> (4.0f, h / 2.0f - w / 2.0f + 4.0f, w / 2.0f, 10.0f),
                    juce::Justification::centredLeft, true);
    }

    if (const auto presence = getPresenceText(); presence.isNotEmpty() && ! isDownloading())
    {
        // A pill: filled when all of the pack is here, outlined when part of it is.
        const auto font = juce::Font (10.0f, juce::Font::bold);
        const auto area = getPresenceArea().toFloat();
        // The pill is anchored at the right and grows leftwards. In an area 56 wide, a text of 30
        // gives 42; a text of 70 would need 82, is held to 56, and is squeezed when drawn.
        const float width = juce::jmin (area.getWidth(), font.getStringWidthFloat (presence) + 12.0f);
        const auto pill = area.withLeft (area.getRight() - width);

        if (complete)
        {
            g.setColour (onThisComputerColour);
            g.fillRoundedRectangle (pill, pill.getHeight() / 2.0f);
            g.setColour (juce::Colours::white);
        }
        else
        {
            g.setColour (text.withAlpha (0.6f));
            g.drawRoundedRectangle (pill.reduced (0.5f), pill.getHeight() / 2.0f, 1.0f);
        }

        g.setFont (font);
        g.drawFittedText (presence, pill.toNearestInt().reduced (4, 0), juce::Justification::centred, 1, 0.7f);
        g.setColour (text);
    }

    if (isDownloading())
    {
        // Drawn over name, count and picture, so those only show through faintly while the pack is
        // being fetched.
        g.fillAll (findColour (10034).withAlpha (0.85f));
        g.setColour (text);
        g.setFont (juce::Font (14.0f, juce::Font::italic));
        g.drawText ("downloading", getLocalBounds(), juce::Justification::centred, false);

        float progress = 0.0f;

        if (auto* library = libraryOf (shared))
            progress = juce::jlimit (0.0f, 1.0f, library->getPackDownloadProgress());

        g.setColour (text.withBrightness (0.3f + 0.6f * progress));
        g.drawRect (juce::Rectangle<float> (10.0f, h / 2.0f + 10.0f, w - 20.0f, 15.0f), 1.5f);
        // The fill stays 3 pixels inside the frame. At w = 120 and half progress it is 100 * 0.5 -
        // 6 = 44 wide; when complete it is 94, ending at 107 against the frame's 110. The outer
        // limit keeps the width from going negative near the start.
        g.fillRect (juce::Rectangle<float> (13.0f, h / 2.0f + 13.0f,
                                            juce::jmax (0.0f, juce::jmax (0.0f, (w - 20.0f) * progress) - 6.0f), 9.0f));
    }

    drawLightShading (g, *this);

    if (download.isVisible())
    {
        // Darkens the strip from 10 pixels above the button down to the tile's bottom edge. Child
        // components are painted after this method, so the buttons stay bright on top of it.
        const float top = (float) download.getY();
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, top - 10.0f,
                                                 juce::Colours::black.withAlpha (0.66f), 0.0f, top + 10.0f, false));
        g.fillRect (0.0f, top - 10.0f, w, h - (top - 10.0f));
    }

    if (selected)
    {
        g.setColour (text.withAlpha (0.33f));
        g.drawRect (bounds.reduced (1.0f), 1.0f);
    }
    else
    {
        // Comes last so that it dims everything drawn above, which makes the selected tile stand
        // out.
        g.fillAll (juce::Colours::black.withAlpha (0.3f));
    }
}
