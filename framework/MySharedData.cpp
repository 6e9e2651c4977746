/*
 * Keeps one object for the whole process with what its users share: settings trees, the account's
 * data, the audio device, plug-in lists, recent MIDI and a few drawn images. getInstance builds it
 * on demand; the constructor reads the plug-in list and the user file, and the destructor writes
 * back lists, account and settings. Settings are read from disk at the first request and then live
 * as children of one tree, named by the active processor or the application. Account changes save
 * themselves through a value tree listener, but not before initAudioDevice has set settingsReady.
 * Processors and native effects have a lock each, while MIDI crosses threads through atomic slots.
 */
#include "framework/MySharedData.h"

#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/NestingGuard.h"
#include "framework/UserNotice.h"
#include "framework/WholeFileWriter.h"
#include "framework/SystemBrowser.h"
#include "modulation/AutoMod.h"
#include "ui/DisplayWindow.h"
#include "ui/StyleSheet.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "effects/CustomPluginScanner.h"
#include "effects/PluginListWindow.h"
#include "browser/AudioPlayer.h"

namespace
{
    const juce::Identifier emailKey ("email");
    const juce::Identifier idKey ("id");
    const juce::Identifier nameKey ("name");
    const juce::Identifier userNameKey ("user_name");
    const juce::Identifier balanceKey ("balance");
    const juce::Identifier directoryKey ("directory");
    const juce::Identifier audioDeviceKey ("audioDevice");


    // Guards moduleNameOverride, since a string can't be read on one thread while another assigns
    // it.
    juce::SpinLock moduleNameLock;
    juce::String moduleNameOverride;

    juce::String getModuleFileName()
    {
        {
            // The inner scope lets go of the lock before the file system is asked for the real
            // name.
            const juce::SpinLock::ScopedLockType sl (moduleNameLock);

            if (moduleNameOverride.isNotEmpty())
                return moduleNameOverride;
        }

        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
    }

    /** Reads a value tree written by writeTreeToFile, accepting it only when its type is the
        expected one: the stream format has no header, so anything else reads as a tree of garbage. */
    juce::ValueTree readTreeFromFile (const juce::File& file, const juce::String& expectedType)
    {
        juce::FileInputStream in (file);

        if (! in.openedOk())
            return {};

        // The whole file is loaded first, so the type can be checked and the tree then read from
        // its start again.
        juce::MemoryBlock data;
        in.readIntoMemoryBlock (data);

        {
            // Reads the block in place without copying it, so data has to outlive the probe. A
            // serialised tree begins with its type name as a string, which is all that is looked
            // at here; an empty file yields an empty name and is refused.
            juce::MemoryInputStream probe (data, false);

            if (probe.readString() != expectedType)
                return {};
        }

        // A damaged count further in would have the framework's reader allocate whatever it asks
        // for; a tree nested too deep would run it out of stack.
        return NestingGuard::readTreeData (data.getData(), data.getSize());
    }

    /** The account file never keeps a password, whatever the web service sends along. */
    void removeSecrets (juce::ValueTree tree)
    {
        // Runs backwards because a removal shifts the later properties down: with three properties
        // the indices are 2, 1, 0, and removing 1 leaves 0 where it was.
        for (int i = tree.getNumProperties(); --i >= 0;)
        {
            const auto name = tree.getPropertyName (i);

            // Matches the word anywhere in the name and in either case, so "userPasswordHash" goes
            // as well.
            if (name.toString().containsIgnoreCase ("password"))
                tree.removeProperty (name, nullptr);
        }

        // A ValueTree is a handle to shared data, so passing it by value still changes the
        // caller's tree, at every depth.
        for (auto child : tree)
            removeSecrets (child);
    }
}

//==============================================================================
std::shared_ptr<MySharedData> MySharedData::getInstance()
{
    // The pointer is weak so that the holder itself doesn't keep the object alive: it is destroyed
    // when its last user lets go, and a later request builds a new one.
    struct Holder
    {
        juce::SpinLock lock;
        std::weak_ptr<MySharedData> instance;
    };

    static Holder holder;
    // One flag for each thread: only the thread that is building gets the empty pointer, while
    // others wait at the lock for the finished object.
    static thread_local bool constructing = false;

    // The spin lock is not re-entrant: a request from inside the constructor would hang the thread.
    if (constructing)
    {
        jassertfalse;
        return {};
    }

    const juce::SpinLock::ScopedLockType sl (holder.lock);

    // Turning the weak pointer into a shared one tests and holds the object in one step, so it
    // can't vanish between the check and the return.
    if (auto existing = holder.instance.lock())
        return existing;

    constructing = true;
    std::shared_ptr<MySharedData> created (new MySharedData());
    constructing = false;

    holder.instance = created;
    return created;
}

