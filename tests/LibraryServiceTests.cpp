// The content library against the real service program (tests/ContentService.h): pack replies
// merged into the library, a pack fetched by the pack downloader, content archives installed
// (or refused) from the service's news, and purchases taken in.

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "ClientTestKit.h"
#include "ContentService.h"
#include "NoticeRecorder.h"
#include "ZipArchives.h"

#include "content/API_Adaptor.h"
#include "content/AudioScanner.h"
#include "content/LibraryManager.h"
#include "content/PackDownloader.h"
#include "framework/DataRoot.h"

#include <set>

using testhelpers::ClientOf;
using testhelpers::ContentService;
using testhelpers::ScopedUser;
using Catalogue = ContentService::TestCatalogue;

namespace
{
    // Works for audio packs too, whose clip titles the library also keeps under a "presets" child.
    // A pack without that child gives an invalid tree, which iterates as empty, so the result is
    // an empty array. The names come in child order, and the comparisons in the tests depend on
    // that order.
    juce::StringArray presetNamesOf (const juce::ValueTree& pack)
    {
        juce::StringArray names;

        for (const auto& preset : pack.getChildWithName ("presets"))
            names.add (preset.getProperty ("name").toString());

        return names;
    }

    // True when nothing is queued, on the wire or still downloading. It describes the adaptor
    // alone, so a test that wants to show that nothing more happens pumps messages for a while
    // after it turns true.
    bool isIdle (API_Adaptor& adaptor)
    {
        return adaptor.getNumQueuedRequests() == 0 && ! adaptor.isConnectionRunning() && adaptor.getNumUnfinishedDownloads() == 0;
    }

    /** The service's news items, as its JSON array. */
    juce::Array<juce::var> newsOf (const ContentService& service)
    {
        // Asked without a user token. A reply that is not an array becomes an empty list, so a
        // failed request shows up in archiveLinkOf as a headline that was not found.
        const auto reply = service.post ("marketing/get_news/");
        return reply.json.isArray() ? *reply.json.getArray() : juce::Array<juce::var>();
    }

    // Gives the link of the first item with this exact headline, or an empty string. Callers
    // assert that the link ends with ".zip", which catches the empty case before anything is
    // downloaded.
    juce::String archiveLinkOf (const ContentService& service, const juce::String& headline)
    {
        for (const auto& item : newsOf (service))
            if (item.getProperty ("headline", {}).toString() == headline)
                return item.getProperty ("action_url", {}).toString();

        return {};
    }

    // Only builds the path, such as Presets/<product>/<pack>/Gold Lathe.fx under the user root.
    // Nothing is created or checked on disk, so callers can also use it to show that a preset is
    // absent.
    juce::File userPresets (const juce::String& pack, const juce::String& name)
    {
        return DataRoot::getUserRoot().getChildFile ("Presets").getChildFile (Catalogue::product)
                                      .getChildFile (pack).getChildFile (name + ".fx");
    }

    /** A catalogue of one clip pack whose titles are not file names: the service names its files
        with "_" for blanks and leaves punctuation out, the download turns "_" into blanks, so
        the files here are "Snare Tight.wav", "Kick Deep.wav" and the preview "Kick Deep p.wav".
        Clip 1 is free, clip 2 priced. */
    ContentService::Options catalogueOfOddTitles()
    {
        // createTempFile only picks an unused name in the system's temporary folder, so the folder
        // itself still has to be made.
        const auto folder = juce::File::createTempFile ("odd-titles");
        folder.createDirectory();
        juce::Array<juce::var> clips;

        // The first element spells out std::pair so that the type of the list can be deduced, and
        // the second is converted to it. No id is written for a clip, although the test using this
        // catalogue calls them 1 and 2, so keep this order.
        for (auto [title, price] : { std::pair<const char*, int> { "Snare (Tight)", 0 }, { "Kick (Deep)", 3 } })
        {
            // Keeps letters only: "Snare (Tight)" gives "SnareTight.wav" and
            // "SnareTight_preview.wav". These are the catalogue's source files, and their names
            // are neither the title nor the name the download ends up with.
            const auto stem = juce::String (title).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
            const auto full = ContentService::makeWav (0.3, 100.0), preview = ContentService::makeWav (0.1, 100.0);
            folder.getChildFile (stem + ".wav").replaceWithData (full.data(), full.size());
            folder.getChildFile (stem + "_preview.wav").replaceWithData (preview.data(), preview.size());

            juce::DynamicObject::Ptr clip = new juce::DynamicObject();
            clip->setProperty ("title", title);
            clip->setProperty ("price", price);
            clip->setProperty ("file", stem + ".wav");
            clip->setProperty ("preview", stem + "_preview.wav");
            // The var in the array takes its own reference to the object, so the clip outlives the
            // Ptr that goes out of scope here.
            clips.add (clip.get());
        }

        juce::DynamicObject::Ptr pack = new juce::DynamicObject();
        pack->setProperty ("name", "Odd Titles");
        pack->setProperty ("producer", "Test Producer");
        pack->setProperty ("price", 0);
        pack->setProperty ("clips", clips);

        juce::DynamicObject::Ptr producer = new juce::DynamicObject();
        producer->setProperty ("name", "Test Producer");

        juce::DynamicObject::Ptr catalogue = new juce::DynamicObject();
        catalogue->setProperty ("producers", juce::Array<juce::var> { producer.get() });
        catalogue->setProperty ("audio_packs", juce::Array<juce::var> { pack.get() });
        folder.getChildFile ("catalogue.json").replaceWithText (juce::JSON::toString (juce::var (catalogue.get())));

        ContentService::Options options;
        options.catalogueFolder = folder.getFullPathName();
        return options;
    }
}

