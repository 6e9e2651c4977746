// Processor settings files: written when the master goes, read back by the next master, never
// deleted or rewritten while they are read; and the account file, which keeps no password.

#include <gtest/gtest.h>

#include "ParamTestProcessor.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "content/LibraryManager.h"
#include "engine/GrooveLatheProc.h"

namespace
{
    // Bytes that fail the check give an invalid tree, on which hasType() and getChildWithName()
    // simply fail, so a bad file shows up as a failed expectation in the calling test.
    juce::ValueTree readSettingsFile (const juce::String& name)
    {
        juce::MemoryBlock data;
        MySharedData::getSettingsFile (name).loadFileAsData (data);

        // This has to come before readFromData(), which takes its lengths and counts from the
        // bytes themselves.
        if (! LibraryManager::isWellFormedTreeData (data.getData(), data.getSize()))
            return {};

        return juce::ValueTree::readFromData (data.getData(), data.getSize());
    }

    // The caller decides when the settings are written: they go to disk when the returned pointer
    // is destroyed. That is why the tests keep it in an inner block and read the file after the
    // closing brace.
    std::unique_ptr<ParamTestProcessor> makeLoadedMaster (const juce::String& name)
    {
        auto p = std::make_unique<ParamTestProcessor> (name);
        p->setAsMasterProcessor (true);
        waitForLoad (*p);
        return p;
    }

    // Gives the first parameter whose name matches exactly, or nullptr. The 100 is the longest
    // name getName() may return, so longer names would be cut before the comparison.
    MidiParam* findParam (InternalPlugin& p, const juce::String& name)
    {
        for (int i = 0; i < p.getNumParams(); ++i)
            if (p.getParam (i)->getName (100) == name)
                return p.getParam (i);

        return nullptr;
    }
}

TEST (SettingsFile, TheMasterWritesItsSettingsWhenDestroyedAndTheNextOneReadsThem)
{
    {
        // One parameter of each save mode is changed, next to a favourite and a flag, so the
        // second master can show which of them travel through the file.
        auto p = makeLoadedMaster ("Settings Writer");
        p->setFavourite (3, "Groovy");
        p->armToRec = true;
        p->live->setValueInUnits (1.0f);
        p->thru->setValueInUnits (-20.0f);
        p->hidden->setValueInUnits (0.875f);
        p->cutoff->setValueInUnits (3000.0f);
    }

    // Through a temporary file beside the target: nothing but settings and the account file remain.
    for (const auto& entry : juce::RangedDirectoryIterator (DataRoot::getSettingsFolder(), false, "*", juce::File::findFilesAndDirectories))
        EXPECT_TRUE (entry.getFile().hasFileExtension ("settings") || entry.getFile().getFileName() == "user")
            << entry.getFile().getFullPathName();

    auto stored = readSettingsFile ("Settings Writer");
    // Stops the test here if the root is wrong, since the property checks below would mean nothing
    // on another tree.
    ASSERT_TRUE (stored.hasType ("Settings Writer")) << stored.toXmlString();
    EXPECT_EQ (stored.getProperty ("pluginName").toString(), "Settings Writer");
    EXPECT_TRUE ((bool) stored.getProperty ("armToRec"));
    EXPECT_TRUE (stored.getChildWithName ("Live").isValid());

    // Only slot 3 was set, yet all ten keys must be there: an unused slot is stored too, not left
    // out.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE (stored.hasProperty ("favorite" + juce::String (i))) << i;

    // The key in the file is spelt "favorite" with the slot number straight after it, while the
    // member is favourites. Changing the key would orphan the values in existing files.
    EXPECT_EQ (stored.getProperty ("favorite3").toString(), "Groovy");

    // The same name leads to the same file, and the first master is already gone, so these values
    // can only have come through what it wrote.
    auto p = makeLoadedMaster ("Settings Writer");
    EXPECT_FLOAT_EQ (p->thru->getCurrentValue(), -20.0f);      // save mode 1
    EXPECT_FLOAT_EQ (p->hidden->getCurrentValue(), 0.875f);    // save mode 2
    EXPECT_FLOAT_EQ (p->cutoff->getCurrentValue(), 1000.0f);   // save mode 0: sessions only
    EXPECT_EQ (p->live->getCurrentValue(), 1.0f);
    EXPECT_TRUE (p->armToRec);
    EXPECT_EQ (p->favourites[3], "Groovy");
    EXPECT_TRUE (p->getSettingsTree().hasType ("Settings Writer"));
}