// Under such a host the constructor sets up no style sheet, start directory or commands, and
// registerProcessor keeps nothing. The name is looked up at each call, so the answer follows
// setModuleNameOverride.
bool MySharedData::isValidationHost()
{
    auto name = getModuleFileName();
    return name.containsIgnoreCase ("auval") || name.containsIgnoreCase ("auvaltool");
}

// An empty name brings back the real file name. To affect what the constructor sets up, this has
// to be called before the first getInstance.
void MySharedData::setModuleNameOverride (const juce::String& fileName)
{
    const juce::SpinLock::ScopedLockType sl (moduleNameLock);
    moduleNameOverride = fileName;
}

// Serves only while the program settings hold no account list of their own; see
// isDeveloperAccount.
juce::StringArray MySharedData::getDefaultDeveloperAccounts()
{
    return { "quillcraft", "developer@quillmoorsoftware.com" };
}

//==============================================================================
MySharedData::MySharedData()
{
    // Working values until a device reports its own, so that getSampleRate has something to return
    // before initAudioDevice.
    deviceSetup.sampleRate = 44100.0;
    deviceSetup.bufferSize = 512;

    // Layers that know no interface (the content client) show their messages through this.
    UserNotice::installDisplay (showNotification);
    UserNotice::installLastingDisplay (showLastingNotification);

    if (! isValidationHost())
    {
        installStyleSheet();
        // A default that loadUserData below replaces when the user file names an existing folder,
        // so it must be set first.
        directory = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
        commandManager.registerAllCommandsForTarget (this);
        commandManager.setFirstCommandTarget (this);
    }

    libraryManager = std::make_unique<LibraryManager>();

    // Fills the list in advance so that writeRecentMidi has entries to replace in a circle.
    for (int i = 0; i < 20; ++i)
        recentMidi.add (juce::MidiMessage::noteOn (1, 1, (juce::uint8) 127));

   #if JUCE_PLUGINHOST_VST3
    formatManager.addFormat (new juce::VST3PluginFormat());
   #endif
   #if JUCE_PLUGINHOST_VST
    formatManager.addFormat (new juce::VSTPluginFormat());
   #endif

    auto scanner = std::make_unique<CustomPluginScanner>();
    // The raw pointer is kept because ownership moves to knownPlugins on the next line; it is
    // valid as long as the list keeps this scanner.
    pluginScanner = scanner.get();
    knownPlugins.setCustomScanner (std::move (scanner));

    readPluginList();

    // Only after the list is read: a plug-in's message thread may already be running while a
    // host builds this on another, and reading the list is no change to write back.
    knownPlugins.addChangeListener (this);

    // The listener belongs to this handle, not to the data behind it, so it stays attached when
    // loadUserData assigns another tree to userData.
    userData.addListener (this);
    loadUserData();

    DataRoot::unpackDownloads();

    drawImages();
}

MySharedData::~MySharedData()
{
    // An update still waiting would otherwise call handleAsyncUpdate on an object already being
    // taken apart.
    cancelPendingUpdate();

    knownPlugins.removeChangeListener (this);

    // Whatever changed since the list was last written (a scan ended at the quit, after the
    // message loop that would have carried its change message stopped) is kept.
    writePluginList (true);

    // The manager is made on first use, so it may never have existed.
    if (deviceManager != nullptr)
        deviceManager->removeChangeListener (this);

    userData.removeListener (this);

    saveUserData();

    // Every settings tree asked for in this session is written under its type name, which is the
    // name it was requested by.
    for (const auto& settings : allSettings)
    {
        auto name = settings.getType().toString();

        if (name.isEmpty())
            continue;

        // A file we could not read is left for someone to look at, unless something was stored since.
        if (unreadableSettings.contains (name) && settings.getNumProperties() == 0 && settings.getNumChildren() == 0)
            continue;

        // Reached also by a tree whose file was unreadable, once it holds a property or child, as
        // there is then something to keep.
        writeTreeToFile (settings, getSettingsFile (name));
    }

    edgeMask = {};
    colourNoise = {};
    greyNoise = {};

    libraryManager.reset();

    commandManager.setFirstCommandTarget (nullptr);
    commandManager.clearCommands();

    deviceManager.reset();
    audioPlayer.reset();
}

//==============================================================================
void MySharedData::registerProcessor (InternalPlugin* p)
{
    // Because nothing is registered under a validation host, getProcessors returns an empty list
    // there and setActiveProcessor notifies nobody.
    if (p == nullptr || isValidationHost())
        return;

    const juce::ScopedLock sl (processorsLock);
    processors.addIfNotAlreadyThere (p);
}