//==============================================================================
TEST (LibraryWithService, PackRepliesFillTheLibrarysPacks)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    // Declared after the service and the client, and so destroyed before them: the library is gone
    // before the service it sends requests to. The other tests keep the same order.
    LibraryManager library;
    library.waitForReader();

    // Met by id, by name (as a preset's pack field holds it, asked for unchanged: the service
    // matches names ignoring case), and as audio packs both ways.
    const auto byId = library.getOrAddPresetPackById (Catalogue::product, Catalogue::freePresetPackId);
    // Creates an entry that has a name but no id yet. The id can only come with the reply, which
    // is what the wait below looks for.
    const auto byName = library.getOrAddPresetPack (Catalogue::product, "priced presets");
    const auto clipsById = library.getOrAddAudioPack (Catalogue::freeAudioPackId);
    library.getOrAddAudioPackByName (Catalogue::pricedAudioPack);
    const auto unknown = library.getOrAddPresetPackById (Catalogue::product, 99);

    // The entry has to carry the service's name already, before the wait. The later count of
    // entries with that name would otherwise miss one left over beside the reply's entry.
    ASSERT_EQ (byName.getProperty ("name").toString(), Catalogue::pricedPresetPack);

    // Fetched after the calls above because the product's branch exists only once a pack has been
    // added to it. The tree is a handle on shared data, so packs merged later are visible through
    // it.
    const auto packs = library.packs.getChildWithName (Catalogue::product);

    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        // Entries made by id start with nothing but "id" and "checkedServer", so "plugin" and
        // "producer" show that the reply has been merged. For the two packs met by name, finding
        // an entry with the id is proof enough.
        return packs.getChildWithProperty ("id", Catalogue::freePresetPackId).hasProperty ("plugin")
            && packs.getChildWithProperty ("id", Catalogue::pricedPresetPackId).isValid()
            && library.audioPacks.getChildWithProperty ("id", Catalogue::freeAudioPackId).hasProperty ("producer")
            && library.audioPacks.getChildWithProperty ("id", Catalogue::pricedAudioPackId).isValid();
    }, 20000)) << library.packs.toXmlString();

    // The preset packs: the service's record with its preset names; the pack met by name was
    // replaced by the reply, leaving one entry of that name.
    const auto free = packs.getChildWithProperty ("id", Catalogue::freePresetPackId);
    // Comparing two ValueTrees tests whether they are the same node, not whether their contents
    // match. Handles taken before the reply therefore stay live, which is also why clipsById can
    // be read further down.
    EXPECT_EQ (free, byId); // merged in place
    EXPECT_EQ (free.getProperty ("name").toString(), Catalogue::freePresetPack);
    EXPECT_EQ (free.getProperty ("plugin").toString(), Catalogue::product);
    // The mark stands on an entry whose request has brought no record, as on the unknown pack at
    // the end, and goes when a record is merged.
    EXPECT_FALSE (free.hasProperty ("checkedServer"));
    EXPECT_EQ (presetNamesOf (free), juce::StringArray (Catalogue::freePreset, Catalogue::pricedPreset));

    const auto priced = packs.getChildWithProperty ("id", Catalogue::pricedPresetPackId);
    EXPECT_EQ ((int) priced.getProperty ("price"), Catalogue::pricedPresetPackPrice);
    EXPECT_EQ (presetNamesOf (priced), juce::StringArray ("Gold Lathe", "Silver Lathe"));

    int namedPriced = 0;
    for (const auto& pack : packs)
        namedPriced += pack.getProperty ("name").toString() == Catalogue::pricedPresetPack ? 1 : 0;
    EXPECT_EQ (namedPriced, 1);

    // The audio packs, with their clip titles.
    EXPECT_EQ (clipsById.getProperty ("name").toString(), Catalogue::freeAudioPack);
    EXPECT_EQ (presetNamesOf (clipsById), juce::StringArray ("Kick One", "Kick Two"));
    EXPECT_EQ (presetNamesOf (library.audioPacks.getChildWithProperty ("id", Catalogue::pricedAudioPackId)),
               juce::StringArray ("Snare One", "Snare Two"));
    // One entry for each of the two packs asked for: the one met by name did not stay behind
    // beside the entry that carries its id.
    EXPECT_EQ (library.audioPacks.getNumChildren(), 2);

    // An unknown pack gets an error reply, which changes nothing.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return isIdle (*library.getLibraryAdaptor()); }, 20000));
    // Gives a reply that has arrived but is not yet handled the chance to change the entry before
    // it is checked.
    testhelpers::pumpMessages (50);
    EXPECT_EQ (unknown.getNumProperties(), 2); // "id" and "checkedServer"
    EXPECT_FALSE (unknown.getChildWithName ("presets").isValid());
}