TEST (SettingsFile, TheProductsEngineSettingsComeBackFromTheSettingsFile)
{
    const std::pair<const char*, float> values[] = {
        { "Thruput", -10.0f }, { "Beats", -20.0f }, { "Crossfade", 40.0f },
        { "Mag Threshold", -20.0f }, { "Var Threshold", -30.0f },
    };

    {
        // createPluginFilter() hands over a raw pointer, which the unique_ptr owns from here on.
        // The cast to a reference throws if the product is of another type, so no null check is
        // needed.
        std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
        auto& p = dynamic_cast<GrooveLatheProc&> (*created);
        waitForLoad (p);

        for (const auto& v : values)
        {
            auto* param = findParam (p, v.first);
            // Leaves the test before a missing parameter is dereferenced. The last loop looks up
            // the same names without a check and relies on this one.
            ASSERT_NE (param, nullptr) << v.first;
            EXPECT_EQ (param->saveMode, 1) << v.first;
            param->setValueInUnits (v.second);
        }
    }

    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto& p = dynamic_cast<GrooveLatheProc&> (*created);
    // isLoading() is also false for a processor that never started a load, so the wait asks for a
    // stored property as well.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getSettingsTree().hasProperty ("pluginName") && ! p.isLoading(); }));

    for (const auto& v : values)
        EXPECT_NEAR (findParam (p, v.first)->getCurrentValue(), v.second, 0.01f) << v.first;
}

TEST (SettingsFile, DamagedOrMisplacedSettingsAreLeftAloneWhileLoading)
{
    // A file that begins like a settings tree and then asks for a huge array.
    auto garbage = MySharedData::getSettingsFile ("Garbage Test");
    ASSERT_TRUE (garbage.getParentDirectory().createDirectory());
    juce::MemoryOutputStream bytes;
    // The bytes follow the order of a stored tree: type name, number of properties (1), property
    // name, then the size of its value. That size is 0x7ffffff0, about 2 GB, while only 64 bytes
    // follow.
    bytes.writeString ("Garbage Test");
    bytes.writeCompressedInt (1);
    bytes.writeString ("favorite0");
    bytes.writeCompressedInt (0x7ffffff0);
    // A fixed pattern, the same on every run; the products wrap to a byte, so i = 7 gives 259,
    // stored as 3.
    for (int i = 0; i < 64; ++i)
        bytes.writeByte ((char) (i * 37));
    ASSERT_TRUE (garbage.replaceWithData (bytes.getData(), bytes.getDataSize()));

    // A folder where a settings file would go, with something of the user's inside.
    auto folder = MySharedData::getSettingsFile ("Folder Test");
    // Makes a directory at the very path where the settings file would be, so both reading and
    // writing meet a folder.
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("keep.txt").replaceWithText ("mine"));

    {
        auto p = makeLoadedMaster ("Garbage Test");
        EXPECT_FLOAT_EQ (p->thru->getCurrentValue(), 0.0f);
        EXPECT_EQ (p->favourites[0], "");

        // The comparison must happen while p is alive, because its destruction replaces these
        // bytes with real settings.
        juce::MemoryBlock now;
        garbage.loadFileAsData (now);
        EXPECT_TRUE (now == bytes.getMemoryBlock()) << "loading rewrote the file";

        auto q = makeLoadedMaster ("Folder Test");
        // Gives q a changed value to save, so its end at the closing brace tries the write that
        // the folder must survive.
        q->thru->setValueInUnits (-5.0f);
    }

    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.getChildFile ("keep.txt").loadFileAsString(), "mine");

    // The master wrote what it had over the damaged file when it went.
    EXPECT_TRUE (readSettingsFile ("Garbage Test").hasType ("Garbage Test"));
}

TEST (SettingsFile, SettingsLoadOnlyForAMasterThatHasNone)
{
    // Never made master, so the explicit load request must start nothing and leave the tree
    // without properties.
    ParamTestProcessor internal ("Internal Settings");
    internal.loadSettingsAsync();
    testhelpers::pumpMessages (30);
    EXPECT_FALSE (internal.isLoading());
    EXPECT_EQ (internal.getSettingsTree().getNumProperties(), 0);

    auto master = makeLoadedMaster ("Master Settings");
    // A copied ValueTree refers to the same data, so the change below reaches the master's own
    // tree. If the second request applied settings again, favourites[1] would turn from empty to
    // "changed".
    auto settings = master->getSettingsTree();
    ASSERT_TRUE (settings.hasProperty ("pluginName"));
    settings.setProperty ("favorite1", "changed", nullptr);

    // Already loaded: nothing is read again.
    master->loadSettingsAsync();
    testhelpers::pumpMessages (30);
    EXPECT_FALSE (master->isLoading());
    EXPECT_EQ (master->favourites[1], "");
}