// The list holds plain pointers, so a processor must be taken out before it is gone. The call
// waits while setActiveProcessor is notifying from another thread.
void MySharedData::unregisterProcessor (InternalPlugin* p)
{
    const juce::ScopedLock sl (processorsLock);
    processors.removeAllInstancesOf (p);
}

juce::Array<InternalPlugin*> MySharedData::getProcessors() const
{
    // The lock covers only the copying of the list; it doesn't keep the processors in the returned
    // copy alive.
    const juce::ScopedLock sl (processorsLock);
    return processors;
}

void MySharedData::setActiveProcessor (InternalPlugin* p)
{
    activeProcessor = p;

    // Held while calling out, so a processor being destroyed elsewhere waits in unregisterProcessor.
    const juce::ScopedLock sl (processorsLock);

    // The lock is re-entrant, so instanceListChanged may call back into the list on this thread;
    // the size is therefore read again on each turn.
    for (int i = 0; i < processors.size(); ++i)
        processors.getUnchecked (i)->instanceListChanged();
}

InternalPlugin* MySharedData::getActiveProcessor() const
{
    return activeProcessor.get();
}

void MySharedData::setActiveMod (AutoMod* mod)
{
    // Choosing the same one again sends no change message, which spares listeners a needless
    // refresh.
    if (activeMod.get() == mod)
        return;

    activeMod = mod;
    sendChangeMessage();
}

AutoMod* MySharedData::getActiveMod() const
{
    return activeMod.get();
}

void MySharedData::installStyleSheet()
{
    if (isValidationHost())
        return;

    // Checking the current default first means that a repeated call, or a second shared object
    // built later in the process, doesn't install another one.
    if (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()) == nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (new StyleSheet());
}

bool MySharedData::isDeveloperAccount()
{
    auto email = getUserEmail().trim();

    // getUserEmail returns the placeholder when nobody is signed in, so it must not count as a
    // match even if the list contained it.
    if (email.isEmpty() || email == placeholderEmail)
        return false;

    auto settings = getSettings (programSettingsName);
    juce::StringArray accounts;

    // A stored list replaces the defaults altogether, even when it is empty, in which case no
    // account matches. The text "ann; bob" splits into "ann" and " bob", hence the trim in the
    // comparison below.
    if (settings.hasProperty (developerAccountsKey))
        accounts.addTokens (settings[developerAccountsKey].toString(), "\n;,", {});
    else
        accounts = getDefaultDeveloperAccounts();

    for (auto& account : accounts)
        if (account.trim().equalsIgnoreCase (email))
            return true;

    return false;
}

// The active processor's name comes first, then the application's when running standalone. An
// empty result means there is no place to keep settings, and callers then skip loading and saving.
juce::String MySharedData::getSettingsName() const
{
    if (auto* p = activeProcessor.get())
    {
        auto name = p->getName();

        if (name.isNotEmpty())
            return name;
    }

    if (juce::JUCEApplicationBase::isStandaloneApp())
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            return app->getApplicationName();

    return {};
}

//==============================================================================
float MySharedData::getSampleRate() const
{
    // A processing rate of 0 means that none has been set yet, so the device's rate stands in.
    return processingSampleRate > 0.0f ? processingSampleRate : (float) deviceSetup.sampleRate;
}

// The rate is kept apart from the device's, but the block size overwrites the one in deviceSetup
// and lasts until a device set-up is taken over again.
void MySharedData::setProcessingDetails (float processingRate, int processingBlockSize)
{
    processingSampleRate = processingRate;
    deviceSetup.bufferSize = processingBlockSize;
}

// Beat length times beats per bar: at 120 bpm, 4 beats and 44100 Hz this is 60 / 120 * 4 * 44100 =
// 88200 samples. Without a rate or a time signature the result is 44100, so callers don't get 0
// from missing information.
int MySharedData::getSamplesPerBar() const
{
    const float rate = getSampleRate();

    if (rate == 0.0f)
        return 44100;

    const auto position = playHead.getCurrentPosition();
    const auto timeSig = position.getTimeSignature();

    if (! timeSig.hasValue())
        return 44100;

    // A tempo of 0 would make the bar endless; treat it like a missing tempo.
    auto bpm = position.getBpm().orFallback (120.0);

    // Written as a negation so that a NaN tempo, for which every comparison is false, also becomes
    // 120.
    if (! (bpm > 0.0))
        bpm = 120.0;

    // Held between 2 and 20, so a numerator of 0 can't give a bar without length; 1 counts as 2.
    const int numerator = juce::jlimit (2, 20, timeSig->numerator);
    const double samples = 60.0 / bpm * (double) numerator * (double) rate;

    // The limit is applied while the value is still a double, because converting one too large for
    // an int is undefined. A very slow tempo therefore gives the largest int.
    return (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), samples);
}

