/*
 * Exercises the state object that everyone in the process shares through
 * MySharedData::getInstance(): its lifetime, files, account, registry, timing, plug-in list and
 * audio device. The object lives as long as some shared_ptr to it does, so a test ends an inner
 * block to make it write its files, then reads those files directly or through a fresh instance.
 * Work posted to the message thread becomes visible only after the test has pumped messages.
 * Roots, module name and service address are static and outlive the object, so tests that override
 * them set them back. The helpers at the top supply a minimal processor, a listener, file checks
 * and plug-in descriptions.
 */
#include <gtest/gtest.h>
#include "PlayerRig.h"

#include <sys/stat.h>
#include <thread>
#include <future>

#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "modulation/AutoMod.h"
#include "ui/StyleSheet.h"
#include "content/LibraryManager.h"
#include "browser/AudioPlayer.h"
#include "TestHelpers.h"
#include "BrowserStandIn.h"
#include "content/API_Adaptor.h"
#include "FakeAudioDevice.h"

namespace
{
    /** The smallest processor there is; it counts the registry's notifications. */
    struct ProbeProcessor : public InternalPlugin
    {
        // The name matters beyond display: once this processor is the active one,
        // getSettingsName() returns it, and the settings file takes its name from there. A probe
        // called "Deferred Probe" therefore saves to "Deferred Probe.settings".
        explicit ProbeProcessor (const juce::String& processorName)
            : InternalPlugin (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                               .withOutput ("Output", juce::AudioChannelSet::stereo())),
              name (processorName)
        {
        }

        const juce::String getName() const override               { return name; }
        void prepare (double, int) override {}
        void process (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        juce::Component* createEditorComponent() override        { return nullptr; }

        // Arrives while the registry lock is held, as setActiveProcessor() walks the list. The
        // count goes up before the hook runs, so a hook sees a number that already includes the
        // current call.
        void instanceListChanged() override
        {
            ++listChanges;

            if (onListChanged)
                onListChanged (*this);
        }

        juce::String name;
        int listChanges = 0;
        // Optional; an empty function is skipped. It runs inside the registry walk, so it must not
        // wait for another thread that needs the registry lock.
        std::function<void (ProbeProcessor&)> onListChanged;
    };

    // A ChangeBroadcaster delivers on the message thread and merges changes that are still
    // pending. The count therefore rises only while messages are pumped, and two changes with no
    // pumping between them count as one.
    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }
        int count = 0;
    };

    juce::File settingsFolder()     { return DataRoot::getSettingsFolder(); }
    juce::File userFile()           { return settingsFolder().getChildFile ("user"); }

    // Gives an invalid tree when the file can't be opened. Properties of an invalid tree read as
    // void, which converts to 0 or an empty string, so a missing file shows up as a failed
    // expectation and not as a crash.
    juce::ValueTree readTree (const juce::File& file)
    {
        juce::FileInputStream in (file);
        return in.openedOk() ? juce::ValueTree::readFromStream (in) : juce::ValueTree();
    }

    // Tells whether a path still names the same file on disk: writing in place keeps the inode,
    // renaming another file over the path changes it. 0 stands for a path that can't be examined.
    ino_t inodeOf (const juce::File& file)
    {
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
    }

    // Looks for leftovers of interrupted or careless saves. juce::TemporaryFile puts "_temp" into
    // the names it makes up, which this pattern catches. It also matches a settings name that
    // contains "temp", so tests using this count must avoid such names. Subfolders are not
    // searched.
    int countTemporaryFiles()
    {
        return settingsFolder().findChildFiles (juce::File::findFiles, false, "*temp*").size();
    }

    // KnownPluginList treats two descriptions as the same plug-in when file and identifiers agree.
    // Deriving uniqueId from the name means a second call with the same arguments yields a
    // description that removeType() matches, so tests needn't keep the first one.
    juce::PluginDescription makePlugin (const juce::String& name, bool instrument, const juce::String& file)
    {
        juce::PluginDescription d;
        d.name = name;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = file;
        d.uniqueId = name.hashCode();
        d.isInstrument = instrument;
        d.manufacturerName = "Tests";
        return d;
    }

    juce::StringArray namesOf (const juce::Array<juce::PluginDescription>& list)
    {
        juce::StringArray names;

        for (auto& d : list)
            names.add (d.name);

        return names;
    }
}

//==============================================================================
TEST (SharedState, OneInstanceSharedUntilTheLastHolderLetsGo)
{
    // Watches the object without keeping it alive; a shared_ptr here would make the expiry check
    // below fail.
    std::weak_ptr<MySharedData> first;

    {
        auto a = MySharedData::getInstance();
        auto b = MySharedData::getInstance();
        ASSERT_NE (a, nullptr);
        EXPECT_EQ (a.get(), b.get());
        first = a;

        a->getSettings ("Probe").setProperty ("answer", 42, nullptr);
        a.reset();

        EXPECT_FALSE (first.expired());                        // b still holds it
        // The temporary pointer from this call is gone at the end of the statement, so b is again
        // the only holder when the block closes.
        EXPECT_EQ (MySharedData::getInstance().get(), b.get());
    }

    EXPECT_TRUE (first.expired());

    // A fresh object reads what the old one wrote on its way out.
    auto fresh = MySharedData::getInstance();
    // Settings are loaded on request: the new object has no "Probe" child until getSettings() asks
    // for it, and only then is the 42 read from disk. Swapping this check with the next one would
    // make it fail.
    EXPECT_FALSE (fresh->allSettings.getChildWithName ("Probe").isValid());
    EXPECT_EQ ((int) fresh->getSettings ("Probe")["answer"], 42);
}

TEST (SharedState, ProcessorsShareOneStateAndALaterOneGetsAFreshCopy)
{
    std::weak_ptr<MySharedData> firstState;

    {
        // Each processor holds the state through its own shared member, so no other pointer is
        // needed here. The state goes away when both probes are destroyed at the end of the block.
        ProbeProcessor one ("One"), two ("Two");
        ASSERT_NE (one.shared, nullptr);
        EXPECT_EQ (one.shared.get(), two.shared.get());
        firstState = one.shared;

        one.shared->getSettings ("Shared Probe").setProperty ("written", "by one", nullptr);
        EXPECT_EQ (two.shared->getSettings ("Shared Probe")["written"].toString(), "by one");
    }

    EXPECT_TRUE (firstState.expired());

    ProbeProcessor three ("Three");
    // The registry belongs to the state object, so the new one lists only this processor. The
    // setting, in contrast, came back through the file the first state wrote.
    EXPECT_EQ (three.shared->getProcessors().size(), 1);
    EXPECT_EQ (three.shared->getSettings ("Shared Probe")["written"].toString(), "by one");
}