// The purchase is posted straight to the service, not made through the library, so only the
// account knows of it. The signed-in user's token is what gives the downloader access to the
// priced presets. The test then follows the pack from the merged reply through the download to the
// files on disk and the entries in the preset tree.
TEST (LibraryWithService, ABoughtPackIsDownloadedAndListed)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    const auto user = service.registerUser ("Pack Buyer");
    ASSERT_TRUE (user.isValid());
    ASSERT_TRUE (service.post ("presets/purchase_pack/", { { "pack_id", juce::String (Catalogue::pricedPresetPackId) } }, user.token).isOk());
    ScopedUser signedIn (ScopedUser::make (user.email, user.id, user.token));

    LibraryManager library;
    library.waitForReader();

    // The pack as the browser meets it: its reply merged first.
    const auto pack = library.getOrAddPresetPackById (Catalogue::product, Catalogue::pricedPresetPackId);
    // The pack's two presets are Gold Lathe and Silver Lathe. The progress values checked below
    // are fractions of this count.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return pack.getChildWithName ("presets").getNumChildren() == 2; }, 20000));

    library.downloadPresetPack (Catalogue::product, Catalogue::pricedPresetPackId);

    // Filled on each poll, before the check for the end, so the value at the finishing poll is
    // included. A quick fetch can slip between two polls, which is why the loop below only rules
    // out other values and does not demand that both were seen.
    std::set<float> progressSeen;
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        progressSeen.insert (library.getPackDownloadProgress());
        return ! library.isDownloadingPack (Catalogue::pricedPresetPackId);
    }, 30000));

    // Two presets: 0 while the first is fetched, a half while the second is, and no further.
    for (auto p : progressSeen)
        EXPECT_TRUE (p == 0.0f || p == 0.5f) << p;

    // Progress is the number of presets already done when the current one began, over the total:
    // 0/2, then 1/2. It is neither raised to 1 nor set back to 0 when the download ends.
    EXPECT_FLOAT_EQ (library.getPackDownloadProgress(), 0.5f);

    for (auto name : { "Gold Lathe", "Silver Lathe" })
    {
        const auto file = userPresets (Catalogue::pricedPresetPack, name);
        ASSERT_TRUE (file.existsAsFile()) << name;
        // An error reply saved under the preset's name would also exist as a file, so the content
        // is parsed and its tag and name are compared.
        auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr) << name;
        EXPECT_TRUE (xml->hasTagName ("Preset"));
        EXPECT_EQ (xml->getStringAttribute ("name"), name);

        // Filed in the library's preset tree, which the browser's local search reads, with the
        // service's id.
        const auto entry = library.findPresetEntry (Catalogue::product, name);
        ASSERT_TRUE (entry.isValid()) << name;
        EXPECT_EQ (entry["pack"].toString(), Catalogue::pricedPresetPack) << name;
        EXPECT_EQ (entry["path"].toString(), file.getFullPathName()) << name;
        // The default of -1 makes an entry without an id fail here as well.
        EXPECT_GT ((int) entry.getProperty ("id", -1), 0) << name;
    }

    EXPECT_EQ (LibraryManager::getPresetFiles (Catalogue::product, Catalogue::pricedPresetPack),
               juce::StringArray ("Gold Lathe", "Silver Lathe"));
    EXPECT_TRUE (LibraryManager::getPackFolderNames (Catalogue::product).contains (Catalogue::pricedPresetPack));
    EXPECT_TRUE (isIdle (library.getPackDownloader().getAdaptor()));
}