//==============================================================================
juce::File MySharedData::getSettingsFile (const juce::String& settingsName)
{
    // Names come from processors and applications; never let one climb out of the folder.
    return DataRoot::getSettingsFolder().getChildFile (juce::File::createLegalFileName (settingsName) + ".settings");
}

juce::File MySharedData::getUserFile()
{
    return DataRoot::getSettingsFolder().getChildFile ("user");
}

bool MySharedData::writeTreeToFile (const juce::ValueTree& tree, const juce::File& file)
{
    return DataRoot::writeTreeFile (tree, file);
}

// The returned tree shares its data with the child of allSettings, so a caller's edits are seen by
// later callers and written by the destructor without a further call. An empty name gives an
// invalid tree.
juce::ValueTree MySharedData::getSettings (const juce::String& settingsName)
{
    if (settingsName.isEmpty())
        return {};

    auto existing = allSettings.getChildWithName (settingsName);

    if (existing.isValid())
        return existing;

    // Reading and adopting are separate steps: readSettingsFile leaves allSettings alone, and
    // adoptSettings does no file access.
    bool unreadable = false;
    const auto stored = readSettingsFile (settingsName, unreadable);
    return adoptSettings (settingsName, stored, unreadable);
}

juce::ValueTree MySharedData::readSettingsFile (const juce::String& settingsName, bool& unreadable)
{
    unreadable = false;

    if (settingsName.isEmpty())
        return {};

    const auto file = getSettingsFile (settingsName);

    if (! file.existsAsFile())
        return {};

    auto stored = readTreeFromFile (file, settingsName);
    // Only a file with content that yields no tree counts as unreadable; a missing or empty one is
    // simply a fresh start.
    unreadable = ! stored.isValid() && file.getSize() > 0;
    return stored;
}

juce::ValueTree MySharedData::adoptSettings (const juce::String& settingsName, const juce::ValueTree& stored, bool unreadable)
{
    if (settingsName.isEmpty())
        return {};

    // A tree made meanwhile on this thread (an editor's keys) is newer than the file.
    auto existing = allSettings.getChildWithName (settingsName);

    if (existing.isValid())
        return existing;

    juce::ValueTree settings (settingsName);
    // Appended before it is filled, which works because settings and the new child are the same
    // node.
    allSettings.appendChild (settings, nullptr);

    // The contents are copied into the new node, so stored stays as the caller passed it.
    if (stored.isValid())
        settings.copyPropertiesAndChildrenFrom (stored, nullptr);
    else if (unreadable)
        unreadableSettings.addIfNotAlreadyThere (settingsName);

    return settings;
}

void MySharedData::saveSettings (const juce::String& settingsName, const juce::ValueTree& tree)
{
    if (settingsName.isEmpty())
        return;

    // A successful write replaces the file that couldn't be read, so the mark goes and the
    // destructor treats the name like any other. After a failed write the mark stays.
    if (writeTreeToFile (tree, getSettingsFile (settingsName)))
        unreadableSettings.removeString (settingsName);
}

// The name is looked up when the update arrives, not when it was requested. Several requests made
// before then end in a single write.
void MySharedData::handleAsyncUpdate()
{
    auto name = getSettingsName();

    if (name.isNotEmpty())
        saveSettings (name, getSettings (name));
}

//==============================================================================
void MySharedData::loadUserData()
{
    auto file = getUserFile();

    // Created while still empty, so that access is restricted before any account data goes into
    // it.
    if (! file.existsAsFile())
        file.create();

    // The account may hold the sign-in token: nobody but the user reads it, even in a file an
    // older version left readable to all.
    DataRoot::restrictToOwner (file);

    if (file.existsAsFile())
    {
        const juce::ScopedValueSetter<bool> svs (updatingUserData, true);
        userData = readTreeFromFile (file, "userData");
    }

    // Properties can't be set on an invalid tree, so an empty or unusable file is replaced by an
    // empty account.
    if (! userData.isValid())
        userData = juce::ValueTree ("userData");

    {
        // Each removal calls valueTreePropertyChanged, which would ask for a save in the middle of
        // loading.
        const juce::ScopedValueSetter<bool> svs (updatingUserData, true);
        removeSecrets (userData);
    }

    auto storedDirectory = userData[directoryKey].toString();

    // The absolute path is checked before a File is made from it, since File expects one. If any
    // test fails, the directory set by the constructor remains.
    if (storedDirectory.isNotEmpty() && juce::File::isAbsolutePath (storedDirectory)
         && juce::File (storedDirectory).exists())
        directory = juce::File (storedDirectory);
}