// Everything the start-up has to find, the archive and the old installer, must be on disk before
// getInstance() is called, because unpacking and clearing out happen while the object is being
// created.
TEST (SharedState, StartUpLaysOutTheDataRootUnderTheUserFolder)
{
    const auto root = testhelpers::testHome().getChildFile (".config/Application Support/Quillmoor Software");
    ASSERT_EQ (DataRoot::getUserRoot(), root);

    // An archive waiting in the data root is unpacked by the start-up and then removed.
    {
        juce::ZipFile::Builder builder;
        // Dated as an archive's entry can be: zip dates start in 1980.
        builder.addEntry (new juce::MemoryInputStream ("hello", 5, true), 9, "Layouts/welcome.txt",
                          juce::Time (2024, 0, 1, 12, 0));
        root.createDirectory();
        // The stream lives in this inner block so that it is flushed and closed before the
        // start-up opens the archive.
        juce::FileOutputStream out (root.getChildFile ("update.zip"));
        ASSERT_TRUE (out.openedOk());
        builder.writeToStream (out, nullptr);
    }

    DataRoot::getUpdatesFolder().getChildFile ("old-installer.exe").create();

    auto shared = MySharedData::getInstance();

    EXPECT_TRUE (root.isDirectory());
    EXPECT_TRUE (userFile().existsAsFile());
    // The account file is created empty: it marks the place, but holds no tree until an account is
    // saved.
    EXPECT_EQ (userFile().getSize(), 0);
    EXPECT_TRUE (root.getChildFile ("plugins_nonNative.xml").existsAsFile());
    EXPECT_EQ (root.getChildFile ("Layouts/welcome.txt").loadFileAsString(), "hello");
    EXPECT_FALSE (root.getChildFile ("update.zip").exists());
    EXPECT_FALSE (DataRoot::getUpdatesFolder().getChildFile ("old-installer.exe").exists());
}

TEST (SharedState, UnwritableCommonRootDoesNotStopStartUp)
{
    // A plain file where the all-users folders would be: nothing can be created below it, not even by root.
    auto blocker = testhelpers::testHome().getChildFile ("common-blocker");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    DataRoot::setCommonRoot (blocker.getChildFile ("Application Support/Quillmoor Software"));

    {
        // Held in a block of its own so that the object is also released, and writes its settings,
        // while the common root is still unusable. The user's own settings folder must keep
        // working throughout.
        auto shared = MySharedData::getInstance();
        ASSERT_NE (shared, nullptr);
        EXPECT_NE (shared->getLibraryManager(), nullptr);

        shared->getSettings ("Still Works").setProperty ("ok", true, nullptr);
        shared->saveSettings ("Still Works", shared->getSettings ("Still Works"));
        EXPECT_TRUE (MySharedData::getSettingsFile ("Still Works").existsAsFile());
        EXPECT_FALSE (DataRoot::getCommonPresetsFolder().exists());
    }

    EXPECT_TRUE (blocker.existsAsFile());
    // The override is static and isn't undone when the shared object goes, so it is cleared here.
    DataRoot::setCommonRoot ({});
}

//==============================================================================
TEST (SharedState, SettingsTreesAreSharedCreatedOnceAndWrittenAtTheEnd)
{
    {
        auto shared = MySharedData::getInstance();

        auto alpha = shared->getSettings ("Alpha");
        EXPECT_TRUE (alpha.isValid());
        EXPECT_EQ (alpha.getType().toString(), "Alpha");
        EXPECT_EQ (alpha.getNumProperties(), 0);

        alpha.setProperty ("width", 640, nullptr);
        // ValueTree's == compares identity, not content: both handles must point to the same
        // underlying node. That is why the width set through alpha is visible to the next caller
        // who asks for "Alpha".
        EXPECT_EQ (shared->getSettings ("Alpha"), alpha);
        EXPECT_EQ ((int) shared->getSettings ("Alpha")["width"], 640);
        EXPECT_EQ (shared->allSettings.getNumChildren(), 1);

        shared->getSettings ("Asked Once");

        // An empty name has no tree and no file. The count of 0 below shows two things at once:
        // saving under the empty name wrote nothing, and "Alpha" and "Asked Once" are still in
        // memory only, since they are written when the object is released.
        EXPECT_FALSE (shared->getSettings ({}).isValid());
        shared->saveSettings ({}, alpha);
        EXPECT_EQ (settingsFolder().findChildFiles (juce::File::findFiles, false, "*.settings").size(), 0);
    }

    auto alphaFile = settingsFolder().getChildFile ("Alpha.settings");
    ASSERT_TRUE (alphaFile.existsAsFile());
    EXPECT_EQ ((int) readTree (alphaFile)["width"], 640);
    EXPECT_EQ (readTree (alphaFile).getType().toString(), "Alpha");

    // Even a tree nobody stored anything in gets its file.
    EXPECT_TRUE (settingsFolder().getChildFile ("Asked Once.settings").existsAsFile());
    EXPECT_EQ (countTemporaryFiles(), 0);
}

TEST (SharedState, SettingsAreWrittenThroughATemporaryFile)
{
    auto shared = MySharedData::getInstance();
    auto tree = shared->getSettings ("Beta");
    tree.setProperty ("n", 1, nullptr);
    shared->saveSettings ("Beta", tree);

    const auto file = MySharedData::getSettingsFile ("Beta");
    ASSERT_TRUE (file.existsAsFile());
    const auto before = inodeOf (file);

    // Keep a second name on the old file: a rename into place leaves it untouched, writing in place would not.
    const auto oldLink = settingsFolder().getChildFile ("beta-old-link");
    // The hard link also keeps the old inode in use. Without it the file system could free that
    // number on the rename and hand it to a later file, which would make the inode comparison
    // unreliable.
    ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), oldLink.getFullPathName().toRawUTF8()), 0);

    tree.setProperty ("n", 2, nullptr);
    shared->saveSettings ("Beta", tree);

    EXPECT_NE (inodeOf (file), before);
    EXPECT_EQ ((int) readTree (file)["n"], 2);
    EXPECT_EQ ((int) readTree (oldLink)["n"], 1);
    EXPECT_EQ (countTemporaryFiles(), 0);

    // A target that cannot be replaced keeps what it had.
    const auto blocked = MySharedData::getSettingsFile ("Gamma");
    // Creating a file "inside" turns Gamma.settings itself into a non-empty folder, which a rename
    // can't replace. The write must then report false, leave the folder's content alone and clean
    // up its temporary file.
    blocked.getChildFile ("inside").create();
    EXPECT_FALSE (MySharedData::writeTreeToFile (tree, blocked));
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());
    EXPECT_EQ (countTemporaryFiles(), 0);
}