// Nothing asks the library for the pack beforehand, unlike in the test above, so the downloader
// has to find out for itself which presets the pack holds. The second half sends an id the service
// does not have down the same path.
TEST (LibraryWithService, APackDownloadedBeforeTheLibraryHeardOfItIsFetchedWhole)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    const auto user = service.registerUser ("Early Clicker");
    ASSERT_TRUE (user.isValid());
    ScopedUser signedIn (ScopedUser::make (user.email, user.id, user.token));

    testhelpers::NoticeRecorder notices;
    LibraryManager library;
    library.waitForReader();

    // The download asked for as the first the library hears of the pack, as a tile clicked before
    // the reply to the library's own question has come back: the pack is fetched all the same.
    library.downloadPresetPack (Catalogue::product, Catalogue::freePresetPackId);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! library.isDownloadingPack (Catalogue::freePresetPackId); }, 30000));

    const auto file = userPresets (Catalogue::freePresetPack, Catalogue::freePreset);
    EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_TRUE (library.findPresetEntry (Catalogue::product, Catalogue::freePreset).isValid());
    // The search is case-sensitive: a notice starting "Pack downloaded" does not trip it by its
    // first word, while a refusal such as "The pack ... holds no presets to download." does.
    EXPECT_FALSE (notices.joined().contains ("pack")) << notices.joined();

    // A pack the service does not know fetches nothing, and the user hears why.
    notices.clear();
    // The notices were cleared just before, so the wait cannot end on an earlier one and the text
    // can be compared whole. The library has no name for this pack, so the message shows the id in
    // its place.
    library.downloadPresetPack (Catalogue::product, 9999);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! library.isDownloadingPack (9999) && ! notices.get().isEmpty(); }, 30000));
    EXPECT_EQ (notices.joined(), "The pack \"9999\" holds no presets to download.");
}

// Takes the link from the news as the service gives it and hands it to the library's downloadFile.
// One call has to fetch the archive, unpack it under the user root, raise the notice and remove
// the zip.
TEST (LibraryWithService, AnArchiveFromTheNewsIsInstalledAndListed)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    const auto link = archiveLinkOf (service, Catalogue::bonusNews);
    ASSERT_TRUE (link.endsWith (".zip")) << link;

    testhelpers::NoticeRecorder notices;
    LibraryManager library;
    library.waitForReader();

    library.downloadFile (juce::URL (link));

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! notices.get().isEmpty(); }, 20000));
    EXPECT_EQ (notices.get(), juce::StringArray ("New Presets Installed"));

    // Paths inside an archive are relative to the user root, so the entry's path is also the place
    // where the installed file is found.
    const auto installed = DataRoot::getUserRoot().getChildFile (Catalogue::bonusArchiveEntry);
    EXPECT_TRUE (installed.existsAsFile());
    EXPECT_EQ (LibraryManager::getPresetFiles (Catalogue::product, "Bonus"), juce::StringArray ("Bonus One"));
    // The search goes through subfolders too: once installed, the archive may not be left anywhere
    // under the downloads folder.
    EXPECT_TRUE (DataRoot::getDownloadsFolder().findChildFiles (juce::File::findFiles, true, "*.zip").isEmpty());

    // Passes over the replies that follow do not install it twice.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return isIdle (*library.getLibraryAdaptor()); }, 20000));
    testhelpers::pumpMessages (100);
    EXPECT_EQ (notices.get().size(), 1);
}

