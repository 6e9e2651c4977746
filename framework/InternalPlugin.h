#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <memory>

#include "framework/ObjectWithParamArray.h"
#include "framework/MidiParam.h"
#include "framework/AudioNode.h"
#include "modulation/AutoMod.h"
#include "modulation/MetaMod.h"
#include "content/API_Adaptor.h"

class MySharedData;
class SimpleLimiter;
class EffectsHost;
class MessageThreadIdler;

/** A reference-counted array guarded by its own lock; the modulator lists come in such pairs. */
template <typename ObjectType>
struct LockedRefArray
{
    juce::CriticalSection lock;
    juce::ReferenceCountedArray<ObjectType> array;
};

/**
    The base of every processor of the system: the product processor a host drives, and the
    internal processors it owns (sample players, analysers, equalisers).

    It adds an input and output mixing strip, fixed parameters, modulator lists, a limiter,
    session and preset state, a load-save thread, a web client and, for the processor that faces
    the host, the master role (oversampling, shared play head, effect chain, settings file).
*/
class InternalPlugin : public juce::AudioPluginInstance,
                       public juce::Value::Listener,
                       public juce::ChangeBroadcaster,
                       public ObjectWithParamArray,
                       public juce::ChangeListener,
                       public juce::AsyncUpdater,
                       public juce::ValueTree::Listener,
                       public juce::AudioProcessorParameter::Listener
{
public:
    class PlugLoadSave;
    class PresetSearcher;

    explicit InternalPlugin (const BusesProperties& buses);
    ~InternalPlugin() override;

    //==============================================================================
    // Master role and registration
    void setAsMasterProcessor (bool shouldBeMaster);
    bool isMasterProcessor() const noexcept                 { return isMaster; }
    void registerHostParameters();
    EffectsHost* getEffectsHost();
    void setLiveMode (bool live);

    /** While a processor builds internal processors it marks itself as the thread's creating parent;
        processors constructed meanwhile keep a weak reference to it. */
    static juce::WeakReference<InternalPlugin> exchangeCreatingParent (InternalPlugin* newParent);
    static void restoreCreatingParent (juce::WeakReference<InternalPlugin> previous);
    InternalPlugin* getParentProcessor() const              { return parent.get(); }

    /** A processor hosted in an effect slot runs only while the audio thread holds the slot's
        lock, so its restored values go in under that lock. The host-facing processor's callback
        lock would invert the order its prepareToPlay takes them in (its lock, then the slot's),
        since a slot restores its processor while holding its own lock. Null when not in a slot. */
    void setSlotLock (const juce::CriticalSection* lock) noexcept   { slotLock = lock; }

    //==============================================================================
    // Own virtual hooks, in slot order
    virtual bool addEffect (std::unique_ptr<juce::PluginDescription> description);
    virtual void instanceListChanged() {}
    virtual bool isLoading();
    virtual bool isSaving();
    virtual void unusedHook() {}
    struct AudioSourceInfo { juce::String id, name; int firstChannel = 0; };
    virtual juce::Array<AudioSourceInfo> getAudioSources();
    virtual void prepare (double processingRate, int processingBlock) = 0;
    virtual void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    virtual juce::String getPresetVersionText();
    virtual void reloadCurrentPreset();
    /** Called before a preset is sent to the web service, so that what the preset refers to (the
        sample player's clip) is there first; synchronous asks for it to be sent before the call
        returns. */
    virtual void uploadAsset (bool synchronous)             { juce::ignoreUnused (synchronous); }
    virtual juce::Component* createEditorComponent() = 0;
    virtual bool unusedQuery() { return false; }
    virtual void loadFile (juce::String path)              { juce::ignoreUnused (path); }
    virtual void settingsLoaded (juce::ValueTree settingsTree) { juce::ignoreUnused (settingsTree); }
    /** After the processor's own handling of the replies about packs, presets, clip information
        and purchases (onApiResponses), on the thread that stored the reply. */
    virtual void handleApiReply (API_Adaptor::Response reply)       { juce::ignoreUnused (reply); }
    /** After the processor's own handling of every finished download, on the storing thread. */
    virtual void handleDownloadedFile (API_Adaptor::Response reply) { juce::ignoreUnused (reply); }
    virtual void loadSettings();
    virtual void saveSettings();
    virtual void loadExtraState (juce::ValueTree sessionTree)   { juce::ignoreUnused (sessionTree); }
    virtual void saveExtraState (juce::ValueTree sessionTree)   { juce::ignoreUnused (sessionTree); }
    virtual void loadSessionState (juce::ValueTree session)     { juce::ignoreUnused (session); }
    /** The quick part of a restore for the processors this one owns (their parameters and strips),
        from this processor's session tree, on the restoring thread; their slower parts load with
        loadExtraState. */
    virtual void restoreOwnedValues (juce::ValueTree sessionTree) { juce::ignoreUnused (sessionTree); }
    virtual void saveSessionState (juce::ValueTree session)     { juce::ignoreUnused (session); }
    /** Loads a clip of the content service: the local file of its address when that is here
        (true), else the file is fetched through the processor's client and reaches
        handleDownloadedFile when it arrives. The record is the service's description of the clip;
        a processor that keeps clips (the sample player) keeps it with the clip, so that it knows
        what it holds (a preview of a clip not bought, say). */
    virtual bool loadContent (const juce::ValueTree& record, const juce::URL& address);
    /** The file of the content the processor holds now (the sample player's clip once it is
        read); none for a processor that keeps no clip. */
    virtual juce::File getLoadedContentFile() const           { return {}; }

    //==============================================================================
    // juce::AudioProcessor
    const juce::String getName() const override             { return "Plugin"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    double getTailLengthSeconds() const override            { return 0.0; }
    bool acceptsMidi() const override                       { return true; }
    bool producesMidi() const override                      { return true; }
    bool hasEditor() const override                         { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    /** The ten favourite slots are the processor's programs; choosing one loads its preset. */
    int getNumPrograms() override                           { return favourites.size(); }
    int getCurrentProgram() override                        { return currentProgram; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int) override        { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    const juce::String getInputChannelName (int channelIndex) const override  { return juce::String (channelIndex + 1); }
    const juce::String getOutputChannelName (int channelIndex) const override { return juce::String (channelIndex + 1); }
    bool isInputChannelStereoPair (int) const override      { return true; }
    bool isOutputChannelStereoPair (int) const override     { return true; }
    using juce::AudioPluginInstance::getParameterName;
    const juce::String getParameterName (int index) override;
    void fillInPluginDescription (juce::PluginDescription& description) const override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // Processing helpers
    void processMidi (juce::AudioBuffer<float>& work, juce::MidiBuffer& midi);
    double getProcessingRate() const noexcept               { return processingRate; }
    int getProcessingBlock() const noexcept                 { return processingBlock; }
    int getOversamplingFactor() const noexcept              { return oversamplingFactor; }
    float getMidiInLevel() const noexcept                   { return midiInLevel.load(); }
    float getMidiOutLevel() const noexcept                  { return midiOutLevel.load(); }
    int getHeldNotes() const noexcept                       { return heldNotes.load(); }
    float getOutputFadeDb() const noexcept                  { return outputFadeLevel.load(); }

    /** Whether the oversampler is left out for silence once its filters have rung out to zero
        (they then give exact zeros); off, it runs on every block (tests compare the two). */
    std::atomic<bool> letOversamplerRest { true };

    /** True when the last block left the oversampler out on both sides. */
    bool isOversamplerResting() const noexcept      { return oversamplerRested.load(); }

    SimpleLimiter* getLimiter() noexcept            { return limiter.get(); }

    /** Audio thread: true when the output fade neither moves nor is about to (not loading, no
        fade-out asked for or one that has finished). */
    bool isOutputFadeSettled() const noexcept
    {
        return ! outputFade.isSmoothing() && ! loading.load()
            && outputFade.getTargetValue() == (fadeOutRequested.load() ? -100.0f : 0.0f);
    }

    //==============================================================================
    // State
    juce::String getNameAsIdentifier() const;
    juce::ValueTree createSessionTree (bool withSession);
    void writeSessionInto (juce::ValueTree& target);
    void applyStateToMeta (juce::ValueTree tree);

    /** The preset's meta tree and the session tree last restored. Hosts, the message thread and
        the load thread all use them, so they are handed over whole under a lock and replaced, never
        changed in place: a tree got here stays as it is. */
    juce::ValueTree getMeta() const;
    juce::ValueTree getState() const;
    void setMetaProperty (const juce::Identifier& name, const juce::var& value);

    /** Hands a new meta tree over whole, in place of the one in use. */
    void replaceMeta (juce::ValueTree newMeta);

    /** Changes a copy of the meta tree and hands it over whole; change must not take treeLock. */
    template <typename Change>
    void changeMeta (Change&& change)
    {
        auto newMeta = getMeta().createCopy();
        change (newMeta);
        replaceMeta (newMeta);
    }

    /** The describing part of a preset or state tree into a meta tree: its properties and a single
        "asset" child (first); nothing else of the tree is copied. */
    static void copyPresetMeta (const juce::ValueTree& source, juce::ValueTree& target);
    /** Stages the session of a state or preset tree, restores its values at once (restoreValues)
        and posts the slower rest (modulators, the subclass's session and extra state) to the
        load-save thread. */
    void LoadStateNode (juce::ValueTree tree, bool unused);
    void applyStateTree (juce::ValueTree tree);
    /** The quick part of a restore from a state or preset tree, on the calling thread: every
        parameter the session keeps, both strips and, through restoreOwnedValues, those of the
        processors this one owns. */
    void restoreValues (const juce::ValueTree& tree);
    /** Every listed parameter's value as the host sees it (normalised), in list order. */
    juce::Array<float> getParameterValues() const;
    /** After a preset or the settings went in: tells the host (on the message thread) of each
        host parameter whose value differs from the one it had heard of. Only the master faces a
        host. A state the host sets itself needs no announcement: the host reads the values. */
    void tellHostOfChanges (const juce::Array<float>& heardByHost);
    /** Tells the host of every host parameter's value, on the message thread. */
    void announceAllToHost();
    /** Tells the host of the listed parameters' values, on the message thread. */
    void announceToHost (const juce::Array<int>& indices);
    /** Called when the host prepares the processor or gives it a state, calls it makes once it has
        connected. An announcement held back while it was connecting goes out when announceHeld
        is set; a host giving a state reads every value itself, so there it is dropped. */
    void hostHasConnected (bool announceHeld = true);
    void resetMetaAndState();

    // Load-save thread and settings
    enum LoadSaveJob { loadSettingsJob = 0, idleSaveJob = 1, loadSessionJob = 2, savePresetJob = 3 };
    bool isBusy()                                           { return isLoading() || isSaving(); }
    void stopLoading();
    /** Stops the threads that call this processor's virtual functions (load-save, preset search,
        connection). A derived processor's destructor calls it first, while its own part is whole. */
    void stopWorkerThreads();
    /** Closes the floating panels that work on this processor (the base's destructor does it
        too). A derived processor whose panels reach into its own members calls it first in its
        destructor, while those members are whole. */
    void closePanels();
    void loadSettingsAsync();
    void setFavourite (int index, const juce::String& name);
    void sendStateChanged();
    /** The processor's settings tree; like the shared settings trees it belongs to the message thread. */
    juce::ValueTree getSettingsTree() const                 { return settings; }

    /** The processor a host drives: this one, or the one that built it. Its callback lock is the
        one the audio thread holds while this processor runs. */
    InternalPlugin& getHostFacingProcessor();

    //==============================================================================
    // Small services
    void claimActiveProcessor();
    bool isActiveProcessor() const;
    void startUsageSession();
    double getVersionNumber() const;
    void releaseLinkTargets (AutoMod* mod);

    /** A display name from an identifier: "_" and blanks start words, each word starts upper case,
        and a capital after a lower-case letter starts one ("my_bass" and "myBass" give "My Bass"). */
    static juce::String identifierToTitle (const juce::String& identifier);

    //==============================================================================
    // The preset store. Presets are ".fx" files (the XML of a tree "Preset") under
    // Presets/<processor name>/<pack>/ of the user and of the shared data root; only the user's
    // root is ever written. Names are put through identifierToTitle before they are looked up.

    /** The newest file of that preset below the processor's folder of the user root, else of the
        shared root (any depth; names compared ignoring case); a non-existent file when none. */
    juce::File findPresetFile (const juce::String& product, const juce::String& name) const;

    /** Loads a preset of the content service by its record ("name", "pack", "id", "price",
        "owned"): at once when its file is here; else, when the user may fetch it (it is free or
        owned), its file is downloaded and the preset loaded when it arrives. False when nothing
        was loaded now. */
    bool loadPresetRecord (const juce::ValueTree& record);

    /** The first file of exactly that name (unnormalised) below the processor's user folder. */
    juce::File getUserPresetFile (const juce::String& name) const;

    /** Writes the current state under the meta tree's "name" into the user root's pack folder
        ("User", or for developer accounts the meta's "pack", default "Core"), through a temporary
        file that then replaces the old one; older copies in other pack folders are removed once the
        new file is in place. False (nothing written) while loading, without a name, or when the name
        or pack would leave the processor's preset folder. */
    bool savePreset();

    /** Reads a preset file; invalid when it holds no XML document with the root "Preset", or one
        nested deeper than NestingGuard::maxDepth. The file is never changed. */
    static juce::ValueTree loadPresetFile (const juce::File& file);

    /** Loads a preset by name: the file is read and applied (its session goes to the load-save
        thread). Without force a preset that is already current is left alone. A missing file is
        asked of the web service when the library knows the preset there; a file that cannot be
        read is left where it is and said (unreadablePresetNotice). True when applied. */
    bool loadPreset (const juce::String& name, bool force);
    void loadPresetAtIndex (int index);
    void nextPreset();
    void previousPreset();

    /** What the user is told of a preset whose file cannot be read. */
    static juce::String unreadablePresetNotice (const juce::String& name);

    /** Registers a preset file (a download): its tree becomes the preset's entry, a file lying loose
        in the processor's user folder moves into its pack folder, and its name joins the names. */
    void addPresetFile (const juce::File& file);

    /** The entry of a preset in the "presets" tree, appended when missing. */
    juce::ValueTree getPresetEntry (const juce::String& name);

    /** Merges a web or file record into its preset entry (see the merge rules in the .cpp). Skipped
        while the preset lock is held elsewhere. */
    void setPresetMeta (juce::ValueTree record, bool force);

    /** After a service record of the loaded preset (the same id, or the same name while the meta
        tree has no id) was merged into its entry: the meta tree takes the properties the entry now
        holds as the record gave them, so what is shown and saved next is the refreshed record. The
        preset keeps its own name. Skipped while the preset lock is held elsewhere. */
    void showRecordInLoadedPreset (const juce::ValueTree& record);

    /** Forgets a preset's entry and deletes its file, then rescans (master only). */
    void removePreset (const juce::String& name);

    /** Asks the web service for a preset's file; a second request in a row for the same name is
        dropped. */
    void downloadPreset (const juce::String& name);

    /** Handles the replies stored by this processor's web client, newest first, on the thread that
        stored them: error replies are dropped; account data, pack and preset records, purchases'
        balances and saved presets' records are merged; finished preset downloads are filed in
        their pack folder and registered, or loaded when they were asked for. */
    void onApiResponses();

    /** Master only: asks the web service for the loaded preset's record (by its id, else by its
        name), merged into the preset's entry, and into the loaded preset's meta, when it comes.
        Does nothing while the preset lock is held elsewhere. */
    void refreshPresetFromServer (bool synchronous);

    /** Asks the web service about the loaded preset's audio clip (by the asset's id, else by the
        meta's "asset_id" or "SampleBankName"). */
    void downloadSampleBank (bool synchronous);

    /** The processor's "packs" tree (one child per pack record its web client was sent), after
        making sure the content library has an entry, with a "presets" child, for the pack of every
        preset entry. */
    juce::ValueTree getPacksTree();

    /** A copy of the meta tree, or for another preset name the tree of its file. */
    juce::ValueTree getMetaTree (const juce::String& name = {}) const;

    /** The meta tree's "name", else the state's "loaded_preset", else the last preset loaded
        without a session of its own; may be empty. */
    juce::String getCurrentPresetName() const;

    /** The normalised names of the preset files found, sorted; navigation indexes this list. */
    juce::StringArray getPresetNames() const;
    int getPresetIndex() const noexcept                      { return presetIndex.load(); }

    /** The lock of the preset-name list; holders keep it briefly (the preset chooser only tries it). */
    juce::CriticalSection& getPresetNamesLock() noexcept    { return presetNamesLock; }

    /** Adds a normalised name to the list when no name equal ignoring case is there; keeps it sorted. */
    void addPresetName (const juce::String& name);

    /** The processor's pack folders (both roots), and the presets of one of them ("" = loose). */
    juce::StringArray getLibraryPresetNames() const;
    juce::StringArray getLibraryPresetFiles (const juce::String& pack) const;

    /** Shortcut slot 0..9: the stored name, else the program name of that slot; "" past the end. */
    juce::String getQuickLaunchPresetName (int slot);

    /** On the master, starts a scan of the preset folders unless one is running. */
    void rescanPresetFolders();

    /** The processor's folder under "Presets" of the user data root. */
    juce::File getUserPresetFolder() const;

    PresetSearcher* getPresetSearcher() const noexcept      { return presetSearcher.get(); }

    /** True for a name that can be a single file or folder name below the preset folder. */
    static bool isSafePresetName (const juce::String& name);

    /** The preset's audio asset (the meta tree's "asset" child): its id, else the meta's
        "asset_id", else its "asset_clip" (-1 when none); its audio address; and the local file in
        the download cache for that address ("" when the asset has no address). */
    int getAssetId() const;
    juce::URL getAssetAudioUrl();
    juce::String getAssetPreviewFile();

    /** The local file that stands for a content address, as the web client files its downloads
        (a preset download maps into the processor's preset folder); with searchShared, a file
        missing below the user's download folder is looked for below the shared one. "" when the
        address would lead outside those folders. */
    juce::String getPreviewFile (const juce::URL& url, bool searchShared) const;

    /** The file loadContent loads for an address: a local address's own file, else the one
        getPreviewFile names (without the shared folder); juce::File() when there is none. */
    juce::File getContentFile (const juce::URL& address) const;

    //==============================================================================
    // Modulation hosting
    void processMods (juce::AudioBuffer<float>& buffer);
    void processAudioMods (juce::AudioBuffer<float>& buffer);
    void setNumMods (int count);
    int getNumMainMods() const;
    AutoMod* getMainMod (int index) const;
    int getNumMetaMods() const;
    AutoMod* getMetaMod (int index) const;

    /** A new main modulator of type 0, 1, 2, 3, 4, 6 or 8, kept before a trailing MIDI modulator;
        null (and nothing changes) for any other type or a kind this program does not have. */
    AutoMod::Ptr addMod (int type);
    MetaMod::Ptr addMetaMod();

    /** Removes a main modulator; the only one left is blanked (type 0, no links) instead. */
    void removeMod (int index);

    /** Replaces a main modulator by a new one of the type (its links are not carried over). */
    void setModType (int index, int type);

    /** Adds each enabled modulator's block into its link targets: per sample into the block of
        parameters flagged for it, and its last value into their accumulators. */
    void applyModLinks (LockedRefArray<AutoMod>& mods, LockedRefArray<AutoMod::ModState>& states,
                        LockedRefArray<AutoMod::ModState>& fallbackStates, int numSamples,
                        bool ensureSize, bool perSample, ParameterValueObject* only);

    /** Gives every modulator position a state and drops states past the last modulator. */
    static void syncModStates (LockedRefArray<AutoMod::ModState>& states, LockedRefArray<AutoMod>& mods);

    /** Sessions ask for at most this many modulators per list; larger counts are taken as damage. */
    static constexpr int maxModsPerList = 256;

    juce::Array<int> touchedParams;
    bool recordAutomation = false;

    //==============================================================================
    // Framework listener callbacks
    void valueChanged (juce::Value&) override {}
    void handleAsyncUpdate() override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    //==============================================================================
    AudioNode inNode { "in" }, outNode { "out" };
    bool copyHostPosition = true;
    float hostSampleRate = 44100.0f;

    LockedRefArray<AutoMod> mainMods, metaMods, midiMods;
    LockedRefArray<AutoMod::ModState> mainStates, metaStates, midiStates;
    LockedRefArray<AutoMod> audioMainMods, audioMetaMods, audioMidiMods;
    LockedRefArray<AutoMod::ModState> audioMainStates, audioMetaStates, audioMidiStates;
    std::atomic<juce::uint32> modsDirty { 7 };

    std::atomic<bool> loading { false };
    // A VST3 host connects its controller from its own thread, while this plug-in's message
    // thread runs beside it; announcements wait until the host has called in after connecting.
    std::atomic<bool> hostConnected { false }, hostAnnouncementHeld { false };
    juce::MidiKeyboardState keyboardState;
    std::atomic<int> heldNotes { 0 };
    bool armToRec = false;
    int lastProgram = -1;
    int currentProgram = 0;

    int oversamplingFactor = 1;
    int oversamplingMaxRate = 96000;

    /** The preset lock: guards the preset trees and keeps loads and saves of the meta and state
        apart; the load-save thread holds it for each whole job and a save holds it. Re-entrant. */
    juce::CriticalSection stateLock;
    juce::CriticalSection treeLock;     // guards the handles of meta, state, restoredState and pendingSession (held briefly)
    juce::ValueTree packs { "packs" }, presets { "presets" }, meta { "meta" },
                    state { "state" }, settings { "settings" }, restoredState { "state" };
    juce::StringArray favourites;

    bool loadsDefaultPreset = true;

    /** The name of the preset applied last; empty before any. */
    juce::String currentPresetName;

    /** Where navigation starts: an index into the preset names, -1 when unknown. */
    std::atomic<int> presetIndex { -1 };

    /** The preset last loaded without a session of its own (navigation reads it). */
    juce::String lastLoadedName;

    /** A preset whose load waits for its download; written by loads, read by the thread that
        stores the download's reply (under requestedNameLock). */
    juce::String requestedName;
    juce::CriticalSection requestedNameLock;

    /** Set by every preset load; the first prepare loads "Default" only while it is clear. */
    std::atomic<bool> presetLoadRequested { false };
    bool suppressDefaultPreset = false;
    int pluginUid = -1;
    bool isSamplePlayer = false;

    std::unique_ptr<API_Adaptor> api;
    std::shared_ptr<MySharedData> shared;

    std::unique_ptr<MidiParam> intPlugEnabled, gain, mix, live;

protected:
    /** True when any modulator list holds a modulator that can move a parameter. */
    bool hasActiveModulators() const;

    std::unique_ptr<SimpleLimiter> limiter;
    std::unique_ptr<EffectsHost> effects;

    /** For a processor whose output runs behind its input (one that reports a latency): the dry
        copy that "Mix", the load fade and a load's skipped own step let through is delayed by
        getDryDelay, so no setting and no load lets the input out earlier than the latency the
        host was told. Makes room for up to maximumDelay processing samples; call it from
        prepare (every preparation drops the room made before). */
    void prepareDryDelay (int maximumDelay);

    /** How far (processing samples) the dry copy runs behind the input in a block of numSamples;
        audio thread, asked only after prepareDryDelay. */
    virtual int getDryDelay (int numSamples) const noexcept     { juce::ignoreUnused (numSamples); return 0; }

private:
    void processChunk (juce::AudioBuffer<float>& hostBuffer, juce::MidiBuffer& midi);
    /** Puts the block's dry copy into the dry delay and takes it back out getDryDelay late. */
    void delayDryCopy (int numSamples);
    void rebuildOversampler (int numChannels, int hostBlock);
    static bool isExactlySilent (const juce::AudioBuffer<float>& b, int numSamples);
    juce::int64 oversamplerRingOut() const noexcept;
    void updateMidiLevel (const juce::MidiBuffer& midi, std::atomic<float>& level);
    static void copyMidiScaled (const juce::MidiBuffer& source, juce::MidiBuffer& dest,
                                int multiplier, int divisor, int limit = -1);
    void startLoadSaveJob (int job, juce::ValueTree jobTree, int stopTimeoutMs, juce::ValueTree source = {});
    /** Waits for a settings job in progress to end (never cuts it short). */
    void finishSettingsJob();
    /** Before a restore: settings read for the same parameters go in first, not after it. */
    void letSettingsGoFirst();
    /** The master's output fades to dry before restored values go in; returns at once when no
        audio is running (a silent output cannot click). */
    void fadeOutForRestore();
    /** The session tree of a state or preset tree (its own child, a legacy child or a legacy
        hexadecimal "state"); invalid when it holds none. */
    juce::ValueTree findSessionTree (const juce::ValueTree& tree) const;
    void restoreSessionValues (juce::ValueTree session);
    /** The session tree of a restore whose slower parts have not all gone in yet, else invalid. */
    juce::ValueTree getPendingSession() const;
    /** Runs a call that reaches the host (parameter announcements, display updates) on the message
        thread, never while a host's thread is inside setStateInformation. */
    void callHostFromMessageThread (std::function<void (InternalPlugin&)> call);
    void runLoadSessionJob (juce::ValueTree tree);
    /** The end of a session load: the staged session is done with, the settings and the host hear of it. */
    void finishSessionLoad();
    void runLoadSettingsJob (juce::ValueTree tree);
    void applyLoadedSettings (juce::ValueTree jobTree, juce::ValueTree stored, bool unreadable);
    /** Applies settings the load thread has read and handed over, if any are waiting. */
    void applyPendingSettings();
    void applyModulationToParameters();
    void refreshModSnapshot (juce::uint32 bit, LockedRefArray<AutoMod>& mods, LockedRefArray<AutoMod::ModState>& states,
                             LockedRefArray<AutoMod>& audioMods, LockedRefArray<AutoMod::ModState>& audioStates);
    void clearPerSampleBlocks (LockedRefArray<AutoMod>& audioMods, int numSamples);
    void holdLinks (std::initializer_list<LockedRefArray<AutoMod>*> lists);
    void releaseLinks();
    void recordBlockTarget (MidiParam* target, ParameterValueObject* valueObject);

    /** Holds the links of a pass's modulators for the pass, those it can take at once. */
    struct ScopedLinkHold
    {
        ScopedLinkHold (InternalPlugin& p, std::initializer_list<LockedRefArray<AutoMod>*> lists) : owner (p)  { owner.holdLinks (lists); }
        ~ScopedLinkHold()                                                                                       { owner.releaseLinks(); }
        InternalPlugin& owner;
    };
    void installMainMod (int index, AutoMod::Ptr newMod, bool keepMidiLast = true);
    void moveMidiModLast();
    void retire (juce::uint32 bit, juce::ReferenceCountedObject* object);
    void purgeRetired (juce::uint32 bit);
    void markModsChanged (juce::uint32 bit);
    static void changeLinkCounts (AutoMod& mod, int delta);
    AutoMod::Ptr loadModulator (juce::ValueTree child, int type);
    void loadModList (juce::ValueTree tree, const char* countKey, const char* childPrefix, juce::uint32 bit,
                      LockedRefArray<AutoMod>& mods, LockedRefArray<AutoMod::ModState>& states);
    int findParamIndexByValueObject (const ParameterValueObject* vo) const;
    /** One reply of onApiResponses; false ends the pass, leaving this reply and older ones stored. */
    bool handleStoredReply (const API_Adaptor::Response& reply, const juce::String& baseAddress);
    void fileDownloadedPreset (const API_Adaptor::Response& reply);
    void setRequestedName (const juce::String& name);

    bool isMaster = false;
    bool usageSessionStarted = false;
    juce::WeakReference<InternalPlugin> parent;
    const juce::CriticalSection* slotLock = nullptr;

    // The load fade belongs to the audio thread; other threads ask for a fade-out through
    // fadeOutRequested and watch the level it publishes.
    juce::LinearSmoothedValue<float> outputFade { -100.0f };
    std::atomic<float> outputFadeLevel { -100.0f };
    std::atomic<juce::uint32> blocksProcessed { 0 };    // by the audio road, so a fade wait sees whether audio runs
    std::atomic<bool> fadeOutRequested { false };
    juce::LinearSmoothedValue<float> mixRamp { 1.0f };
    std::atomic<float> midiInLevel { 0.0f }, midiOutLevel { 0.0f };

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    int oversamplerChannels = 0;
    int oversamplerBlock = 0;
    float* oversampledChannels[64] {};                 // the up-sampler's own output, which the down-sampler reads
    int upSampledChannels = 0, upSampledLength = 0;
    juce::int64 silentUpRun = 0, silentDownRun = 0;     // exact zeros each side of the oversampler has taken in a row
    std::atomic<bool> oversamplerRested { false };

    juce::AudioBuffer<float> workBuffer, dryBuffer;
    juce::AudioBuffer<float> dryDelayLine;              // no samples unless the subclass asked for it
    int dryDelayWrite = 0;
    juce::MidiBuffer processMidiCopy, chunkMidi, chunkMidiOut, learnMidiCopy, fxScratchMidi;

    double processingRate = 44100.0;
    int processingBlock = 512;
    int preparedHostBlock = 0;

    // Modulators and states taken out of a list stay here until the audio side has let go of
    // them too, so that none is ever destroyed on the audio thread. Guarded by the list's lock.
    juce::ReferenceCountedArray<juce::ReferenceCountedObject> retiredMain, retiredMeta, retiredMidi;
    LockedRefArray<AutoMod::ModState> noStates;

    // The modulators whose links the audio thread holds for the pass it runs, and the targets the
    // block's links have moved, whose accumulators the end of the block turns into values (audio
    // thread only).
    std::array<AutoMod*, 3 * maxModsPerList> heldLinkLocks {};
    int numHeldLinkLocks = 0;
    struct BlockTarget { MidiParam* param; ParameterValueObject* valueObject; };
    std::array<BlockTarget, 512> blockTargets {};
    int numBlockTargets = 0;
    bool switchingEnabledForGesture = false;
    mutable std::atomic<bool> listActive[3] {};     // main, META, MIDI: had something to run when last looked at

    std::unique_ptr<PlugLoadSave> loadSave;

    // A restore's values go in at once; its slower parts (modulators, the subclass's session and
    // extra state) follow on the load-save thread. Until they have, the state written for hosts
    // and presets takes those parts from the staged session, so it is what was set.
    juce::ValueTree pendingSession;                 // guarded by treeLock
    juce::ValueTree loadingSource;                  // the staged session the running job restores (set before it starts)

    // Held while a host's thread is inside setStateInformation: calls that reach the host from the
    // message thread take it only when free (JUCE's Linux VST3 wrapper shares its in-set-state
    // flag and cached values between the host's thread and that thread without a lock).
    juce::CriticalSection hostStateLock;
    std::atomic<bool> settingsHandOver { false };   // settings read, not yet applied on the message thread
    struct PendingSettings { juce::ValueTree jobTree, stored; bool unreadable = false; };   // none while jobTree is invalid
    juce::CriticalSection pendingSettingsLock;
    PendingSettings pendingSettings;
    juce::String settingsJobName;                   // taken before the job starts: the load thread makes no virtual call
    std::unique_ptr<PresetSearcher> presetSearcher;

    // Held by the master inside a plug-in wrapper: lets the wrapper's message thread sleep.
    std::shared_ptr<MessageThreadIdler> messageThreadIdler;

    juce::CriticalSection presetNamesLock;
    juce::StringArray presetNames;
    std::atomic<juce::AudioPlayHead*> storedPlayHead { nullptr };

    /** Taken after stateLock by every change to the list of preset entries: once that list is
        the library's (the folder scan hands it over), the library's lock, under which the library
        files downloaded presets into the same list from its own threads; before, one of this
        processor's own. */
    juce::CriticalSection& getPresetListLock();
    juce::CriticalSection ownPresetListLock;
    std::atomic<bool> presetsAreLibrarys { false };     // set under stateLock

    JUCE_DECLARE_WEAK_REFERENCEABLE (InternalPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};

// createPluginFilter(), which JUCE's plug-in wrappers and the standalone program call, builds the
// product processor, marks it master and registers its parameters (see GrooveLatheProc.cpp).