TEST (SharedState, SettingsNamesStayInsideTheSettingsFolder)
{
    // Appended as it stands, this name would climb two folders up and out of the settings folder.
    // The result must still lie below that folder and keep the .settings extension.
    const auto file = MySharedData::getSettingsFile ("../../escape/Evil");
    EXPECT_TRUE (file.isAChildOf (settingsFolder()));
    EXPECT_EQ (file.getFileExtension(), ".settings");
}

TEST (SharedState, GarbageFilesReadAsEmptyTreesAndAreNotOverwritten)
{
    // These files are laid down before any shared object exists, so the start-up hasn't had a
    // chance to make the folder.
    settingsFolder().createDirectory();
    // There is a zero byte inside the text, so the writes below use sizeof: a string length would
    // stop after the first five bytes.
    const char garbage[] = "\x07junk\0\xff\xff\xff\xff\x05 more junk that is no value tree";
    const auto junkFile = settingsFolder().getChildFile ("Junk.settings");
    const auto storedFile = settingsFolder().getChildFile ("Stored.settings");
    ASSERT_TRUE (junkFile.replaceWithData (garbage, sizeof (garbage)));
    ASSERT_TRUE (storedFile.replaceWithData (garbage, sizeof (garbage)));
    ASSERT_TRUE (userFile().replaceWithText ("userData? no, just text"));

    // A readable tree of another type is not this settings tree either.
    {
        juce::ValueTree other ("Somebody Else");
        other.setProperty ("secret", 1, nullptr);
        ASSERT_TRUE (MySharedData::writeTreeToFile (other, settingsFolder().getChildFile ("Mismatch.settings")));
    }

    // Taken before the object is created, so that a write at any point of its life, including its
    // release, shows up as a difference.
    juce::MemoryBlock junkBefore, mismatchBefore;
    junkFile.loadFileAsData (junkBefore);
    settingsFolder().getChildFile ("Mismatch.settings").loadFileAsData (mismatchBefore);

    {
        auto shared = MySharedData::getInstance();

        for (auto name : { "Junk", "Stored", "Mismatch" })
        {
            auto tree = shared->getSettings (name);
            EXPECT_TRUE (tree.isValid()) << name;
            EXPECT_EQ (tree.getType().toString(), name);
            EXPECT_EQ (tree.getNumProperties(), 0) << name;
            EXPECT_EQ (tree.getNumChildren(), 0) << name;
        }

        EXPECT_TRUE (shared->userData.isValid());
        EXPECT_EQ (shared->userData.getType().toString(), "userData");
        EXPECT_EQ (shared->userData.getNumProperties(), 0);

        // Only "Stored" gets a property, and that decides what happens on release: its file is
        // replaced, while the two trees left empty must not overwrite what they couldn't read. An
        // empty tree with no file at all does get one written, so the existing file makes the
        // difference.
        shared->getSettings ("Stored").setProperty ("kept", "yes", nullptr);
    }

    juce::MemoryBlock junkAfter, mismatchAfter;
    junkFile.loadFileAsData (junkAfter);
    settingsFolder().getChildFile ("Mismatch.settings").loadFileAsData (mismatchAfter);
    EXPECT_EQ (junkAfter, junkBefore);
    EXPECT_EQ (mismatchAfter, mismatchBefore);
    EXPECT_EQ (userFile().loadFileAsString(), "userData? no, just text");

    // Once something was stored, the tree is written over the unreadable file.
    EXPECT_EQ (readTree (storedFile)["kept"].toString(), "yes");
}

TEST (SharedState, DeferredSaveWritesTheActiveProcessorsSettings)
{
    ProbeProcessor probe ("Deferred Probe");
    auto shared = probe.shared;
    shared->setActiveProcessor (&probe);
    ASSERT_EQ (shared->getSettingsName(), "Deferred Probe");

    shared->getSettings ("Deferred Probe").setProperty ("x", 3, nullptr);
    // The save runs later on the message thread, for whichever settings name is current then,
    // which is why the probe was made active first. The probe and the local pointer keep the state
    // alive, so the file found below can't come from the write on release.
    shared->triggerAsyncUpdate();

    const auto file = MySharedData::getSettingsFile ("Deferred Probe");
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return file.existsAsFile(); }));
    EXPECT_EQ ((int) readTree (file)["x"], 3);
}