// Does nothing until initAudioDevice has run, so changes made during start-up stay in memory until
// a later save.
void MySharedData::saveUserData()
{
    if (! settingsReady)
        return;

    {
        // Without the flag, storing a changed directory would call the listener and enter this
        // method a second time.
        const juce::ScopedValueSetter<bool> svs (updatingUserData, true);
        userData.setProperty (directoryKey, directory.getFullPathName(), nullptr);
    }

    // Secrets are taken out of a copy, so the tree in memory keeps what it has while the file gets
    // none.
    auto toWrite = userData.createCopy();
    removeSecrets (toWrite);
    DataRoot::writeTreeFile (toWrite, getUserFile(), true);
}

// Incoming properties overwrite those of the same name, and each real change triggers a save
// through the listener. Children are added beside the existing ones, not matched by type.
void MySharedData::mergeUserData (const juce::ValueTree& tree)
{
    auto clean = tree.createCopy();
    removeSecrets (clean);

    for (int i = 0; i < clean.getNumProperties(); ++i)
    {
        auto name = clean.getPropertyName (i);
        userData.setProperty (name, clean[name], nullptr);
    }

    // Each child is copied because a tree node can have only one parent and these still belong to
    // clean.
    for (const auto& child : clean)
        userData.appendChild (child.createCopy(), nullptr);
}

void MySharedData::setBalance (int balance)
{
    // Setting the property is enough to have it saved, through valueTreePropertyChanged; an
    // unchanged balance triggers nothing.
    userData.setProperty (balanceKey, balance, nullptr);
}

void MySharedData::logOut()
{
    {
        // Clearing and refilling would start a save at each property. With the flag up there is
        // just the one after the block, when the tree is complete.
        const juce::ScopedValueSetter<bool> svs (updatingUserData, true);
        userData.removeAllProperties (nullptr);
        userData.removeAllChildren (nullptr);

        // Gone with the account, the update page would show the program as not installed.
        for (const auto& product : installedProducts)
            userData.getOrCreateChildWithName (product.name, nullptr).setProperty ("version", product.value, nullptr);
    }

    saveUserData();
}

// The version is stored twice: in userData for the account, and in installedProducts so that
// logOut can put it back after clearing the tree.
void MySharedData::noteInstalledProduct (const juce::String& type, const juce::String& version)
{
    if (type.isEmpty())
        return;

    installedProducts.set (type, version);
    userData.getOrCreateChildWithName (type, nullptr).setProperty ("version", version, nullptr);
}

juce::String MySharedData::getUserEmail() const
{
    if (userData.hasProperty (emailKey))
        return userData[emailKey].toString();

    return placeholderEmail;
}

// Gives -1 when the account has no id, which is how callers can tell that nobody is signed in.
int MySharedData::getUserId() const
{
    if (userData.hasProperty (idKey))
        return (int) userData[idKey];

    return -1;
}

juce::String MySharedData::getUserName() const
{
    if (userData.hasProperty (nameKey))
        return userData[nameKey].toString();

    if (userData.hasProperty (userNameKey))
        return userData[userNameKey].toString();

    return {};
}

// Called for properties of the tree itself and of its children. Code that changes several at once
// raises updatingUserData and saves by itself.
void MySharedData::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    if (! updatingUserData)
        saveUserData();
}

//==============================================================================
juce::AudioDeviceManager* MySharedData::getDeviceManager()
{
    // Made at the first request, so a process that never asks for audio devices has no manager.
    if (deviceManager == nullptr)
    {
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
        deviceManager->addChangeListener (this);
    }

    return deviceManager.get();
}