// Each archive also holds a harmless-looking entry at the path of a preset the user already has,
// with the content "replaced". If any of a refused archive were unpacked, that preset would
// change, so its text is compared at the end.
TEST (LibraryWithService, BadArchivesFromTheServiceAreRefusedAndLoseNothing)
{
    // A catalogue whose news offers a damaged archive and one with an entry that climbs out of
    // the data root; both pass the service's own check (they begin like zip files).
    const auto folder = testhelpers::testHome().getChildFile ("bad catalogue");
    folder.createDirectory();

    ASSERT_TRUE (testhelpers::writeZip (folder.getChildFile ("climbing.zip"), {
        { "Presets/Groove Lathe/Bonus/Bonus One.fx", "<Preset name=\"replaced\"/>" },
        { "../../../outside.txt", "escaped" } }));

    ASSERT_TRUE (testhelpers::writeZip (folder.getChildFile ("cut.zip"), {
        { "Presets/Groove Lathe/Bonus/Bonus One.fx", "<Preset name=\"replaced\"/>" } }));
    {
        // A zip file closes with its end record, which takes at least 22 bytes. Dropping the last
        // 30 removes that record and part of the directory before it, while the start of the file
        // still looks like an archive.
        juce::MemoryBlock bytes;
        folder.getChildFile ("cut.zip").loadFileAsData (bytes);
        folder.getChildFile ("cut.zip").replaceWithData (bytes.getData(), bytes.getSize() - 30);
    }

    juce::DynamicObject::Ptr climbing = new juce::DynamicObject();
    climbing->setProperty ("headline", "Climbing");
    climbing->setProperty ("archive", "climbing.zip");
    juce::DynamicObject::Ptr cut = new juce::DynamicObject();
    cut->setProperty ("headline", "Cut");
    cut->setProperty ("archive", "cut.zip");
    juce::DynamicObject::Ptr catalogue = new juce::DynamicObject();
    catalogue->setProperty ("news", juce::Array<juce::var> { climbing.get(), cut.get() });
    ASSERT_TRUE (folder.getChildFile ("catalogue.json").replaceWithText (juce::JSON::toString (juce::var (catalogue.get()))));

    ContentService::Options options;
    options.catalogueFolder = folder.getFullPathName();
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    // What the user had installed before.
    const auto installed = DataRoot::getUserRoot().getChildFile (Catalogue::bonusArchiveEntry);
    // create also makes the missing parent folders, which writing the text needs.
    ASSERT_TRUE (installed.create().wasOk());
    ASSERT_TRUE (installed.replaceWithText ("<Preset name=\"Bonus One\"/>"));

    testhelpers::NoticeRecorder notices;
    LibraryManager library;
    library.waitForReader();

    struct Case { const char* headline; const char* reason; };
    const Case cases[] = {
        { "Climbing", "Refused entry" },
        { "Cut",      "Not a readable archive" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.headline);
        const auto link = archiveLinkOf (service, c.headline);
        ASSERT_TRUE (link.endsWith (".zip")) << link;

        // Notices pile up over the cases, so the one this download raises sits at the old count:
        // index 0 for the first case and 1 for the second. The install result holds only the
        // latest outcome, so each case has to finish before the next begins.
        const auto before = notices.get().size();
        library.downloadFile (juce::URL (link));

        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.get().size() > before; }, 20000));
        EXPECT_EQ (notices.get()[before], "Install Failed");
        EXPECT_TRUE (library.getLastInstallResult().getErrorMessage().contains (c.reason))
            << library.getLastInstallResult().getErrorMessage();
    }

    EXPECT_EQ (installed.loadFileAsString(), "<Preset name=\"Bonus One\"/>");
    EXPECT_TRUE (DataRoot::getDownloadsFolder().findChildFiles (juce::File::findFiles, true, "*.zip").isEmpty());

    // The entry climbs three levels, so the root and each of the three folders above it are looked
    // at. That also catches an archive unpacked from a different depth.
    for (auto f : { DataRoot::getUserRoot().getChildFile ("outside.txt"),
                    DataRoot::getUserRoot().getParentDirectory().getChildFile ("outside.txt"),
                    DataRoot::getUserRoot().getParentDirectory().getParentDirectory().getChildFile ("outside.txt"),
                    DataRoot::getUserRoot().getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("outside.txt") })
        EXPECT_FALSE (f.exists()) << f.getFullPathName();
}

// Sends two requests for the same list that differ only in the parameter name. The first uses
// "product_name" and must not even create the product's branch; the second uses "product" and has
// its packs merged.
TEST (LibraryWithService, AListOfAProductsPacksFillsTheLibrary)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    LibraryManager library;
    library.waitForReader();
    auto& adaptor = *library.getLibraryAdaptor();

    // Nothing in the program asks for such a list, but a reply that carries one is merged pack by
    // pack; a list asked for without a product is left alone.
    adaptor.addRequest (API_Adaptor::makeUrl ("presets/list_packs/").withParameter ("product_name", Catalogue::product));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return isIdle (adaptor); }, 20000));
    testhelpers::pumpMessages (50);
    EXPECT_FALSE (library.packs.getChildWithName (Catalogue::product).isValid());

    adaptor.addRequest (API_Adaptor::makeUrl ("presets/list_packs/").withParameter ("product", Catalogue::product));

    // Looked up afresh on each poll because the branch does not exist when the wait starts. An
    // invalid tree has no children, so the count reads 0 until the reply is merged.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return library.packs.getChildWithName (Catalogue::product).getNumChildren() == 2; }, 20000));

    const auto packs = library.packs.getChildWithName (Catalogue::product);
    EXPECT_EQ (presetNamesOf (packs.getChildWithProperty ("id", Catalogue::freePresetPackId)),
               juce::StringArray (Catalogue::freePreset, Catalogue::pricedPreset));
    EXPECT_EQ (packs.getChildWithProperty ("id", Catalogue::pricedPresetPackId).getProperty ("name").toString(),
               Catalogue::pricedPresetPack);
}