//==============================================================================
TEST (SharedState, MissingUserFileMeansNoAccount)
{
    // The test depends on starting without a user file; one left over from another test would
    // supply an account.
    ASSERT_FALSE (userFile().exists());
    auto shared = MySharedData::getInstance();

    EXPECT_TRUE (userFile().existsAsFile());
    EXPECT_EQ (shared->userData.getType().toString(), "userData");
    // -1 is the id of nobody, and isLoggedIn() is false with it. The address falls back to a
    // placeholder while the name stays empty, so callers can't use a non-empty address as a sign
    // of an account.
    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_EQ (shared->getUserEmail(), MySharedData::placeholderEmail);
    EXPECT_EQ (shared->getUserName(), "");
    EXPECT_EQ (shared->directory, juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
}

TEST (SharedState, AccountIsSavedOnlyOnceSettingsAreReady)
{
    auto workFolder = testhelpers::testHome().getChildFile ("Work");
    workFolder.createDirectory();

    {
        auto shared = MySharedData::getInstance();
        shared->userData.setProperty ("email", "before@ready.example", nullptr);
        EXPECT_EQ (userFile().getSize(), 0);   // a plug-in never writes the account

        // This flag opens the way to disk for the account. The property set before it changed the
        // tree in memory but left the file at 0 bytes; from here on, merging a reply writes the
        // file.
        shared->settingsReady = true;
        shared->directory = workFolder;

        juce::ValueTree reply ("userData");
        reply.setProperty ("email", "someone@example.com", nullptr);
        reply.setProperty ("id", 42, nullptr);
        reply.setProperty ("user_name", "someone", nullptr);
        // Copies the reply's properties over those in userData, so the address set earlier is
        // replaced, and saves at once: the file is read back while the object is still alive. The
        // working folder is saved with it although the reply has none.
        shared->mergeUserData (reply);

        auto saved = readTree (userFile());
        EXPECT_EQ (saved["email"].toString(), "someone@example.com");
        EXPECT_EQ ((int) saved["id"], 42);
        EXPECT_EQ (saved["directory"].toString(), workFolder.getFullPathName());

        shared->setBalance (17);
        EXPECT_EQ ((int) readTree (userFile())["balance"], 17);
    }

    auto shared = MySharedData::getInstance();
    EXPECT_EQ (shared->getUserId(), 42);
    EXPECT_TRUE (shared->isLoggedIn());
    EXPECT_EQ (shared->getUserEmail(), "someone@example.com");
    EXPECT_EQ (shared->getUserName(), "someone");
    EXPECT_EQ (shared->directory, workFolder);

    // A "name" wins over "user_name", which is still set to "someone" from the saved account.
    shared->userData.setProperty ("name", "Some One", nullptr);
    EXPECT_EQ (shared->getUserName(), "Some One");
}

TEST (SharedState, StoredWorkingFolderThatVanishedIsReplacedByTheDesktop)
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    juce::ValueTree stored ("userData");
    // The folder is named but never created, so the stored path is well formed and points nowhere.
    // The object must notice this when it loads the account, and the later save must replace the
    // stale path on disk.
    stored.setProperty ("directory", testhelpers::testHome().getChildFile ("Gone").getFullPathName(), nullptr);
    ASSERT_TRUE (MySharedData::writeTreeToFile (stored, userFile()));

    auto shared = MySharedData::getInstance();
    EXPECT_EQ (shared->directory, desktop);

    shared->settingsReady = true;
    shared->saveUserData();
    EXPECT_EQ (readTree (userFile())["directory"].toString(), desktop.getFullPathName());
}

TEST (SharedState, LogOutEmptiesTheAccount)
{
    for (bool ready : { true, false })
    {
        // The file is written anew in each round, because logging out in the first round leaves
        // only the directory in it.
        juce::ValueTree stored ("userData");
        stored.setProperty ("email", "a@b.example", nullptr);
        stored.setProperty ("id", 7, nullptr);
        stored.appendChild (juce::ValueTree ("Product"), nullptr);
        ASSERT_TRUE (MySharedData::writeTreeToFile (stored, userFile()));

        {
            auto shared = MySharedData::getInstance();
            ASSERT_EQ (shared->getUserId(), 7);
            shared->settingsReady = ready;
            shared->logOut();

            // When ready, logging out saves, and saving puts the working folder back into the
            // emptied tree, hence one property. When not ready nothing is saved and the tree stays
            // completely empty.
            EXPECT_EQ (shared->userData.getNumProperties(), ready ? 1 : 0);
            EXPECT_EQ (shared->userData.getNumChildren(), 0);
            EXPECT_FALSE (shared->isLoggedIn());
        }

        // Read after the block has released the object, so a write on release would be noticed
        // too. In the second round the file must still hold id 7.
        auto onDisk = readTree (userFile());

        if (ready)
        {
            EXPECT_EQ (onDisk.getNumProperties(), 1);
            EXPECT_TRUE (onDisk.hasProperty ("directory"));
            EXPECT_EQ (onDisk.getNumChildren(), 0);
        }
        else
        {
            EXPECT_EQ ((int) onDisk["id"], 7);   // a plug-in only forgets it in memory
        }
    }
}

TEST (SharedState, MergingChildrenTwiceAppendsThemTwice)
{
    auto shared = MySharedData::getInstance();

    // The tree's type is "reply", not "userData": merging takes over properties and children
    // without asking for a particular type.
    juce::ValueTree reply ("reply");
    reply.setProperty ("name", "Ann", nullptr);
    reply.appendChild (juce::ValueTree ("Product").setProperty ("version", "1.0", nullptr), nullptr);

    shared->mergeUserData (reply);
    shared->mergeUserData (reply);

    // Children are appended without looking for an equal one, so two merges of one product give
    // two. They have to be copies, since a ValueTree node can have only one parent and these still
    // belong to the reply.
    EXPECT_EQ (shared->userData.getNumChildren(), 2);
    EXPECT_EQ (shared->userData.getChild (1)["version"].toString(), "1.0");
    EXPECT_NE (shared->userData.getChild (0), reply.getChild (0));   // copies, not the caller's tree
    EXPECT_EQ (shared->getUserName(), "Ann");
}

TEST (SharedState, DeveloperAccountsMatchWholeAddressesFromTheSettingsList)
{
    auto shared = MySharedData::getInstance();
    const auto defaults = MySharedData::getDefaultDeveloperAccounts();
    // Checks the shape of the defaults because the cases below are built from them: the first is a
    // plain ten-letter name without "@", the second an address. Changing either kind would alter
    // what the prefixed and suffixed cases prove.
    ASSERT_EQ (defaults.size(), 2);
    EXPECT_EQ (defaults[0].length(), 10);
    EXPECT_TRUE (defaults[0].containsOnly ("abcdefghijklmnopqrstuvwxyz"));
    EXPECT_TRUE (defaults[1].contains ("@"));

    struct Case { juce::String email; bool developer; };

    const Case withDefaults[] = {
        { defaults[1], true },
        { defaults[1].toUpperCase(), true },
        { defaults[0], true },
        { "x" + defaults[1], false },                          // the old substring test said yes
        { defaults[0] + "@gmail.com", false },
        { "someone@example.com", false },
        { "", false },
    };

    for (const auto& c : withDefaults)
    {
        shared->userData.setProperty ("email", c.email, nullptr);
        EXPECT_EQ (shared->isDeveloperAccount(), c.developer) << c.email;
    }

    shared->userData.removeProperty ("email", nullptr);
    EXPECT_FALSE (shared->isDeveloperAccount());   // the placeholder of no account

    // The program's settings can name other developers, and drop the defaults.
    shared->getSettings (MySharedData::programSettingsName)
        .setProperty (MySharedData::developerAccountsKey, "tester@studio.example\n Helper@Studio.example ", nullptr);

    const Case withList[] = {
        { "tester@studio.example", true },
        { "helper@studio.example", true },
        { defaults[1], false },
    };

    for (const auto& c : withList)
    {
        shared->userData.setProperty ("email", c.email, nullptr);
        EXPECT_EQ (shared->isDeveloperAccount(), c.developer) << c.email;
    }
}