// A negative channel count means keeping the open device's number of active channels, or 1 input
// and 2 outputs when none is open. Returns false only if no device was open after the stored state
// had been tried and the default had to be requested.
bool MySharedData::initAudioDevice (int numInputs, int numOutputs)
{
    auto* dm = getDeviceManager();

    if (numInputs < 0)
        numInputs = dm->getCurrentAudioDevice() != nullptr
                        ? dm->getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits() : 1;

    if (numOutputs < 0)
        numOutputs = dm->getCurrentAudioDevice() != nullptr
                        ? dm->getCurrentAudioDevice()->getActiveOutputChannels().countNumberOfSetBits() : 2;

    auto name = getSettingsName();

    if (name.isNotEmpty())
    {
        auto settings = getSettings (name);

        // The stored state is XML text inside a property. The argument true lets JUCE choose a
        // default device when the one described can't be opened.
        if (settings.hasProperty (audioDeviceKey))
            if (auto state = NestingGuard::parseXml (settings[audioDeviceKey].toString()))
                dm->initialise (numInputs, numOutputs, state.get(), true, {}, nullptr);
    }

    bool openedSavedDevice = true;

    if (dm->getCurrentAudioDevice() == nullptr)
    {
        dm->initialise (numInputs, numOutputs, nullptr, true, {}, nullptr);
        openedSavedDevice = false;
    }

    // Without any open device the set-up reports no rate; keep the working default then.
    auto setup = dm->getAudioDeviceSetup();

    if (setup.sampleRate > 0.0)
        deviceSetup = setup;

    // From here on saveUserData and handleDeviceChange may write to disk; before this, a
    // half-finished start could have replaced stored values.
    settingsReady = true;
    return openedSavedDevice;
}

void MySharedData::handleDeviceChange()
{
    if (deviceManager == nullptr)
        return;

    auto setup = deviceManager->getAudioDeviceSetup();

    // Without an open device there is no rate, so the last working set-up and the stored state are
    // left as they are.
    if (! (setup.sampleRate > 0.0))
        return;

    deviceSetup = setup;

    midiInputs = juce::MidiInput::getAvailableDevices();
    midiOutputs = juce::MidiOutput::getAvailableDevices();

    midiInputHandles.clear();
    midiOutputHandles.clear();

    // One empty handle for each device, so that an index into midiInputs is also valid in
    // midiInputHandles.
    for (int i = 0; i < midiInputs.size(); ++i)
        midiInputHandles.add (nullptr);

    for (int i = 0; i < midiOutputs.size(); ++i)
        midiOutputHandles.add (nullptr);

    // JUCE returns no state while the device settings haven't been chosen explicitly, and then
    // nothing is stored.
    if (auto state = deviceManager->createStateXml())
    {
        auto name = getSettingsName();

        if (name.isNotEmpty())
        {
            auto settings = getSettings (name);
            settings.setProperty (audioDeviceKey, state->toString(), nullptr);

            // The tree in memory is updated in any case; only the write to disk waits for
            // initAudioDevice to finish.
            if (settingsReady)
                saveSettings (name, settings);
        }
    }

    // The preview is mixed into the master's processing buffer, so it plays at the rate the
    // master prepared it for (oversampled); the device rate serves only until a master has.
    if (audioPlayer != nullptr && ! (processingSampleRate > 0.0f))
        audioPlayer->prepareToPlay (setup.bufferSize, setup.sampleRate);
}

AudioPlayer* MySharedData::getAudioPlayer()
{
    if (audioPlayer == nullptr)
        audioPlayer = std::make_unique<AudioPlayer>();

    return audioPlayer.get();
}

namespace
{
    // Returns the matching kind without duplicates, the newest entry first. A later duplicate
    // takes the place of the earlier one: A, B and then A again (as A2) give [A], [B, A] and
    // finally [B, A2].
    juce::Array<juce::PluginDescription> collectPlugins (const juce::KnownPluginList& list, bool instruments)
    {
        juce::Array<juce::PluginDescription> result;

        for (const auto& desc : list.getTypes())
        {
            if (desc.isInstrument != instruments)
                continue;

            bool replaced = false;

            for (auto& taken : result)
            {
                if (taken.isDuplicateOf (desc))
                {
                    taken = desc;
                    replaced = true;
                    break;
                }
            }

            if (! replaced)
                result.insert (0, desc);
        }

        return result;
    }
}

juce::Array<juce::PluginDescription> MySharedData::getEffectPlugins() const
{
    return collectPlugins (knownPlugins, false);
}

juce::Array<juce::PluginDescription> MySharedData::getInstrumentPlugins() const
{
    return collectPlugins (knownPlugins, true);
}

// The file isn't touched here: the list announces its change, and changeListenerCallback then
// writes it.
void MySharedData::clearPluginList()
{
    knownPlugins.clear();
}

bool MySharedData::scansPluginsInWorker() const
{
    return pluginScanner != nullptr && pluginScanner->scansInWorker();
}

void MySharedData::addNativeEffect (const NativeEffectMaker& make)
{
    if (make == nullptr)
        return;

    // One made to describe its kind: name, format "custom", category "Native", unique id.
    const auto probe = make();

    if (probe == nullptr)
        return;

    juce::PluginDescription description;
    probe->fillInPluginDescription (description);
    description.isInstrument = false;   // an effect, whatever wrapper made it

    // Taken only after the probe is made, so no processor is constructed under the lock. If the
    // identifier is already known, the first maker stays and this one is dropped.
    const juce::ScopedLock sl (nativeEffectsLock);

    for (const auto& known : nativeEffects)
        if (known.description.createIdentifierString() == description.createIdentifierString())
            return;

    nativeEffects.push_back ({ description, make });
}