// The library is filled by hand so that each purchase has known entries to mark. The purchases
// then run one after another on the same library and account, and each case checks both what
// became owned and what did not yet.
TEST (LibraryWithService, APurchaseMarksWhatItMadeOwnedOnceAndTellsItsReaders)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    const auto user = service.registerUser ("Owner");
    ASSERT_TRUE (user.isValid());
    ScopedUser signedIn (ScopedUser::make (user.email, user.id, user.token));

    LibraryManager library;
    library.waitForReader();

    // What the library holds before: previews of two priced clips (of the free pack 1 and the
    // priced pack 2), that priced pack, and two presets of the two preset packs.
    auto add = [&library] (juce::ValueTree list, const juce::String& type, std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        // The entry is completed before the lock is taken, so only the append happens under it.
        // The returned tree is the same node the library now holds, so marks set later can be read
        // from it.
        juce::ValueTree entry (type);

        for (const auto& [key, value] : properties)
            entry.setProperty (key, value, nullptr);

        const juce::ScopedLock sl (library.getLibraryLock());
        list.appendChild (entry, nullptr);
        return entry;
    };

    const auto kickTwo = add (library.samples, "Sample", { { "id", 2 }, { "pack_id", 1 }, { "title", "Kick Two (preview)" },
                                                           { "name", "Kick Two (preview)" }, { "preview", true } });
    const auto snareOne = add (library.samples, "Sample", { { "id", 3 }, { "pack_id", 2 }, { "title", "Snare One (preview)" },
                                                            { "name", "Snare One (preview)" }, { "preview", true } });
    const auto snares = add (library.audioPacks, "pack", { { "id", 2 }, { "name", Catalogue::pricedAudioPack }, { "owned", false } });
    const auto products = library.getPresetsTree (Catalogue::product);
    // Audio packs and preset packs are bought with the same Purchase::pack and told apart by id
    // alone. The pack ids here therefore do not overlap: 1 and 2 are audio packs, 3 and 4 preset
    // packs.
    const auto gold = add (products, "Preset", { { "id", 3 }, { "pack_id", 4 }, { "name", "Gold Lathe" } });
    const auto deep = add (products, "Preset", { { "id", 2 }, { "pack_id", 3 }, { "name", Catalogue::pricedPreset } });

    // Most of the entries are added without an "owned" property, which reads as false.
    const auto owned = [] (const juce::ValueTree& t) { return (bool) t.getProperty ("owned", false); };
    auto* adaptor = library.getLibraryAdaptor();
    // The reader's place in the list of purchases. getBoughtSince moves it on, so each call
    // returns only what was taken in since the last one; otherwise the second case would count
    // two.
    size_t seen = 0;

    // A refusal takes nothing in.
    {
        // With nothing on the account the purchase is refused. The callback still runs, so done
        // marks the answer and not a success. The balance is raised to 100 at the end of the block
        // for the purchases that follow.
        ASSERT_TRUE (service.setBalance (user.email, 0));
        bool done = false;
        ASSERT_TRUE (adaptor->purchaseInBackground (API_Adaptor::Purchase::preset, Catalogue::pricedPresetId,
                                                    [&] (const API_Adaptor::PurchaseOutcome&) { done = true; }));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return done; }, 20000));
        testhelpers::pumpMessages (100);
        EXPECT_TRUE (library.getBoughtSince (seen).empty());
        EXPECT_FALSE (library.isBought (API_Adaptor::Purchase::preset, Catalogue::pricedPresetId));
        EXPECT_FALSE (owned (deep));
        ASSERT_TRUE (service.setBalance (user.email, 100));
    }

    // Each purchase, made through the library's client as the browser makes it, and what it
    // made owned; a purchase of something owned already ("Already Owned") takes nothing new in.
    struct Case
    {
        const char* name;
        API_Adaptor::Purchase what;
        int id;
        // Polled for up to five seconds after the callback, so the entries need not be marked yet
        // when the outcome is delivered.
        std::function<bool()> marked;
        bool takenIn;
    };

    // The order matters. Snare One must still be unowned after the first case, because only the
    // second buys its pack, and the priced preset must stay unowned until the fourth. A bought
    // clip loses " (preview)" from its title and name but keeps its "preview" property, since its
    // file is still the preview.
    const Case cases[] {
        { "a clip", API_Adaptor::Purchase::clip, Catalogue::pricedClipId,
          [&] { return owned (kickTwo) && kickTwo["title"].toString() == "Kick Two" && kickTwo["name"].toString() == "Kick Two"
                       && (bool) kickTwo["preview"] && ! owned (snareOne); }, true },
        { "a clip pack", API_Adaptor::Purchase::pack, Catalogue::pricedAudioPackId,
          [&] { return owned (snares) && owned (snareOne) && snareOne["title"].toString() == "Snare One" && ! owned (gold); }, true },
        { "a preset pack", API_Adaptor::Purchase::pack, Catalogue::pricedPresetPackId,
          [&] { return owned (gold) && ! owned (deep); }, true },
        { "a preset", API_Adaptor::Purchase::preset, Catalogue::pricedPresetId, [&] { return owned (deep); }, true },
        { "the clip pack again", API_Adaptor::Purchase::pack, Catalogue::pricedAudioPackId, [&] { return owned (snares); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool done = false, bought = false;
        ASSERT_TRUE (adaptor->purchaseInBackground (c.what, c.id, [&] (const API_Adaptor::PurchaseOutcome& o) { done = true; bought = o.bought; }));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return done; }, 20000));
        // Holds for the last case too: buying something already owned is reported as bought,
        // although nothing new is taken in.
        EXPECT_TRUE (bought);
        EXPECT_TRUE (testhelpers::pumpUntil (c.marked, 5000));
        EXPECT_TRUE (library.isBought (c.what, c.id));

        // Leaves time for a purchase to be wrongly taken in a second time, which would make the
        // count below 2.
        testhelpers::pumpMessages (100);
        const auto news = library.getBoughtSince (seen);
        EXPECT_EQ (news.size(), c.takenIn ? 1u : 0u);

        // The expectation above does not stop the test, so the size is checked again before
        // front() is called on what may be an empty list.
        if (c.takenIn && news.size() == 1)
        {
            EXPECT_TRUE (news.front() == (LibraryManager::Bought { c.what, c.id }));
        }
    }

    // A clip of a bought pack counts as bought; another's does not.
    EXPECT_TRUE (library.isBought (API_Adaptor::Purchase::clip, 4, Catalogue::pricedAudioPackId));
    EXPECT_FALSE (library.isBought (API_Adaptor::Purchase::clip, 1, Catalogue::freeAudioPackId));

}