//==============================================================================
TEST (SharedState, RegistryKeepsEachProcessorOnce)
{
    auto shared = MySharedData::getInstance();
    ASSERT_TRUE (shared->getProcessors().isEmpty());

    {
        ProbeProcessor a ("A"), b ("B");
        // Processors register themselves while being constructed, so the list follows the order of
        // construction.
        EXPECT_EQ (shared->getProcessors(), juce::Array<InternalPlugin*> ({ &a, &b }));

        shared->registerProcessor (&a);
        EXPECT_EQ (shared->getProcessors().size(), 2);

        // Taking out a processor that is no longer listed changes nothing, which lets the
        // destructor follow a removal made by hand. Registering again later puts it at the end.
        shared->unregisterProcessor (&b);
        shared->unregisterProcessor (&b);
        EXPECT_EQ (shared->getProcessors(), juce::Array<InternalPlugin*> ({ &a }));

        shared->registerProcessor (nullptr);
        EXPECT_EQ (shared->getProcessors().size(), 1);

        shared->registerProcessor (&b);
        EXPECT_EQ (shared->getProcessors(), juce::Array<InternalPlugin*> ({ &a, &b }));
    }

    EXPECT_TRUE (shared->getProcessors().isEmpty());
}

TEST (SharedState, ActiveProcessorTellsEveryRegisteredProcessorUnderTheRegistryLock)
{
    auto shared = MySharedData::getInstance();
    ProbeProcessor a ("A"), b ("B");
    juce::StringArray order;
    int lockFreeDuringCall = 0;

    auto probe = [&] (ProbeProcessor& p)
    {
        order.add (p.name);

        // Another thread must not get into the registry while the list is being walked.
        auto otherThread = std::async (std::launch::async, [&]
        {
            if (! shared->processorsLock.tryEnter())
                return false;

            shared->processorsLock.exit();
            return true;
        });

        if (otherThread.get())
            ++lockFreeDuringCall;
    };

    a.onListChanged = probe;
    b.onListChanged = probe;

    shared->setActiveProcessor (&b);
    EXPECT_EQ (shared->getActiveProcessor(), &b);
    EXPECT_EQ (order, juce::StringArray ({ "A", "B" }));
    EXPECT_EQ (lockFreeDuringCall, 0);
    EXPECT_EQ (shared->getSettingsName(), "B");

    // Clearing the active processor is announced as well, which brings each count to 2.
    // Constructing b after a added nothing to a's count, so registration alone sends no such call.
    shared->setActiveProcessor (nullptr);
    EXPECT_EQ (shared->getActiveProcessor(), nullptr);
    EXPECT_EQ (a.listChanges, 2);
    EXPECT_EQ (b.listChanges, 2);
    EXPECT_EQ (shared->getSettingsName(), "");   // no active processor, and tests are no application

    {
        // Destroyed while still active. The shared object must drop its pointer then, or
        // getSettingsName() would ask a dead processor for its name.
        ProbeProcessor gone ("Gone");
        shared->setActiveProcessor (&gone);
    }

    EXPECT_EQ (shared->getActiveProcessor(), nullptr);
    EXPECT_EQ (shared->getSettingsName(), "");
}

TEST (SharedState, ActiveModulatorChangesAreAnnounced)
{
    auto shared = MySharedData::getInstance();
    ChangeCounter counter;
    shared->addChangeListener (&counter);

    AutoMod::Ptr first = new AutoMod(), second = new AutoMod();

    struct Step { AutoMod* mod; int expectedMessages; };
    const Step steps[] = {
        { nullptr, 0 },              // already nothing selected
        { first.get(), 1 },
        { first.get(), 1 },          // the same one again: silent
        { second.get(), 2 },
        { nullptr, 3 },
    };

    for (const auto& s : steps)
    {
        shared->setActiveMod (s.mod);
        // Pumped after every step; otherwise pending changes would merge into one message and the
        // totals wouldn't tell which step was silent.
        testhelpers::pumpMessages (20);
        EXPECT_EQ (counter.count, s.expectedMessages);
        EXPECT_EQ (shared->getActiveMod(), s.mod);
    }

    // From here second is the only owner of the modulator, as the step table holds plain pointers.
    // Clearing it destroys the modulator, and the shared object must then report none.
    shared->setActiveMod (second.get());
    second = nullptr;   // the weak reference lets go with the modulator
    EXPECT_EQ (shared->getActiveMod(), nullptr);

    // The counter is destroyed before the shared object's pointer, and the last setActiveMod() may
    // still have a message pending, so it must be taken off the list here.
    shared->removeChangeListener (&counter);
}