TEST (SettingsFile, TheAccountFileNeverHoldsAPassword)
{
    // One left in the file by an older version is dropped when it is read.
    auto userFile = MySharedData::getUserFile();
    ASSERT_TRUE (userFile.getParentDirectory().createDirectory());
    {
        // The file has to be in place before the shared data is fetched, as that object is
        // expected to come up with this email.
        juce::ValueTree old ("userData");
        old.setProperty ("email", "someone@example.com", nullptr);
        old.setProperty ("password", "hunter2", nullptr);
        ASSERT_TRUE (MySharedData::writeTreeToFile (old, userFile));
    }

    auto shared = MySharedData::getInstance();
    EXPECT_FALSE (shared->getUserData().hasProperty ("password"));
    EXPECT_EQ (shared->getUserEmail(), "someone@example.com");

    shared->settingsReady = true;

    juce::ValueTree reply ("userData");
    // The three spellings (a capital letter, a longer name around the word, a nested child) would
    // each slip past an exact match on the root. The id and city beside them must survive, so
    // whole trees may not be dropped either.
    reply.setProperty ("id", 7, nullptr);
    reply.setProperty ("Password", "s3cret", nullptr);
    reply.setProperty ("user_password_hint", "s3cret", nullptr);
    juce::ValueTree profile ("profile");
    profile.setProperty ("password", "s3cret", nullptr);
    profile.setProperty ("city", "Lyon", nullptr);
    reply.appendChild (profile, nullptr);
    shared->mergeUserData (reply);

    EXPECT_EQ (shared->getUserId(), 7);
    EXPECT_FALSE (shared->getUserData().hasProperty ("Password"));
    EXPECT_FALSE (shared->getUserData().hasProperty ("user_password_hint"));
    EXPECT_EQ (shared->getUserData().getChildWithName ("profile").getProperty ("city").toString(), "Lyon");
    EXPECT_FALSE (shared->getUserData().getChildWithName ("profile").hasProperty ("password"));

    // Even one set on the tree directly does not reach the file.
    shared->getUserData().setProperty ("password", "typed", nullptr);
    shared->saveUserData();

    juce::MemoryBlock written;
    ASSERT_TRUE (userFile.loadFileAsData (written));
    // An empty file would pass the search below without proving anything.
    EXPECT_GT (written.getSize(), 0u);

    for (auto* secret : { "hunter2", "s3cret", "typed" })
    {
        const juce::String needle (secret);
        bool found = false;

        // Searches the raw bytes, so a value is found under whatever key it was stored. Adding on
        // the left avoids an unsigned underflow when the file is shorter than the needle; with 10
        // bytes and a needle of 7, the last start is 3.
        for (size_t i = 0; i + (size_t) needle.length() <= written.getSize(); ++i)
            found = found || std::memcmp ((const char*) written.getData() + i, needle.toRawUTF8(), (size_t) needle.length()) == 0;

        EXPECT_FALSE (found) << secret;
    }

    // Others can reach the same shared object, so the value set by hand is taken out again.
    shared->getUserData().removeProperty ("password", nullptr);
}

TEST (SettingsFile, TheLoadThreadReadsTheFileAndTheMessageThreadTakesTheTreeOver)
{
    // The settings trees are the message thread's: the editors keep their keys in them.
    struct Watched : public ParamTestProcessor
    {
        using ParamTestProcessor::ParamTestProcessor;

        // Does not call the base version, so the favourite, flag and level checked below must be
        // restored outside this hook. The thread is noted here because it can't be told
        // afterwards.
        void settingsLoaded (juce::ValueTree) override
        {
            appliedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            ++applied;
        }

        bool appliedOnMessageThread = false;
        int applied = 0;
    };

    {
        auto first = makeLoadedMaster ("Handed Over");
        first->setFavourite (0, "Kick");
        first->armToRec = true;
        first->thru->setValueInUnits (-30.0f);
    }

    // Built directly, since makeLoadedMaster() would wait for the load to end and leave no moment
    // to write a key during it.
    Watched p ("Handed Over");
    p.setAsMasterProcessor (true);

    // An editor writes its keys while the load is under way.
    auto shared = MySharedData::getInstance();
    shared->getSettings ("Handed Over").setProperty ("UISeedColor", 1234, nullptr);

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.applied > 0 && ! p.isLoading(); }));

    EXPECT_TRUE (p.appliedOnMessageThread);
    // Equality of ValueTrees means the same underlying object, not equal contents: the processor
    // must share this tree. The 1234 below then shows that the load added to it without wiping it.
    EXPECT_EQ (p.getSettingsTree(), shared->getSettings ("Handed Over"));
    EXPECT_EQ ((int) p.getSettingsTree()["UISeedColor"], 1234);
    EXPECT_EQ (p.favourites[0], "Kick");
    EXPECT_TRUE (p.armToRec);
    EXPECT_FLOAT_EQ (p.thru->getCurrentValue(), -30.0f);
}