// Two libraries are used one after the other over the same data. The first downloads and files the
// clips, then ends with its block; the second reads them back and scans the folder. The scan sees
// only file names, so the titles have to survive from the saved entries.
TEST (LibraryWithService, StoreClipsKeepTheNamesTheStoreGaveThemOverARestartsScan)
{
    ContentService service { catalogueOfOddTitles() };
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    const auto user = service.registerUser ("Namer");
    ASSERT_TRUE (user.isValid());
    ScopedUser signedIn (ScopedUser::make (user.email, user.id, user.token));

    // Fetched as the program fetches them: the free clip in full, the priced one's preview, which
    // is then bought (its entry then names the clip).
    struct Case { const char* name; int clipId; const char* link; const char* title; };
    const Case cases[] { { "a clip whose title is not its file's name", 1, "download_link", "Snare (Tight)" },
                         { "the preview of a clip bought since", 2, "preview_link", "Kick (Deep)" } };
    juce::StringArray paths;

    {
        LibraryManager library;
        library.waitForReader();
        auto* adaptor = library.getLibraryAdaptor();

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto record = ContentService::record (service.post ("clip/get_audio_info/", { { "id", juce::String (c.clipId) } }, user.token).json);
            const juce::URL link (record.getProperty (c.link).toString());
            // Only works out where the link's file will go. The path is needed first because the
            // wait below watches for that file.
            const auto file = adaptor->getLocalFileForUrl (link, false);
            ASSERT_NE (file, juce::File()) << record.toXmlString();

            adaptor->downloadFile (link);
            // Waits for the adaptor as well as the file, so a file that exists but is still being
            // fetched is not filed.
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return file.existsAsFile() && isIdle (*adaptor); }, 20000)) << file.getFullPathName();
            // If the file name matched the title, the checks after the restart would pass even
            // with the title taken from the file, so the difference is made sure of first.
            EXPECT_NE (file.getFileNameWithoutExtension(), juce::String (c.title));
            ASSERT_TRUE (library.fileDownloadedClip (file, record).isValid());
            // Kept in the order of the cases: paths[1] is the preview of clip 2, used below and
            // again after the restart.
            paths.add (file.getFullPathName());
        }

        bool done = false;
        ASSERT_TRUE (adaptor->purchaseInBackground (API_Adaptor::Purchase::clip, 2, [&] (const API_Adaptor::PurchaseOutcome&) { done = true; }));
        // The callback alone is not enough. The new title must be in the entry before this library
        // goes out of scope, because the next one starts from what it leaves behind.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return done && library.findEntryByPath (paths[1])["title"].toString() == "Kick (Deep)"; }, 20000))
            << library.findEntryByPath (paths[1]).toXmlString();
    }

    // The next start: the library is read back and the download folder scanned again.
    LibraryManager library;
    library.waitForReader();
    auto* scanner = library.getScanner();
    ASSERT_NE (scanner, nullptr);
    // The entries are read only once the scan is over, since the scan is what could put the file
    // names in place of the store's titles.
    ASSERT_TRUE (testhelpers::pumpUntil ([scanner] { return ! scanner->isThreadRunning(); }, 60000));

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (cases[i].name);
        const auto entry = library.findEntryByPath (paths[i]);
        ASSERT_TRUE (entry.isValid()) << paths[i];
        EXPECT_EQ (entry["title"].toString(), cases[i].title);
        EXPECT_EQ (entry["name"].toString(), cases[i].title);
        EXPECT_EQ ((int) entry["id"], cases[i].clipId);
    }

    EXPECT_TRUE ((bool) library.findEntryByPath (paths[1])["owned"]);
}