TEST (SharedState, ValidationToolGetsNoRegistryLookAndFeelOrCommands)
{
    // Clears a style sheet that an earlier instance may have installed as the default, so the
    // casts below speak only for this one. The name override must also come before getInstance(),
    // because the start-up acts on it.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    MySharedData::setModuleNameOverride ("AUValTool");
    EXPECT_TRUE (MySharedData::isValidationHost());

    {
        auto shared = MySharedData::getInstance();
        EXPECT_EQ (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
        EXPECT_EQ (shared->commandManager.getNumCommands(), 0);
        EXPECT_EQ (shared->deviceSetup.sampleRate, 44100.0);
        EXPECT_EQ (shared->deviceSetup.bufferSize, 512);

        // Only a non-null address is needed, to tell this refusal from the one for nullptr. There
        // is no processor behind it, so registration must turn it away before calling anything on
        // it.
        int dummy = 0;
        shared->registerProcessor (reinterpret_cast<InternalPlugin*> (&dummy));
        EXPECT_TRUE (shared->getProcessors().isEmpty());

        shared->installStyleSheet();
        EXPECT_EQ (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    }

    // The object made under the other name is already gone at this point, so the next
    // getInstance() runs a full start-up and installs both the style sheet and the two commands.
    MySharedData::setModuleNameOverride ({});
    EXPECT_FALSE (MySharedData::isValidationHost());

    auto shared = MySharedData::getInstance();
    EXPECT_NE (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_EQ (shared->commandManager.getNumCommands(), 2);
}

TEST (SharedState, CommandsManageAndDownloadPlugins)
{
    auto shared = MySharedData::getInstance();

    juce::Array<juce::CommandID> ids;
    shared->getAllCommands (ids);
    EXPECT_EQ (ids, juce::Array<juce::CommandID> ({ 204, 208 }));

    struct Case { int id; const char* name; const char* description; };
    const Case cases[] = { { 204, "Manage Plugins", "Manage the plugin list" }, { 208, "Download Plugins", "" } };

    for (const auto& c : cases)
    {
        juce::ApplicationCommandInfo info (c.id);
        shared->getCommandInfo (c.id, info);
        EXPECT_EQ (info.shortName, c.name);
        EXPECT_EQ (info.description, c.description);
        EXPECT_EQ (info.categoryName, "General");
        EXPECT_EQ (info.flags, 0);
    }

    EXPECT_EQ (shared->commandManager.getFirstCommandTarget (204), shared.get());
    EXPECT_EQ (shared->getNextCommandTarget(), nullptr);

    // An id that isn't among the object's commands must be refused with false, so that the command
    // counts as unhandled.
    juce::ApplicationCommandTarget::InvocationInfo other (203);
    EXPECT_FALSE (shared->perform (other));

    // "Download Plugins" opens the products' page of the configured service, nothing outside it.
    testhelpers::BrowserStandIn browser;
    API_Adaptor::setBaseAddress ("http://127.0.0.1:9/api/");
    EXPECT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (208)));
    ASSERT_TRUE (browser.waitForOpened (1));
    EXPECT_EQ (browser.getOpened(), juce::StringArray ("http://127.0.0.1:9/api/products/"));
    API_Adaptor::setBaseAddress ({});
}

//==============================================================================
TEST (SharedState, SampleRateAndSamplesPerBarFollowTheTimingModel)
{
    auto shared = MySharedData::getInstance();
    EXPECT_EQ (shared->getSampleRate(), 44100.0f);   // the device set-up until a device reports

    // A bar is 60 / bpm * numerator * rate samples, cut down to a whole number. At 240 bpm with 7
    // beats and 96000 Hz, that is 0.25 * 7 * 96000 = 168000. The numerator is held between 2 and
    // 20, a processing rate of 0 gives way to the device's rate, and without a time signature or
    // any rate the result is 44100.
    struct Case { double bpm; int numerator; float processingRate; double deviceRate; bool timeSig; int expected; };

    const Case cases[] = {
        { 120.0, 4,  48000.0f, 44100.0, true,  96000 },
        { 120.0, 1,  48000.0f, 44100.0, true,  48000 },     // a numerator of 1 counts as 2
        { 120.0, 32, 48000.0f, 44100.0, true,  480000 },    // above 20 counts as 20
        { 60.0,  3,  0.0f,     44100.0, true,  132300 },    // no processing rate: the device's
        { 240.0, 7,  96000.0f, 44100.0, true,  168000 },
        { 123.0, 4,  44100.0f, 44100.0, true,  86048 },     // 60/123*4*44100 = 86048.78, truncated
        { 120.0, 4,  48000.0f, 44100.0, false, 44100 },     // no time signature
        { 60.0,  4,  0.0f,     0.0,     true,  44100 },     // no rate at all
        { 0.0,   4,  48000.0f, 44100.0, true,  96000 },     // a tempo of 0 counts as 120
    };

    for (const auto& c : cases)
    {
        shared->playHead.changePosition ([&c] (juce::AudioPlayHead::PositionInfo& p)
        {
            p.setBpm (c.bpm);
            p.setTimeSignature (c.timeSig ? juce::Optional<juce::AudioPlayHead::TimeSignature> (juce::AudioPlayHead::TimeSignature { c.numerator, 4 })
                                          : juce::Optional<juce::AudioPlayHead::TimeSignature>());
        });
        shared->processingSampleRate = c.processingRate;
        shared->deviceSetup.sampleRate = c.deviceRate;

        EXPECT_EQ (shared->getSamplesPerBar(), c.expected) << c.bpm << " bpm, " << c.numerator << ", " << c.processingRate;
        // The 44100 fallback belongs to getSamplesPerBar() alone: in the row without any rate,
        // getSampleRate() returns 0, so callers dividing by it must be ready for that.
        EXPECT_EQ (shared->getSampleRate(), c.processingRate > 0.0f ? c.processingRate : (float) c.deviceRate);
    }

    shared->playHead.changePosition ([] (juce::AudioPlayHead::PositionInfo& p)
    {
        // Leaves the tempo absent, which is a different state from the tempo of 0 in the table;
        // both must end up as 120.
        p.setBpm ({});
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    });
    shared->processingSampleRate = 48000.0f;
    EXPECT_EQ (shared->getSamplesPerBar(), 96000);   // a missing tempo counts as 120

    shared->setProcessingDetails (88200.0f, 1024);
    EXPECT_EQ (shared->getSampleRate(), 88200.0f);
    EXPECT_EQ (shared->deviceSetup.bufferSize, 1024);
}

TEST (SharedState, FreshStateStartsWithItsDefaults)
{
    auto shared = MySharedData::getInstance();

    EXPECT_FALSE (shared->showDebug);
    EXPECT_TRUE (shared->libraryReady);
    EXPECT_FALSE (shared->linkMode);
    EXPECT_EQ (shared->linkColour, juce::Colour (0xff0000ff));
    EXPECT_FALSE (shared->editorShowing);
    EXPECT_FALSE (shared->noGraphPainting);
    EXPECT_FALSE (shared->noAudioProcessing);
    EXPECT_FALSE (shared->settingsReady);
    // 0 means that no processing rate has been reported yet, so getSampleRate() falls back to the
    // device set-up's 44100.
    EXPECT_EQ (shared->processingSampleRate, 0.0f);
    EXPECT_EQ (shared->deviceSetup.sampleRate, 44100.0);
    EXPECT_EQ (shared->deviceSetup.bufferSize, 512);
    EXPECT_EQ (shared->getActiveProcessor(), nullptr);
    EXPECT_EQ (shared->getActiveMod(), nullptr);
    EXPECT_EQ (shared->lastTouchedParam.get(), nullptr);
    EXPECT_EQ (shared->allSettings.getType().toString(), "ALLSettings");
    EXPECT_NE (shared->getLibraryManager(), nullptr);
    EXPECT_EQ (*shared->playHead.getPosition()->getBpm(), 120.0);
    EXPECT_EQ (shared->playHead.getTimeSigNumerator(), 4);

    ASSERT_EQ (shared->formatManager.getNumFormats(), 2);
    EXPECT_EQ (shared->formatManager.getFormat (0)->getName(), "VST3");
    EXPECT_EQ (shared->formatManager.getFormat (1)->getName(), "VST");
}

TEST (SharedState, RecentMidiRingStartsWithPlaceholdersAndWraps)
{
    auto shared = MySharedData::getInstance();
    ASSERT_EQ (shared->recentMidi.size(), 20);

    for (auto& m : shared->recentMidi)
    {
        EXPECT_TRUE (m.isNoteOn());
        EXPECT_EQ (m.getChannel(), 1);
        EXPECT_EQ (m.getNoteNumber(), 1);
        EXPECT_EQ (m.getVelocity(), 127);
    }

    EXPECT_EQ (shared->recentMidiWrite, 0);

    // Twenty slots take 23 messages, so the last three wrap round: values 20 to 22 land in slots 0
    // to 2, the write position ends at 3, and slot 3 keeps value 3 as the oldest one left. The
    // ring is read only after collectRecentMidi() has run.
    for (int i = 0; i < 23; ++i)
        shared->pushRecentMidi (juce::MidiMessage::controllerEvent (2, 7, i));

    shared->collectRecentMidi();
    EXPECT_EQ (shared->recentMidi.size(), 20);
    EXPECT_EQ (shared->recentMidiWrite, 3);
    EXPECT_EQ (shared->recentMidi[0].getControllerValue(), 20);
    EXPECT_EQ (shared->recentMidi[2].getControllerValue(), 22);
    EXPECT_EQ (shared->recentMidi[3].getControllerValue(), 3);   // the oldest

    // A write position of -1 stops recording: the note is dropped, the position stays at -1 and
    // slot 0 still holds the controller value 20.
    shared->recentMidiWrite = -1;
    shared->pushRecentMidi (juce::MidiMessage::noteOn (1, 60, 0.5f));
    shared->collectRecentMidi();
    EXPECT_EQ (shared->recentMidiWrite, -1);
    EXPECT_EQ (shared->recentMidi[0].getControllerValue(), 20);
}

TEST (SharedState, TextureImagesAreDrawnAtStart)
{
    auto shared = MySharedData::getInstance();

    struct Case { juce::Image* image; juce::Image::PixelFormat format; int size; };
    const Case cases[] = {
        { &shared->edgeMask,    juce::Image::SingleChannel, 128 },
        { &shared->colourNoise, juce::Image::ARGB,          128 },
        { &shared->greyNoise,   juce::Image::SingleChannel, 256 },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.image->isValid());
        EXPECT_EQ (c.image->getFormat(), c.format);
        EXPECT_EQ (c.image->getWidth(), c.size);
        EXPECT_EQ (c.image->getHeight(), c.size);
    }

    // Opaque in the middle, fading to nothing at the corners.
    EXPECT_EQ (shared->edgeMask.getPixelAt (64, 64).getAlpha(), 255);
    EXPECT_LT (shared->edgeMask.getPixelAt (0, 0).getAlpha(), 8);
    // Compares two points on the middle row, so the fade must run along the sides too and not only
    // into the corners.
    EXPECT_LT (shared->edgeMask.getPixelAt (1, 64).getAlpha(), shared->edgeMask.getPixelAt (20, 64).getAlpha());

    std::set<juce::uint32> colours;
    std::set<juce::uint8> greys;

    for (int y = 0; y < 128; ++y)
    {
        for (int x = 0; x < 128; ++x)
        {
            auto c = shared->colourNoise.getPixelAt (x, y);
            // An assertion rather than an expectation, so a wrong image ends the test at once and
            // doesn't report up to 16384 pixels.
            ASSERT_EQ (c.getAlpha(), 255);
            colours.insert (c.getARGB());
        }
    }

    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            greys.insert (shared->greyNoise.getPixelAt (x, y).getAlpha());

    // The colour image has 128 * 128 = 16384 pixels, so over 10000 distinct values rules out a
    // flat or coarsely repeating pattern. Grey has just 256 possible values, and more than 200 of
    // them must occur.
    EXPECT_GT (colours.size(), 10000u);
    EXPECT_GT (greys.size(), 200u);
}

