#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <vector>
#include <memory>

#include "framework/CustomPlayHead.h"

class InternalPlugin;
class AutoMod;
class MidiParam;
class LibraryManager;
class AudioPlayer;
class CustomPluginScanner;

/** The one state that every processor, editor and panel of a process shares.

    Reached through getInstance(); it lives while anybody holds the returned handle and is made
    afresh (re-reading its files) by the first request after the last holder let go. It keeps the
    account tree and the settings trees with their files, the outside-plug-in list, the audio device
    manager and preview player, the content library, the transport play head, two commands, the
    registry of live processors with the active processor and modulator, the recent-MIDI ring, a
    few interface switches and three texture images.
*/
class MySharedData : public juce::ChangeListener,
                     public juce::ApplicationCommandTarget,
                     public juce::ValueTree::Listener,
                     public juce::ChangeBroadcaster,
                     public juce::AsyncUpdater
{
public:
    /** The process's shared state, created on first use. Its constructor runs under the accessor's
        lock, so nothing it constructs may call getInstance() (such a call gets a null handle). */
    static std::shared_ptr<MySharedData> getInstance();

    ~MySharedData() override;

    //==============================================================================
    // Registry of live processors.
    void registerProcessor (InternalPlugin*);
    void unregisterProcessor (InternalPlugin*);
    juce::Array<InternalPlugin*> getProcessors() const;

    /** Makes p the active processor (null clears it) and tells every registered processor. */
    void setActiveProcessor (InternalPlugin* p);
    InternalPlugin* getActiveProcessor() const;

    /** Selects a modulator; sends a change message when the selection changed. */
    void setActiveMod (AutoMod* mod);
    AutoMod* getActiveMod() const;

    LibraryManager* getLibraryManager() const noexcept      { return libraryManager.get(); }

    /** Makes a StyleSheet the default look-and-feel unless one already is (not in validation tools). */
    void installStyleSheet();

    /** True when the account e-mail is one of the developer identities kept under
        "developerAccounts" in the program's settings (whole address, letter case ignored). */
    bool isDeveloperAccount();

    /** The name the process keeps its settings under: the active processor's name, else the
        application's name, else empty. */
    juce::String getSettingsName() const;

    //==============================================================================
    // Timing.
    float getSampleRate() const;
    int getSamplesPerBar() const;

    /** The master processor records its processing rate and block size when it is prepared. */
    void setProcessingDetails (float processingRate, int processingBlockSize);

    //==============================================================================
    // Settings trees and the account tree. The trees belong to the message thread; other threads
    // read a file with readSettingsFile and hand the tree over to it.

    /** The settings tree of that name, read from its file on first use (message thread). */
    juce::ValueTree getSettings (const juce::String& settingsName);

    /** Reads a settings file into a tree of its own, on any thread: invalid when there is no file
        or it cannot be read; unreadable tells a file with content that could not be read. */
    static juce::ValueTree readSettingsFile (const juce::String& settingsName, bool& unreadable);

    /** Makes a tree read by readSettingsFile the settings of that name, unless that name has a
        tree already (message thread); returns the tree in use. */
    juce::ValueTree adoptSettings (const juce::String& settingsName, const juce::ValueTree& stored, bool unreadable);
    void saveSettings (const juce::String& settingsName, const juce::ValueTree& tree);

    /** The file a settings tree of that name is kept in ("Settings"/<name>.settings). */
    static juce::File getSettingsFile (const juce::String& settingsName);

    /** The account file ("Settings"/user). */
    static juce::File getUserFile();

    /** Writes a tree as a binary stream through a temporary file that then replaces the target;
        false (target untouched) when it cannot be written. */
    static bool writeTreeToFile (const juce::ValueTree& tree, const juce::File& file);

    void loadUserData();
    void saveUserData();
    void mergeUserData (const juce::ValueTree& tree);
    void setBalance (int balance);

    /** Empties the account, but for the installed products' entries (see noteInstalledProduct). */
    void logOut();

    /** Lists a product installed here in the account: a child of that type holding its
        "version", which the update page compares with the service's. It describes this
        installation, not the user, so it stays through a sign-out and the next sign-in. */
    void noteInstalledProduct (const juce::String& type, const juce::String& version);

    juce::ValueTree getUserData() const                     { return userData; }
    juce::String getUserEmail() const;
    int getUserId() const;
    juce::String getUserName() const;
    bool isLoggedIn() const                                 { return getUserId() != -1; }

    //==============================================================================
    // Audio device, preview player and outside plug-ins.
    juce::AudioDeviceManager* getDeviceManager();

    /** Opens the audio device from the saved state, else the default one; true when the saved
        state could be used. Marks the settings as ready to be written. */
    bool initAudioDevice (int numInputs, int numOutputs);

    AudioPlayer* getAudioPlayer();

    juce::Array<juce::PluginDescription> getEffectPlugins() const;
    juce::Array<juce::PluginDescription> getInstrumentPlugins() const;
    void clearPluginList();

    /** Whether the list's scans load each file in a worker process (the standalone program)
        rather than in this one (a plug-in inside a host). */
    bool scansPluginsInWorker() const;

    //==============================================================================
    // The program's own processors offered as effects ("Native" effects, format "custom"). The
    // product names its kinds (this layer knows none); they are listed beside the outside
    // plug-ins, never written into the outside plug-ins' list.
    using NativeEffectMaker = std::function<std::unique_ptr<InternalPlugin>()>;

    /** Offers a kind of the program's own processors as an effect (message thread). A kind whose
        identifier is offered already is not added again. */
    void addNativeEffect (const NativeEffectMaker& make);
    juce::Array<juce::PluginDescription> getNativeEffects() const;

    /** A new processor of the kind the identifier names, or null. */
    std::unique_ptr<juce::AudioPluginInstance> createNativeEffect (const juce::String& identifier) const;

    /** What an identifier names: an outside plug-in of the known list, else one of the program's
        own effects; null for neither. */
    std::unique_ptr<juce::PluginDescription> findEffectType (const juce::String& identifier) const;

    /** Hands a message to the recent-MIDI ring (audio thread): short messages are kept by value in
        a lock-free hand-over that the message thread empties into the ring; SysEx and meta events
        are not kept. Never waits, never allocates. */
    void pushRecentMidi (const juce::MidiMessage& message);

    /** Moves the handed-over messages into the recent-MIDI ring (message thread). When more arrived
        than the hand-over holds since the last call, only the newest are kept. */
    void collectRecentMidi();

    //==============================================================================
    // ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override    { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    enum CommandIDs
    {
        managePluginsCommand   = 204,
        downloadPluginsCommand = 208
    };

    //==============================================================================
    /** True when the module running this code is a validation tool ("auval", "auvaltool"). */
    static bool isValidationHost();

    /** Stands in for the running module's file name in isValidationHost (empty: the real one). */
    static void setModuleNameOverride (const juce::String& fileName);

    static constexpr const char* placeholderEmail = "nobody@quillmoor.invalid";
    static constexpr const char* programSettingsName = "Groove Lathe";
    static constexpr const char* developerAccountsKey = "developerAccounts";
    static juce::StringArray getDefaultDeveloperAccounts();

    //==============================================================================
    juce::ValueTree userData { "userData" };
    juce::ValueTree allSettings { "ALLSettings" };

    bool showDebug = false;
    bool libraryReady = true;
    bool linkMode = false;
    juce::Colour linkColour { 0xff0000ff };
    std::atomic<bool> editorShowing { false };
    bool noGraphPainting = false;
    std::atomic<bool> noAudioProcessing { false };

    juce::WeakReference<InternalPlugin> activeProcessor;
    juce::WeakReference<AutoMod> activeMod;
    juce::WeakReference<MidiParam> lastTouchedParam;

    juce::Array<InternalPlugin*> processors;
    juce::CriticalSection processorsLock;

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;

private:
    struct NativeEffect
    {
        juce::PluginDescription description;
        NativeEffectMaker make;
    };

    std::vector<NativeEffect> nativeEffects;
    juce::CriticalSection nativeEffectsLock;

public:

    juce::Array<juce::MidiMessage> recentMidi;      // message thread only
    int recentMidiWrite = 0;

    static constexpr int midiHandOverSize = 64;

    CustomPlayHead playHead;

    juce::AudioDeviceManager::AudioDeviceSetup deviceSetup;
    float processingSampleRate = 0.0f;

    juce::Array<juce::MidiDeviceInfo> midiInputs, midiOutputs;
    juce::OwnedArray<juce::MidiInput> midiInputHandles;     // one empty slot per listed input
    juce::OwnedArray<juce::MidiOutput> midiOutputHandles;   // one empty slot per listed output

    juce::File directory;

    juce::Image edgeMask, colourNoise, greyNoise;

    std::atomic<bool> settingsReady { false };

private:
    MySharedData();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void handleAsyncUpdate() override;

    void handleDeviceChange();
    void readPluginList();
    juce::String describePluginList() const;

    /** Writes the list's file; with onlyWhenChanged, only when the list differs from what was
        last read or written. */
    void writePluginList (bool onlyWhenChanged = false);
    void drawImages();

    void writeRecentMidi (const juce::MidiMessage& message);

    // Audio-to-message-thread hand-over of recent MIDI: each slot packs size (top byte) and up to
    // three message bytes; the counter counts every message ever pushed (wrapping).
    std::atomic<juce::uint32> midiHandOver[midiHandOverSize] {};
    std::atomic<juce::uint32> midiHandOverPushed { 0 };
    juce::uint32 midiHandOverTaken = 0;

    std::unique_ptr<AudioPlayer> audioPlayer;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;

    juce::String writtenPluginList;     // the list as last read or written, message thread
    CustomPluginScanner* pluginScanner = nullptr;   // owned by knownPlugins

public:
    juce::ApplicationCommandManager commandManager;

private:
    std::unique_ptr<LibraryManager> libraryManager;
    bool updatingUserData = false;

    // Settings files that existed but could not be read: not overwritten unless something was stored.
    juce::StringArray unreadableSettings;

    // The products installed here (type and version), as noted into the account.
    juce::NamedValueSet installedProducts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MySharedData)
};