// Follows one pack through the states of isPackComplete: not here, complete without its priced
// preset, incomplete after a file is deleted, and incomplete again once the priced preset is
// bought. Each step starts from the files and purchases the one before it left.
TEST (LibraryWithService, AFreePresetPackIsCompleteOnceWhatTheUserMayHaveIsHereUntilMoreOfItIsBought)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    const auto user = service.registerUser ("Completer");
    ASSERT_TRUE (user.isValid());
    ScopedUser signedIn (ScopedUser::make (user.email, user.id, user.token));

    testhelpers::NoticeRecorder notices;
    notices.install();
    LibraryManager library;
    library.waitForReader();

    const auto download = [&]
    {
        // Cleared first so that the wait ends on this download's own notice and the text can be
        // compared whole. The result is false if the download or its notice does not come within
        // thirty seconds.
        notices.clear();
        library.downloadPresetPack (Catalogue::product, Catalogue::freePresetPackId);
        return testhelpers::pumpUntil ([&] { return ! library.isDownloadingPack (Catalogue::freePresetPackId) && ! notices.get().isEmpty(); }, 30000);
    };

    // No answer counts as not complete, so the first check below holds whether the library says no
    // or cannot tell yet.
    const auto complete = [&] { return library.isPackComplete (Catalogue::freePresetPackId, Catalogue::product).value_or (false); };
    const auto free = userPresets (Catalogue::freePresetPack, Catalogue::freePreset);
    const auto priced = userPresets (Catalogue::freePresetPack, Catalogue::pricedPreset);

    // The free pack holds a priced preset, sold on its own: the download leaves the free one, and
    // that is all of the pack the user may have.
    EXPECT_FALSE (complete());
    ASSERT_TRUE (download()) << notices.joined();
    // The two numbers cover the whole pack: one preset fetched and one that needs a purchase of
    // its own.
    EXPECT_EQ (notices.joined(), "Pack downloaded: \"" + juce::String (Catalogue::freePresetPack) + "\", 1 preset; 1 is sold on its own.");
    EXPECT_TRUE (free.existsAsFile());
    EXPECT_FALSE (priced.exists());
    EXPECT_TRUE (complete());

    // Its file gone, the pack is no longer all here; the next download fetches it alone.
    ASSERT_TRUE (free.deleteFile());
    // Asked straight after the deletion, with no messages pumped in between, so the answer has to
    // follow the files on disk and not an earlier result.
    EXPECT_FALSE (complete());
    ASSERT_TRUE (download()) << notices.joined();
    EXPECT_TRUE (free.existsAsFile());
    EXPECT_TRUE (complete());

    // The priced preset bought: more of the pack is the user's, until a download fetches it.
    bool done = false;
    ASSERT_TRUE (library.getLibraryAdaptor()->purchaseInBackground (API_Adaptor::Purchase::preset, Catalogue::pricedPresetId,
                                                                     [&] (const API_Adaptor::PurchaseOutcome&) { done = true; }));
    // Waits for the pack to turn incomplete as well as for the callback, because the download
    // should start only once the library has taken the purchase in.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return done && ! complete(); }, 20000));
    ASSERT_TRUE (download()) << notices.joined();
    // The free preset was already on disk and is counted all the same: the number is what the user
    // now has of the pack, not what this download fetched.
    EXPECT_EQ (notices.joined(), "Pack downloaded: \"" + juce::String (Catalogue::freePresetPack) + "\", 2 presets.");
    EXPECT_TRUE (priced.existsAsFile());
    EXPECT_TRUE (complete());
}