//==============================================================================
TEST (SharedState, PluginListFileFollowsEveryChange)
{
    const auto listFile = DataRoot::getPluginListFile();

    {
        auto shared = MySharedData::getInstance();
        ASSERT_TRUE (listFile.existsAsFile());

        shared->knownPlugins.addType (makePlugin ("Echo", false, "/plugins/echo.vst3"));
        shared->knownPlugins.addType (makePlugin ("Synth", true, "/plugins/synth.vst3"));
        // The list announces changes through the message thread, so the file lags behind addType()
        // and has to be waited for. "Synth" was added last; once it is in the file, "Echo" is too.
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return listFile.loadFileAsString().contains ("Synth"); }));

        shared->knownPlugins.removeType (makePlugin ("Synth", true, "/plugins/synth.vst3"));
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! listFile.loadFileAsString().contains ("Synth"); }));
        EXPECT_TRUE (listFile.loadFileAsString().contains ("Echo"));
    }

    {
        auto shared = MySharedData::getInstance();
        ASSERT_EQ (shared->knownPlugins.getNumTypes(), 1);
        EXPECT_EQ (shared->knownPlugins.getTypes()[0].name, "Echo");

        shared->clearPluginList();
        EXPECT_EQ (shared->knownPlugins.getNumTypes(), 0);
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! listFile.loadFileAsString().contains ("Echo"); }));

        // Parsing proves more than the missing name does: the cleared list must still be a
        // well-formed document, with a root and no entries.
        auto xml = juce::parseXML (listFile);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getNumChildElements(), 0);
    }

    // Written while no shared object is alive, so the next line really loads it. A file that can't
    // be parsed gives an empty list, and the start-up goes on.
    listFile.replaceWithText ("<<< not xml");
    auto shared = MySharedData::getInstance();
    EXPECT_EQ (shared->knownPlugins.getNumTypes(), 0);
}