TEST (SettingsFile, LoadingTheSettingsKeepsTheShapeOfListedParameters)
{
    {
        auto first = makeLoadedMaster ("Shape Keeper");
        first->live->setValueInUnits (1.0f);        // the "Enabled" switch becomes momentary
        first->thru->setValueInUnits (-30.0f);
    }

    // A settings file that would also stretch and rename a listed parameter.
    auto stored = readSettingsFile ("Shape Keeper");
    // The node wanted sits inside a parent of the same name. A missing parent gives an invalid
    // child, so one check covers both levels.
    auto thru = stored.getChildWithName ("ThruLevel").getChildWithName ("ThruLevel");
    ASSERT_TRUE (thru.isValid()) << stored.toXmlString();
    thru.setProperty ("UnQ_Prop_MaxRange_min", -100.0, nullptr);
    thru.setProperty ("UnQ_Prop_MaxRange_max", 100.0, nullptr);
    thru.setProperty ("units", "Hz", nullptr);
    ASSERT_TRUE (MySharedData::writeTreeToFile (stored, MySharedData::getSettingsFile ("Shape Keeper")));

    ParamTestProcessor p ("Shape Keeper");
    auto* enabled = p.intPlugEnabled.get();
    // The shape is noted before the processor becomes master, while no settings can have touched
    // it.
    const bool wasBoolean = enabled->isBoolean();
    const int enabledSteps = enabled->getNumSteps();
    const auto thruRange = p.thru->getNormalisableRange();

    p.setAsMasterProcessor (true);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getSettingsTree().hasProperty ("pluginName") && ! p.isLoading(); }));

    // The stored mode does arrive, which proves the file was applied; only the shape around it
    // must stay as built.
    EXPECT_EQ (enabled->buttonMode, 2);
    EXPECT_EQ (enabled->isBoolean(), wasBoolean);
    EXPECT_EQ (enabled->getNumSteps(), enabledSteps);
    EXPECT_FLOAT_EQ (p.thru->getNormalisableRange().start, thruRange.start);
    EXPECT_FLOAT_EQ (p.thru->getNormalisableRange().end, thruRange.end);
    EXPECT_EQ (p.thru->getUnits(), "");
    EXPECT_FLOAT_EQ (p.thru->getCurrentValue(), -30.0f);
}

TEST (SettingsFile, AProjectRestoredWhileTheSettingsLoadKeepsBoth)
{
    // The settings hold the user's values, a project the host restores holds its own: both come
    // in, however the settings load and the restore interleave.
    enum class Order { restoreBeforeTheSettingsLoad, restoreWhileTheSettingsAreHandedOver };

    for (auto order : { Order::restoreBeforeTheSettingsLoad, Order::restoreWhileTheSettingsAreHandedOver })
    {
        SCOPED_TRACE ((int) order);
        // Each order gets a file of its own, ending in 0 or 1, so the second round can't live off
        // the first one's settings.
        const juce::String name ("Project Keeper " + juce::String ((int) order));

        juce::MemoryBlock project;
        {
            auto saving = makeLoadedMaster (name);
            saving->cutoff->setValueInUnits (3000.0f);  // save mode 0: the project's
            saving->thru->setValueInUnits (-30.0f);     // save mode 1: the settings'
            // Taken while the master is alive; its settings file follows only at the closing
            // brace.
            saving->getStateInformation (project);
        }

        ParamTestProcessor p (name);
        p.setAsMasterProcessor (true);

        if (order == Order::restoreWhileTheSettingsAreHandedOver)
        {
            // The file is read on the load thread; the message thread has not taken it over yet.
            p.loadSettingsAsync();
            // Sleeping blocks the message thread without running its queue, so the load thread can
            // finish reading while the handover stays pending. Pumping messages here would let it
            // through and lose the case.
            juce::Thread::sleep (300);
        }

        p.setStateInformation (project.getData(), (int) project.getSize());
        ASSERT_TRUE (waitForLoad (p));
        // Lets late messages run before the checks, in case one would still overwrite a value.
        testhelpers::pumpMessages (200);

        // Settings leave save mode 0 out, and a fresh master shows 1000, so 3000 can only come
        // from the project.
        EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 3000.0f);
        EXPECT_FLOAT_EQ (p.thru->getCurrentValue(), -30.0f);
    }
}