juce::Array<juce::PluginDescription> MySharedData::getNativeEffects() const
{
    juce::Array<juce::PluginDescription> result;
    const juce::ScopedLock sl (nativeEffectsLock);

    for (const auto& known : nativeEffects)
        result.add (known.description);

    return result;
}

// Returns null for an identifier that was never registered. The maker is copied under the lock, so
// it can be called after the lock is released.
std::unique_ptr<juce::AudioPluginInstance> MySharedData::createNativeEffect (const juce::String& identifier) const
{
    NativeEffectMaker make;

    {
        const juce::ScopedLock sl (nativeEffectsLock);

        for (const auto& known : nativeEffects)
            if (known.description.createIdentifierString() == identifier)
                make = known.make;
    }

    // Made outside the lock: a processor's construction asks for the shared state itself.
    return make != nullptr ? std::unique_ptr<juce::AudioPluginInstance> (make().release()) : nullptr;
}

// Scanned plug-ins are searched first, so they win over a native effect with the same identifier.
// The result is a copy that the caller owns.
std::unique_ptr<juce::PluginDescription> MySharedData::findEffectType (const juce::String& identifier) const
{
    if (auto found = knownPlugins.getTypeForIdentifierString (identifier))
        return found;

    const juce::ScopedLock sl (nativeEffectsLock);

    for (const auto& known : nativeEffects)
        if (known.description.createIdentifierString() == identifier)
            return std::make_unique<juce::PluginDescription> (known.description);

    return nullptr;
}

void MySharedData::readPluginList()
{
    auto file = DataRoot::getPluginListFile();

    if (! file.existsAsFile())
        file.create();

    // An empty or damaged file gives no XML, and the list then simply stays empty.
    if (auto xml = NestingGuard::parseXml (file))
        knownPlugins.recreateFromXml (*xml);

    // An unreadable file is kept until the list really changes.
    writtenPluginList = describePluginList();
}

// Gives the same text that writePluginList compares and writes, so the two can be checked for
// equality.
juce::String MySharedData::describePluginList() const
{
    if (auto xml = knownPlugins.createXml())
        return xml->toString();

    return {};
}

void MySharedData::writePluginList (bool onlyWhenChanged)
{
    auto xml = knownPlugins.createXml();

    if (xml == nullptr)
        return;

    auto text = xml->toString();

    // The destructor asks for this check, so an unchanged list, or a file that couldn't be read,
    // isn't overwritten at the end. The remembered text is updated only after a successful write,
    // so a failed one is tried again there.
    if (onlyWhenChanged && text == writtenPluginList)
        return;

    // The same text XmlElement::writeTo would write, but replaced only once written whole: its
    // own stream reports no write that the disk cuts short in the last buffer.
    if (WholeFileWriter::replaceWithText (DataRoot::getPluginListFile(), text))
        writtenPluginList = std::move (text);
}

void MySharedData::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // One callback serves both broadcasters, so the source decides what is done.
    if (source == &knownPlugins)
        writePluginList();
    else if (deviceManager != nullptr && source == deviceManager.get())
        handleDeviceChange();
}

//==============================================================================
void MySharedData::pushRecentMidi (const juce::MidiMessage& message)
{
    // Packs a short message into one 32-bit word, so a reader can't see half of it and the sender
    // needs no lock. The size goes into the top byte and the data follows: 90 3C 64 (hex) with
    // size 3 becomes 03903C64.
    const int size = message.getRawDataSize();

    // Only 1 to 3 bytes fit beside the size, so longer messages are left out of the display list.
    if (size < 1 || size > 3 || message.isSysEx() || message.isMetaEvent())
        return;

    const auto* bytes = message.getRawData();
    juce::uint32 packed = (juce::uint32) size << 24;

    for (int i = 0; i < size; ++i)
        packed |= (juce::uint32) bytes[i] << (16 - 8 * i);

    // Several master processors may push at once; each takes its own slot.
    const auto slot = midiHandOverPushed.fetch_add (1, std::memory_order_acq_rel);
    midiHandOver[slot % (juce::uint32) midiHandOverSize].store (packed, std::memory_order_release);
}