TEST (SharedState, EffectAndInstrumentListsComeBackReversed)
{
    auto shared = MySharedData::getInstance();

    // The known-plug-in list puts each new type in front, so adding in reverse gives A, Piano, B, Organ, C.
    for (auto [name, instrument] : { std::pair<const char*, bool> { "C", false }, { "Organ", true }, { "B", false },
                                     { "Piano", true }, { "A", false } })
        shared->knownPlugins.addType (makePlugin (name, instrument, juce::String ("/plugins/") + name + ".vst3"));

    ASSERT_EQ (namesOf (shared->knownPlugins.getTypes()), juce::StringArray ({ "A", "Piano", "B", "Organ", "C" }));

    // Filtering keeps the list's order, A, B, C for the effects, and the result is then turned
    // round. The sum below shows that each plug-in lands in exactly one of the two lists.
    EXPECT_EQ (namesOf (shared->getEffectPlugins()), juce::StringArray ({ "C", "B", "A" }));
    EXPECT_EQ (namesOf (shared->getInstrumentPlugins()), juce::StringArray ({ "Organ", "Piano" }));
    EXPECT_EQ (shared->getEffectPlugins().size() + shared->getInstrumentPlugins().size(),
               shared->knownPlugins.getNumTypes());
}

//==============================================================================
TEST (SharedState, DeviceChangesAreStoredAndWrittenOnceReady)
{
    ProbeProcessor probe ("Device Probe");
    auto shared = probe.shared;
    shared->setActiveProcessor (&probe);
    const auto settingsFile = MySharedData::getSettingsFile ("Device Probe");

    auto* dm = shared->getDeviceManager();
    ASSERT_NE (dm, nullptr);
    EXPECT_EQ (shared->getDeviceManager(), dm);
    // AudioDeviceManager creates the platform's own device types only while it has none, so the
    // fake one is added before the first initialise() to keep real hardware out of the test.
    dm->addAudioDeviceType (std::make_unique<testhelpers::FakeDeviceType>());

    // No device yet: a change message reports rate 0 and changes nothing.
    dm->sendChangeMessage();
    testhelpers::pumpMessages (50);
    EXPECT_EQ (shared->deviceSetup.sampleRate, 44100.0);
    EXPECT_FALSE (shared->getSettings ("Device Probe").hasProperty ("audioDevice"));

    // A device opened before initAudioDevice: its state is kept in the tree, not yet on disk.
    auto* player = shared->getAudioPlayer();
    ASSERT_NE (player, nullptr);
    EXPECT_EQ (shared->getAudioPlayer(), player);

    ASSERT_EQ (dm->initialise (2, 2, nullptr, true), "");
    auto setup = dm->getAudioDeviceSetup();
    ASSERT_EQ (setup.bufferSize, 256);
    // The size has to differ from the current 256: with a device open, the manager ignores a
    // set-up equal to the one in use. Its state XML exists only after a set-up was marked as
    // chosen, which the true below does.
    setup.bufferSize = 512;
    ASSERT_EQ (dm->setAudioDeviceSetup (setup, true), "");   // chosen by the user, so it has a state

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return shared->getSettings ("Device Probe").hasProperty ("audioDevice"); }));
    EXPECT_EQ (shared->deviceSetup.sampleRate, 48000.0);
    EXPECT_EQ (shared->deviceSetup.bufferSize, 512);
    EXPECT_FALSE (settingsFile.exists());

    // With a saved state the device opens from it; from then on changes go to disk.
    dm->closeAudioDevice();
    // Returns true because the tree holds a saved state to open from. It also sets settingsReady,
    // the flag whose absence kept the earlier change off the disk.
    EXPECT_TRUE (shared->initAudioDevice (2, 2));
    EXPECT_TRUE (shared->settingsReady);
    EXPECT_NE (dm->getCurrentAudioDevice(), nullptr);

    dm->sendChangeMessage();
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return settingsFile.existsAsFile(); }));
    EXPECT_TRUE (readTree (settingsFile)["audioDevice"].toString().contains ("DEVICESETUP"));
}

TEST (SharedState, PreviewsPlayAtTheRateTheMasterMixesThemAt)
{
    ProbeProcessor probe ("Preview Probe");
    auto shared = probe.shared;
    auto* dm = shared->getDeviceManager();
    dm->addAudioDeviceType (std::make_unique<testhelpers::FakeDeviceType>());
    auto* player = shared->getAudioPlayer();

    // A tenth of a second at 48 kHz; the preview is resampled to the rate the player runs at.
    const auto clip = playertest::writeConstantClip (4800, 0.5f);
    // Loads the clip afresh on every call, so the count reflects the rate the player has at that
    // moment: 0.1 s is 4800 samples at 48000 Hz and 9600 at 96000 Hz.
    auto previewLength = [&]
    {
        player->stop();
        player->stop();
        player->playFile (clip.getFullPathName());
        return player->getNumPreviewSamples();
    };

    // No master yet: the device's rate.
    ASSERT_EQ (dm->initialise (2, 2, nullptr, true), "");
    // The device's rate reaches the shared set-up through a change message, so measuring straight
    // after initialise() could still see the old 44100.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return shared->deviceSetup.sampleRate == 48000.0; }));
    EXPECT_EQ (previewLength(), 4800);

    // The master mixes previews into its oversampled road, at twice the device rate; a device
    // change announced afterwards must not take the player back to the device rate.
    probe.setAsMasterProcessor (true);
    probe.prepareToPlay (48000.0, 256);
    ASSERT_EQ (probe.getProcessingRate(), 96000.0);
    EXPECT_EQ (previewLength(), 9600);

    dm->sendChangeMessage();
    // Nothing is expected to change here, so there is no condition to wait for; the messages
    // simply get time to arrive before the length is measured again.
    testhelpers::pumpMessages (100);
    EXPECT_EQ (previewLength(), 9600);

    probe.releaseResources();
    dm->closeAudioDevice();
    clip.deleteFile();
}

TEST (SharedState, InitAudioDeviceWithoutSettingsNameFallsBackToTheDefault)
{
    auto shared = MySharedData::getInstance();
    ASSERT_EQ (shared->getSettingsName(), "");

    auto* dm = shared->getDeviceManager();
    dm->addAudioDeviceType (std::make_unique<testhelpers::FakeDeviceType>());

    // False means that no saved state was used, not that opening failed: the default device is
    // running and settingsReady is set. Without an active processor there is no settings name
    // under which a state could be found.
    EXPECT_FALSE (shared->initAudioDevice (2, 2));
    EXPECT_TRUE (shared->settingsReady);
    ASSERT_NE (dm->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (dm->getCurrentAudioDevice()->getName(), "Fake Device");
    // Checked without pumping, so initAudioDevice() has to bring the shared set-up up to date
    // itself and not leave it to the change message.
    EXPECT_EQ (shared->deviceSetup.sampleRate, 48000.0);
    EXPECT_EQ (shared->getSampleRate(), 48000.0f);
}