// The reading end of pushRecentMidi. Only this side advances midiHandOverTaken, which isn't
// guarded, so it is to be called from one thread at a time.
void MySharedData::collectRecentMidi()
{
    const auto pushed = midiHandOverPushed.load (std::memory_order_acquire);

    // When more was pushed than there are slots, the oldest messages are already overwritten, so
    // reading skips ahead to the newest ones. The unsigned difference stays right when the counter
    // wraps past its maximum.
    if (pushed - midiHandOverTaken > (juce::uint32) midiHandOverSize)
        midiHandOverTaken = pushed - (juce::uint32) midiHandOverSize;

    // Compares with != rather than <, because after a wrap the pushed count may be the smaller
    // number.
    for (; midiHandOverTaken != pushed; ++midiHandOverTaken)
    {
        const auto packed = midiHandOver[midiHandOverTaken % (juce::uint32) midiHandOverSize].load (std::memory_order_acquire);
        const int size = (int) (packed >> 24);

        // A word of 0 has size 0 and holds no message, so it is passed over.
        if (size < 1 || size > 3)
            continue;

        const juce::uint8 bytes[3] = { (juce::uint8) (packed >> 16), (juce::uint8) (packed >> 8), (juce::uint8) packed };
        writeRecentMidi (juce::MidiMessage (bytes, size));
    }
}

void MySharedData::writeRecentMidi (const juce::MidiMessage& message)
{
    const int index = recentMidiWrite;

    // The index may equal the size, which means appending; anything beyond would leave a gap.
    if (index < 0 || index > recentMidi.size())
        return;

    if (index == recentMidi.size())
        recentMidi.add (message);
    else
        recentMidi.getReference (index) = message;

    // Taken after a possible add, so the size is at least 1 here. With 20 entries, index 19 is
    // followed by 0 and the oldest message is replaced next.
    recentMidiWrite = (index + 1) % recentMidi.size();
}

//==============================================================================
void MySharedData::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (managePluginsCommand);
    commands.add (downloadPluginsCommand);
}

void MySharedData::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == managePluginsCommand)
        result.setInfo ("Manage Plugins", "Manage the plugin list", "General", 0);
    else if (commandID == downloadPluginsCommand)
        result.setInfo ("Download Plugins", {}, "General", 0);
}

// Returning false tells the command manager that the command wasn't handled here, so it can try
// another target.
bool MySharedData::perform (const InvocationInfo& info)
{
    switch (info.commandID)
    {
        case managePluginsCommand:
            PluginListWindow::show();
            return true;

        case downloadPluginsCommand:
            // The products' pages are the configured service's own.
            SystemBrowser::open (API_Adaptor::getBaseAddress() + "products/");
            return true;

        default:
            return false;
    }
}

//==============================================================================
void MySharedData::drawImages()
{
    edgeMask = juce::Image (juce::Image::SingleChannel, 128, 128, true);

    {
        juce::Graphics g (edgeMask);

        // Ten rounded squares, each 1.5 pixels further in and more opaque, build a soft edge. The
        // first covers all 128 pixels at opacity 0.01; the last starts at 13.5, is 101 wide and
        // fully opaque.
        for (int k = 0; k < 10; ++k)
        {
            const float opacity = juce::square ((float) (k + 1) / 10.0f);
            const float origin = 1.5f * (float) k;
            const float size = 128.0f - 3.0f * (float) k;

            g.setColour (juce::Colours::white.withAlpha (opacity));
            g.fillRoundedRectangle (origin, origin, size, size, 24.0f - (float) k);
        }
    }

    juce::Random random;

    // Not cleared on creation, since the loops below set every pixel.
    colourNoise = juce::Image (juce::Image::ARGB, 128, 128, false);

    for (int y = 0; y < colourNoise.getHeight(); ++y)
    {
        for (int x = 0; x < colourNoise.getWidth(); ++x)
        {
            const auto red   = (juce::uint8) random.nextInt (256);
            const auto green = (juce::uint8) random.nextInt (256);
            const auto blue  = (juce::uint8) random.nextInt (256);
            colourNoise.setPixelAt (x, y, juce::Colour (red, green, blue));
        }
    }

    // A single-channel image stores one level per pixel; writing an opaque colour would store 255
    // everywhere, so the grey level goes into the channel itself.
    greyNoise = juce::Image (juce::Image::SingleChannel, 256, 256, false);

    {
        // Gives direct access to the channel bytes; the scope ends it before the image is used
        // elsewhere.
        juce::Image::BitmapData pixels (greyNoise, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < greyNoise.getHeight(); ++y)
            for (int x = 0; x < greyNoise.getWidth(); ++x)
                *pixels.getPixelPointer (x, y) = (juce::uint8) random.nextInt (256);
    }
}
