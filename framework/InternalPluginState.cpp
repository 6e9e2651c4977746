// Session and preset state of the processor base, the load-save thread's jobs and the settings file.

#include "framework/InternalPlugin.h"
#include "framework/PresetScanner.h"
#include "framework/InternalPluginThreads.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "framework/NestingGuard.h"
#include "effects/EffectsHost.h"

namespace
{
    juce::ValueTree readHexState (const juce::String& hex)
    {
        juce::MemoryBlock block;
        block.loadFromHexString (hex);
        return NestingGuard::readTreeData (block.getData(), block.getSize());
    }

    /** Appends the stored links whose parameter exists; the others are dropped. */
    void readModLinks (InternalPlugin& processor, const juce::ValueTree& child, AutoMod& mod)
    {
        for (const auto& link : child.getChildWithName ("modLinks"))
        {
            if (! link.hasType ("link"))
                continue;

            const int p = link.getProperty ("paramIndex", -1);
            const float amount = (float) (double) link.getProperty ("scalar", 0.0);

            if (! juce::isPositiveAndBelow (p, processor.getNumParams()) || ! std::isfinite (amount))
                continue;

            auto* param = processor.getParam (p);
            mod.addLink (param, amount);

            if (auto* vo = param->getValueObject())
                ++vo->numModLinks;
        }
    }

    /** Whether a session tree carries the parameter: save mode 0 always, save mode 1 only in a
        tree with a "session" part and the parameter's own node. */
    bool restoresFromSession (const MidiParam& p, const juce::ValueTree& tree)
    {
        return p.saveMode == 0
            || (p.saveMode == 1 && tree.getChildWithName ("session").isValid()
                                && tree.getChildWithName (p.getNodeName()).isValid());
    }

    /** A child "mod" + i, "metaMod" + i or "midiMod" + i of a session tree, for the given prefix. */
    bool isListChild (const juce::ValueTree& child, const juce::String& prefix)
    {
        const auto type = child.getType().toString();
        return type.length() > prefix.length() && type.startsWith (prefix)
            && type.substring (prefix.length()).containsOnly ("0123456789");
    }

    /** The child of a session tree holding an effect chain. */
    const juce::Identifier effectsChainType ("effectsChain");

    bool isModKind (int type)
    {
        return type == AutoMod::LFO || type == AutoMod::ENV || type == AutoMod::ADSR || type == AutoMod::SEQ
            || type == AutoMod::CURVE || type == AutoMod::AUDIO || type == AutoMod::MIDI;
    }
}

//==============================================================================
juce::String InternalPlugin::getNameAsIdentifier() const
{
    return getName().retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree root ("state");
    const auto metaNow = getMeta();

    for (int i = 0; i < metaNow.getNumProperties(); ++i)
        root.setProperty (metaNow.getPropertyName (i), metaNow.getProperty (metaNow.getPropertyName (i)), nullptr);

    for (const auto& child : metaNow)
        root.appendChild (child.createCopy(), nullptr);

    writeSessionInto (root);

    // What the engine learned belongs to the host's project (not to presets): without it a
    // reopened project would have forgotten every learned sound.
    auto sessionTree = root.getChildWithName (getNameAsIdentifier().isNotEmpty() ? getNameAsIdentifier() : juce::String ("invalid"));

    if (sessionTree.isValid())
    {
        juce::ValueTree session ("session");
        const auto pendingLearned = getPendingSession().getChildWithName ("session");

        // A restore under way has not taken its learned state in yet: it is the one it restores.
        if (pendingLearned.isValid())
            session = pendingLearned.createCopy();
        else
            saveSessionState (session);

        if (session.getNumProperties() > 0 || session.getNumChildren() > 0)
        {
            sessionTree.removeChild (sessionTree.getChildWithName ("session"), nullptr);
            sessionTree.addChild (session, 0, nullptr);
        }

        // So does the master's own effect chain (presets leave it as it is): without it a
        // reopened project, or the standalone program's next start, would have lost its effects.
        // A restore under way writes the chain it restores.
        if (isMaster && effects != nullptr)
        {
            const auto pendingChain = getPendingSession().getChildWithName (effectsChainType);

            if (pendingChain.isValid())
            {
                sessionTree.removeChild (sessionTree.getChildWithName (effectsChainType), nullptr);
                sessionTree.appendChild (pendingChain.createCopy(), nullptr);
            }
            else
            {
                effects->saveState (sessionTree);
            }
        }
    }

    juce::MemoryOutputStream out (destData, false);
    root.writeToStream (out);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    // Hosts read every value themselves once they have set a state (JUCE's VST3 wrapper does,
    // right after this call), so nothing here is announced; and nothing announced elsewhere runs
    // while the host's thread is in here (see callHostFromMessageThread).
    const juce::ScopedLock hostLock (hostStateLock);
    hostHasConnected (false);

    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Counts and sizes are checked before the framework's reader trusts them, and the nesting
    // before it descends into it: a host's project is outside input like any file.
    auto tree = NestingGuard::readTreeData (data, (size_t) sizeInBytes);

    if (! tree.isValid())
        return;

    // The project's meta data takes the place of what an earlier project or preset left: merged
    // in (or dropped while a load job holds the preset lock), the next state written would carry
    // that one's name and asset.
    juce::ValueTree newMeta ("meta");
    copyPresetMeta (tree, newMeta);
    replaceMeta (newMeta);

    if (! findSessionTree (tree).isValid())
        return;

    fadeOutForRestore();
    LoadStateNode (tree, false);
    fadeOutRequested = false;
}

void InternalPlugin::writeSessionInto (juce::ValueTree& target)
{
    auto session = createSessionTree (false);
    auto child = target.getOrCreateChildWithName (session.getType(), nullptr);
    child.copyPropertiesAndChildrenFrom (session, nullptr);

    auto asset = getMeta().getChildWithName ("asset");
    if (asset.isValid())
        target.addChild (asset.createCopy(), 0, nullptr);
}

juce::ValueTree InternalPlugin::createSessionTree (bool withSession)
{
    // A settings job in progress is short and never cut short; the state waits for it.
    finishSettingsJob();

    // A restore's values are in at once; the parts still loading on the load-save thread are
    // written as the restore will leave them, from the session it restores. Written as they are
    // now, they would be the previous session's, and a host saving now would keep that one.
    const auto pending = getPendingSession();

    juce::ValueTree tree (getNameAsIdentifier().isNotEmpty() ? getNameAsIdentifier() : juce::String ("invalid"));

    if (withSession)
        saveSessionState (tree.getOrCreateChildWithName ("session", nullptr));

    intPlugEnabled->saveState (tree);

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            if (p->saveMode == 0 || (p->saveMode == 1 && withSession))
                p->saveState (tree);

    inNode.saveState (tree.getOrCreateChildWithName ("inNode", nullptr));
    outNode.saveState (tree.getOrCreateChildWithName ("outNode", nullptr));

    auto writeList = [this, &tree] (LockedRefArray<AutoMod>& list, const char* countKey, const char* childPrefix)
    {
        // A copy of the list as it is now: a loader may be changing it on its own thread.
        juce::ReferenceCountedArray<AutoMod> mods;
        {
            const juce::ScopedLock sl (list.lock);
            mods = list.array;
        }

        const int count = mods.size();
        tree.setProperty (countKey, count, nullptr);

        for (int i = 0; i < count; ++i)
        {
            AutoMod::Ptr mod (mods[i]);

            if (mod == nullptr)
                continue;

            auto child = tree.getOrCreateChildWithName (childPrefix + juce::String (i), nullptr);
            child.setProperty ("modType", mod->getType(), nullptr);
            mod->saveState (child);

            const auto links = mod->getLinks();

            if (! links.isEmpty())
            {
                auto linksTree = child.getOrCreateChildWithName ("modLinks", nullptr);

                for (const auto& link : links)
                {
                    juce::ValueTree linkTree ("link");

                    if (auto* target = link.target.get())
                    {
                        const int index = findParamIndexByValueObject (target->getValueObject());

                        if (index >= 0)
                        {
                            linkTree.setProperty ("paramIndex", index, nullptr);
                            linkTree.setProperty ("scalar", (double) link.scalar, nullptr);
                        }
                    }

                    linksTree.appendChild (linkTree, nullptr);
                }
            }
        }
    };

    // A restore leaves a list it has a count for as stored, and any other as it is.
    auto writeOrCopyList = [&] (LockedRefArray<AutoMod>& list, const char* countKey, const char* childPrefix)
    {
        if (! pending.hasProperty (countKey))
        {
            writeList (list, countKey, childPrefix);
            return;
        }

        tree.setProperty (countKey, pending.getProperty (countKey), nullptr);

        for (const auto& child : pending)
            if (isListChild (child, childPrefix))
                tree.appendChild (child.createCopy(), nullptr);
    };

    writeOrCopyList (mainMods, "numOfMods", "mod");
    writeOrCopyList (metaMods, "numOfMetaMods", "metaMod");
    writeOrCopyList (midiMods, "numOfMidiMods", "midiMod");

    if (pending.isValid())
    {
        // The subclass's extra state: every child the parts above do not write.
        auto writtenAbove = [this] (const juce::ValueTree& child)
        {
            const auto type = child.getType();

            if (type == juce::Identifier ("session") || type == juce::Identifier ("inNode") || type == juce::Identifier ("outNode")
                 || (isMaster && type == effectsChainType)
                 || isListChild (child, "mod") || isListChild (child, "metaMod") || isListChild (child, "midiMod")
                 || type == intPlugEnabled->getNodeName())
                return true;

            for (int i = 0; i < getNumParams(); ++i)
                if (auto* p = getParam (i))
                    if (type == p->getNodeName())
                        return true;

            return false;
        };

        for (const auto& child : pending)
            if (! writtenAbove (child))
                tree.appendChild (child.createCopy(), nullptr);
    }
    else
    {
        saveExtraState (tree);
    }

    const auto metaNow = getMeta();

    if (metaNow.hasProperty ("name"))
        tree.setProperty ("loaded_preset", metaNow.getProperty ("name"), nullptr);

    {
        const juce::ScopedLock sl (treeLock);
        restoredState = state.createCopy();
    }

    return tree;
}

int InternalPlugin::findParamIndexByValueObject (const ParameterValueObject* vo) const
{
    if (vo == nullptr)
        return -1;

    for (int i = 0; i < getNumParams(); ++i)
        if (getValueObject (i) == vo)
            return i;

    return -1;
}

void InternalPlugin::applyStateToMeta (juce::ValueTree tree)
{
    const juce::ScopedTryLock stl (stateLock);

    if (! stl.isLocked() || ! tree.isValid())
        return;

    // Built beside the tree in use and handed over whole.
    changeMeta ([&tree] (juce::ValueTree& m) { copyPresetMeta (tree, m); });
}

void InternalPlugin::copyPresetMeta (const juce::ValueTree& source, juce::ValueTree& target)
{
    for (int i = 0; i < source.getNumProperties(); ++i)
        target.setProperty (source.getPropertyName (i), source.getProperty (source.getPropertyName (i)), nullptr);

    // One asset, first: readers take the first child of a type, and copying the session or
    // further assets in would make the meta (and every state written from it) grow with each load.
    const auto asset = source.getChildWithName ("asset");

    if (asset.isValid())
    {
        for (int i = target.getNumChildren(); --i >= 0;)
            if (target.getChild (i).hasType ("asset"))
                target.removeChild (i, nullptr);

        target.addChild (asset.createCopy(), 0, nullptr);
    }

    target.removeChild (target.getChildWithName ("state"), nullptr);
}

juce::ValueTree InternalPlugin::getMeta() const
{
    const juce::ScopedLock sl (treeLock);
    return meta;
}

void InternalPlugin::replaceMeta (juce::ValueTree newMeta)
{
    const juce::ScopedLock sl (treeLock);
    meta = newMeta;
}

juce::ValueTree InternalPlugin::getState() const
{
    const juce::ScopedLock sl (treeLock);
    return state;
}

void InternalPlugin::setMetaProperty (const juce::Identifier& name, const juce::var& value)
{
    changeMeta ([&] (juce::ValueTree& m) { m.setProperty (name, value, nullptr); });
}

void InternalPlugin::LoadStateNode (juce::ValueTree tree, bool)
{
    if (! tree.isValid() || (tree.getNumChildren() == 0 && tree.getNumProperties() == 0))
        return;

    const auto id = getNameAsIdentifier();
    auto session = findSessionTree (tree);

    if (! session.isValid())
        return;

    if (session.getParent() == tree)
        tree.removeProperty ("state", nullptr);

    // The new trees are made here and handed over whole: hosts call this on threads of their
    // own while the message thread and the load thread read the trees.
    auto restored = session;
    juce::ValueTree newMeta;

    const auto presetName = session.getProperty ("loaded_preset").toString();

    if (presetName.isNotEmpty())
    {
        const auto file = findPresetFile (getName(), presetName);

        if (file.existsAsFile())
        {
            auto fileTree = loadPresetFile (file);

            if (fileTree.isValid())
            {
                if (fileTree.hasProperty ("state"))
                {
                    auto decoded = readHexState (fileTree.getProperty ("state").toString());
                    if (decoded.isValid())
                        restored = decoded;
                }
                else if (fileTree.getChildWithName (id).isValid())
                {
                    restored = fileTree.getChildWithName (id).createCopy();
                }

                newMeta = getMeta().createCopy();
                copyPresetMeta (fileTree, newMeta);
                newMeta.removeProperty ("state", nullptr);

                if (! newMeta.getChildWithName ("asset").isValid())
                    newMeta.addChild (juce::ValueTree ("asset"), 0, nullptr);
            }
        }
    }

    {
        const juce::ScopedLock sl (treeLock);
        state = session;
        restoredState = restored;
        pendingSession = session;

        if (newMeta.isValid())
            meta = newMeta;
    }

    // The values go in now, so whoever reads them next (a host right after setting the state)
    // reads the restored ones. The readers fill in missing nodes: they work on a copy.
    restoreSessionValues (session.createCopy());

    // The rest follows on the load thread, with the output faded until it is in.
    loading = true;

    juce::WeakReference<InternalPlugin> weakThis (this);

    if (! juce::MessageManager::callAsync ([weakThis, source = session, jobTree = session.createCopy()]
         {
             if (auto* p = weakThis.get())
                 p->startLoadSaveJob (loadSessionJob, jobTree, 3000, source);
         }))
    {
        const juce::ScopedLock sl (treeLock);
        pendingSession = {};
        loading = false;
    }
}

juce::ValueTree InternalPlugin::findSessionTree (const juce::ValueTree& tree) const
{
    if (! tree.isValid())
        return {};

    const auto id = getNameAsIdentifier();
    auto session = tree.getChildWithName (id);

    if (! session.isValid() && id == "Currentwise")
        session = tree.getChildWithName ("Selfsweep");

    if (session.isValid())
        return session;

    if (tree.hasProperty ("state"))
        return readHexState (tree.getProperty ("state").toString());

    return {};
}

juce::ValueTree InternalPlugin::getPendingSession() const
{
    const juce::ScopedLock sl (treeLock);
    return pendingSession;
}

void InternalPlugin::restoreValues (const juce::ValueTree& tree)
{
    auto session = findSessionTree (tree);

    if (session.isValid())
        restoreSessionValues (session.createCopy());
}

void InternalPlugin::restoreSessionValues (juce::ValueTree tree)
{
    // A session without children restores nothing.
    if (tree.getNumChildren() == 0)
        return;

    letSettingsGoFirst();

    {
        // The values change between two blocks of the processor the host drives (or of the slot
        // that runs this one), never in the middle of one: the audio thread reads them without locks.
        const juce::ScopedLock sl (slotLock != nullptr ? *slotLock : getHostFacingProcessor().getCallbackLock());

        if (! isMaster)
            intPlugEnabled->loadState (tree);

        for (int i = 0; i < getNumParams(); ++i)
            if (auto* p = getParam (i))
                if (restoresFromSession (*p, tree))
                    p->loadState (tree);

        inNode.loadState (tree.getOrCreateChildWithName ("inNode", nullptr));
        outNode.loadState (tree.getOrCreateChildWithName ("outNode", nullptr));
    }

    // Outside the lock: an owned processor's reset may wait for its own threads.
    restoreOwnedValues (tree);
}

void InternalPlugin::letSettingsGoFirst()
{
    if (! isMaster)
        return;

    // Read settings are applied on the message thread, to the same parameters: the session goes
    // in after them, not beside them.
    finishSettingsJob();

    if (! settingsHandOver.load())
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applyPendingSettings();
        return;
    }

    for (int waited = 0; settingsHandOver.load() && waited < 5000; waited += 5)
        juce::Thread::sleep (5);
}

void InternalPlugin::fadeOutForRestore()
{
    if (! isMaster)
        return;

    // The audio thread keeps processing but fades out; the values go in once it is silent. A
    // processor the host is not running makes no sound to fade: the wait ends once no block has
    // come for a few block lengths.
    fadeOutRequested = true;

    const double rate = getSampleRate();
    const int idleLimitMs = juce::jmax (100, rate > 0.0 ? (int) (4000.0 * getBlockSize() / rate) : 0);
    auto blocksSeen = blocksProcessed.load();
    int idleMs = 0;

    for (int waited = 0; waited < 500 && outputFadeLevel.load() > -100.0f && ! isSuspended(); waited += 5)
    {
        juce::Thread::sleep (5);
        const auto blocksNow = blocksProcessed.load();

        if (blocksNow != blocksSeen)
        {
            blocksSeen = blocksNow;
            idleMs = 0;
        }
        else if ((idleMs += 5) >= idleLimitMs)
        {
            break;
        }
    }
}

void InternalPlugin::applyStateTree (juce::ValueTree tree)
{
    finishSettingsJob();
    stopLoading();

    resetMetaAndState();
    applyStateToMeta (tree);

    fadeOutForRestore();
    const auto heardByHost = getParameterValues();
    LoadStateNode (tree, false);
    fadeOutRequested = false;
    tellHostOfChanges (heardByHost);
}

void InternalPlugin::resetMetaAndState()
{
    const juce::ScopedLock sl (treeLock);
    meta = juce::ValueTree ("meta");
    state = juce::ValueTree ("state");
}

//==============================================================================
void InternalPlugin::startLoadSaveJob (int job, juce::ValueTree jobTree, int stopTimeoutMs, juce::ValueTree source)
{
    finishSettingsJob();
    loadSave->stop (stopTimeoutMs);
    loadingSource = source;
    loadSave->startJob (job, jobTree);
}

void InternalPlugin::finishSettingsJob()
{
    // The settings are no job to give up for another: cut short, this processor would run without
    // the user's settings (learned keys, favourites, kept values). The job reads one small file
    // and hands it to the message thread without waiting for it.
    if (loadSave->getRunningJob() == loadSettingsJob && juce::Thread::getCurrentThread() != loadSave.get())
        loadSave->waitForThreadToExit (6000);
}

void InternalPlugin::stopLoading()
{
    loading = false;
    loadSave->stop (6000);

    // A restore given up keeps no staged parts: what is written from now on is what is loaded.
    const juce::ScopedLock sl (treeLock);
    pendingSession = {};
}

void InternalPlugin::stopWorkerThreads()
{
    // The content rescanner drives the others (loads, requests): it goes first.
    Preset_Scanner::stopFor (*this);
    api->stop (10000);
    presetSearcher->stop (3000);
    stopLoading();
}

void InternalPlugin::loadSettingsAsync()
{
    if (! isMaster || settings.getNumProperties() > 0)
        return;

    // A restore's slower parts are loading: the settings job would cut them short. The restore
    // asks for the settings itself once they are in.
    if (loadSave->getRunningJob() == loadSessionJob && getPendingSession().isValid())
        return;

    settings.setProperty ("loaded", 1, nullptr);

    // The load thread must not ask a subclass for its name: the subclass may be going away. No
    // settings job runs yet (this is the first), so nothing reads the name while it is set.
    settingsJobName = getName();
    startLoadSaveJob (loadSettingsJob, settings, 1000);
}

void InternalPlugin::setFavourite (int index, const juce::String& name)
{
    if (juce::isPositiveAndBelow (index, favourites.size()))
        favourites.set (index, name);
}

void InternalPlugin::sendStateChanged()
{
    if (getMeta().isValid())
        sendChangeMessage();
}

void InternalPlugin::PlugLoadSave::run()
{
    const juce::ScopedLock sl (owner.stateLock);

    switch (job.load())
    {
        case loadSessionJob:   owner.runLoadSessionJob (jobTree); break;
        case loadSettingsJob:  owner.runLoadSettingsJob (jobTree); break;
        default: break; // saving presets is done directly by the preset code
    }
}

void InternalPlugin::runLoadSessionJob (juce::ValueTree tree)
{
    auto* thread = juce::Thread::getCurrentThread();
    auto shouldExit = [thread] { return thread != nullptr && thread->threadShouldExit(); };

    // This job counts as loading, so the audio thread is fading out already.
    for (int waited = 0; isMaster && outputFadeLevel.load() > -100.0f && ! isSuspended() && waited < 500; waited += 25)
    {
        if (shouldExit())
            return;

        juce::Thread::sleep (25);
    }

    if (shouldExit())
        return;

    // The values went in when the session was staged (restoreSessionValues); the slower parts
    // follow here. A session without children has none.
    if (tree.getNumChildren() == 0)
    {
        finishSessionLoad();
        return;
    }

    auto session = tree.getChildWithName ("session");

    const int numMods = juce::jlimit (0, maxModsPerList, (int) tree.getProperty ("numOfMods", 4));
    setNumMods (numMods);

    for (int i = 0; i < numMods; ++i)
    {
        if (shouldExit())
            return;

        auto child = tree.getOrCreateChildWithName ("mod" + juce::String (i), nullptr);
        int type = -1;

        if (child.hasProperty ("modType"))
            type = (int) child.getProperty ("modType");
        else if (child.getNumChildren() == 0 && child.getNumProperties() == 0)
            type = AutoMod::MOD;
        else if (child.getChildWithName ("Phase").isValid())   type = AutoMod::LFO;
        else if (child.getChildWithName ("Attack").isValid())  type = AutoMod::ADSR;
        else if (child.getChildWithName ("Steps").isValid())   type = AutoMod::SEQ;
        else if (child.hasProperty ("midiType"))               type = AutoMod::MIDI;

        if (type < 0)
            continue;   // legacy content of no known kind

        // Positions are filled as stored; moving a MIDI modulator to the end in the middle of the
        // walk would have a later position overwrite it, so the order is settled after the walk.
        if (! child.hasProperty ("modType") && type == AutoMod::MOD)
        {
            auto* existing = getMainMod (i);

            if (existing == nullptr || existing->getType() != AutoMod::MOD)
                installMainMod (i, AutoMod::createOfType (AutoMod::MOD), false);

            continue;
        }

        // Built and filled before it joins the list: the audio thread walks the links of listed
        // modulators, so they are never changed there.
        installMainMod (i, loadModulator (child, type), false);
    }

    moveMidiModLast();

    // Older sessions kept link amounts per parameter.
    for (int i = 0; i < getNumParams(); ++i)
    {
        auto* p = getParam (i);
        if (p == nullptr)
            continue;

        const auto name = p->getIdentifier().isNotEmpty() ? p->getIdentifier() : juce::String ("invalid");
        auto node = tree.getChildWithName (name);

        if (! node.isValid() || ! node.hasProperty ("mod_scalars"))
            continue;

        juce::Array<float> amounts;
        const auto& scalars = node.getProperty ("mod_scalars");

        if (auto* arr = scalars.getArray())
            for (const auto& v : *arr)
                amounts.add ((float) v);
        else
            for (const auto& token : juce::StringArray::fromTokens (scalars.toString(), " ", {}))
                if (token.isNotEmpty())
                    amounts.add (token.getFloatValue());

        const juce::ScopedLock sl (mainMods.lock);

        for (int j = 0; j < juce::jmin (amounts.size(), mainMods.array.size()); ++j)
        {
            if (amounts[j] == 0.0f || ! std::isfinite (amounts[j]))
                continue;

            auto* mod = mainMods.array.getUnchecked (j).get();

            if (! mod->hasLinkTo (p))
            {
                mod->addLink (p, amounts[j]);

                if (auto* vo = p->getValueObject())
                    ++vo->numModLinks;
            }
        }

        markModsChanged (1);
    }

    // Lists the loader of old never read back, so a reopened session kept none of them.
    loadModList (tree, "numOfMetaMods", "metaMod", 2, metaMods, metaStates);
    loadModList (tree, "numOfMidiMods", "midiMod", 4, midiMods, midiStates);

    if (shouldExit())
        return;

    if (session.isValid())
        loadSessionState (session);

    loadExtraState (tree);

    // Only a host's project carries the master's own chain; a preset leaves the chain alone.
    if (isMaster && effects != nullptr && tree.getChildWithName (effectsChainType).isValid())
        effects->loadState (tree);

    if (shouldExit())
        return;

    finishSessionLoad();
}

void InternalPlugin::finishSessionLoad()
{
    bool restoreComplete = false;

    {
        // The staged session is no longer needed for writing the state, unless a newer restore
        // has been staged meanwhile (its own job follows).
        const juce::ScopedLock sl (treeLock);

        if (pendingSession == loadingSource)
        {
            pendingSession = {};
            restoreComplete = true;
        }
    }

    // The settings load belongs on the message thread, and so do the calls that reach the host.
    juce::WeakReference<InternalPlugin> weakThis (this);
    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* p = weakThis.get())
            if (p->isMaster)
                p->loadSettingsAsync();
    });

    callHostFromMessageThread ([] (InternalPlugin& p)
    {
        p.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true)
                                                                          .withParameterInfoChanged (true)
                                                                          .withProgramChanged (true));
    });

    sendChangeMessage();
    sendStateChanged();

    if (restoreComplete)
        loading = false;
}

AutoMod::Ptr InternalPlugin::loadModulator (juce::ValueTree child, int type)
{
    AutoMod::Ptr mod;

    if (isModKind (type))
        mod = AutoMod::createOfType (type);

    if (mod == nullptr)
        mod = AutoMod::createOfType (AutoMod::MOD);

    mod->loadState (child);
    readModLinks (*this, child, *mod);
    return mod;
}

void InternalPlugin::loadModList (juce::ValueTree tree, const char* countKey, const char* childPrefix, juce::uint32 bit,
                                  LockedRefArray<AutoMod>& mods, LockedRefArray<AutoMod::ModState>& states)
{
    // A session without the count leaves the list as it is.
    if (! tree.hasProperty (countKey))
        return;

    const int count = juce::jlimit (0, maxModsPerList, (int) tree.getProperty (countKey));
    juce::ReferenceCountedArray<AutoMod> loaded;

    for (int i = 0; i < count; ++i)
    {
        auto child = tree.getChildWithName (childPrefix + juce::String (i));
        const int type = bit == 2 ? (int) AutoMod::META : (int) child.getProperty ("modType", AutoMod::MIDI);
        AutoMod::Ptr mod;

        if (type == AutoMod::META)
        {
            mod = AutoMod::createOfType (AutoMod::META);
            mod->loadState (child);
            readModLinks (*this, child, *mod);
        }
        else
        {
            mod = loadModulator (child, type);
        }

        loaded.add (mod);
    }

    {
        const juce::ScopedLock a (mods.lock), b (states.lock);
        purgeRetired (bit);

        for (auto* old : mods.array)
        {
            changeLinkCounts (*old, -1);
            releaseLinkTargets (old);
            retire (bit, old);
        }

        for (auto* oldState : states.array)
        {
            if (auto* owner = mods.array[states.array.indexOf (oldState)].get())
                owner->removeState (oldState);

            retire (bit, oldState);
        }

        mods.array.clear();
        states.array.clear();
        mods.array.addArray (loaded);
        syncModStates (states, mods);
        markModsChanged (bit);
    }

    sendChangeMessage();
}

void InternalPlugin::runLoadSettingsJob (juce::ValueTree tree)
{
    if (auto* thread = juce::Thread::getCurrentThread())
        if (thread->threadShouldExit())
            return;

    // The file is read here, away from the host's threads. The settings trees belong to the
    // message thread (the editors keep their keys in them): it takes the read tree over whole
    // and applies it; until then the processor counts as loading.
    bool unreadable = false;
    auto stored = MySharedData::readSettingsFile (settingsJobName, unreadable);

    {
        const juce::ScopedLock sl (pendingSettingsLock);
        pendingSettings = { tree, stored, unreadable };
    }

    settingsHandOver = true;

    juce::WeakReference<InternalPlugin> weakThis (this);

    if (! juce::MessageManager::callAsync ([weakThis]
         {
             if (auto* p = weakThis.get())
                 p->applyPendingSettings();
         }))
    {
        const juce::ScopedLock sl (pendingSettingsLock);
        pendingSettings = {};
        settingsHandOver = false;
    }
}

void InternalPlugin::applyPendingSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD
    PendingSettings taken;

    {
        const juce::ScopedLock sl (pendingSettingsLock);
        std::swap (taken, pendingSettings);
    }

    if (taken.jobTree.isValid())
        applyLoadedSettings (taken.jobTree, taken.stored, taken.unreadable);
}

void InternalPlugin::applyLoadedSettings (juce::ValueTree jobTree, juce::ValueTree stored, bool unreadable)
{
    JUCE_ASSERT_MESSAGE_THREAD
    shared->adoptSettings (getName(), stored, unreadable);
    const auto heardByHost = getParameterValues();

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            if (p->saveMode == 2)
                p->loadSettings (jobTree);

    loadSettings();
    tellHostOfChanges (heardByHost);
    sendChangeMessage();
    loading = false;
    settingsHandOver = false;
}

InternalPlugin& InternalPlugin::getHostFacingProcessor()
{
    auto* top = this;

    while (auto* owner = top->getParentProcessor())
        top = owner;

    return *top;
}

juce::Array<float> InternalPlugin::getParameterValues() const
{
    juce::Array<float> values;

    for (int i = 0; i < getNumParams(); ++i)
        values.add (getParam (i) != nullptr ? getParam (i)->getValue() : 0.0f);

    return values;
}

void InternalPlugin::tellHostOfChanges (const juce::Array<float>& heardByHost)
{
    // Loads set values without telling the host (it must not take them for automation while they
    // arrive), but the host keeps its own copy of every parameter: after a preset or the settings
    // it hears of the new values once they are all in, on the message thread.
    if (! isMaster)
        return;

    juce::Array<int> changed;

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            if (p->getParameterIndex() >= 0 && p->getValue() != heardByHost[i])
                changed.add (i);

    if (changed.isEmpty())
        return;

    if (wrapperType == wrapperType_VST3 && ! hostConnected.load())
    {
        // The wrapper adds its listener to the processor while it connects, and JUCE reads the
        // processor's listener list unlocked when a parameter announces itself: an announcement
        // now would race the connection. A host reads every value when it connects; what it may
        // have missed is announced when it next prepares the processor or gives it a state.
        hostAnnouncementHeld = true;

        if (hostConnected.load() && hostAnnouncementHeld.exchange (false))
            announceAllToHost();

        return;
    }

    announceToHost (changed);
}

void InternalPlugin::hostHasConnected (bool announceHeld)
{
    if (! isMaster)
        return;

    hostConnected = true;

    if (hostAnnouncementHeld.exchange (false) && announceHeld)
        announceAllToHost();
}

void InternalPlugin::announceAllToHost()
{
    juce::Array<int> all;

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            if (p->getParameterIndex() >= 0)
                all.add (i);

    announceToHost (all);
}

void InternalPlugin::announceToHost (const juce::Array<int>& indices)
{
    callHostFromMessageThread ([indices] (InternalPlugin& p)
    {
        for (auto index : indices)
            if (auto* param = p.getParam (index))
                param->sendValueChangedMessageToListeners (param->getValue());
    });
}

void InternalPlugin::callHostFromMessageThread (std::function<void (InternalPlugin&)> call)
{
    juce::WeakReference<InternalPlugin> weakThis (this);
    juce::MessageManager::callAsync ([weakThis, call = std::move (call)]
    {
        auto* p = weakThis.get();

        if (p == nullptr)
            return;

        // JUCE's Linux VST3 wrapper runs this thread beside the host's and shares its in-set-state
        // flag and its cached parameter values between the two without a lock. While the host's
        // thread sets a state the call is dropped: the host reads every value itself once it has.
        const juce::ScopedTryLock hostLock (p->hostStateLock);

        if (hostLock.isLocked())
            call (*p);
    });
}

void InternalPlugin::loadSettings()
{
    if (auto* thread = juce::Thread::getCurrentThread())
        if (thread->threadShouldExit())
            return;

    settings = shared->getSettings (getName());
    settings.setProperty ("pluginName", getName(), nullptr);

    live->loadState (settings);
    setLiveMode (live->getCurrentValue() != 0.0f);

    armToRec = (bool) settings.getProperty ("armToRec", armToRec);

    for (int i = 0; i < favourites.size(); ++i)
        favourites.set (i, settings.getProperty ("favorite" + juce::String (i), getProgramName (i)).toString());

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            p->loadSettings (settings);

    settingsLoaded (settings);
    shared->settingsReady = true;
}

void InternalPlugin::saveSettings()
{
    for (int i = 0; i < favourites.size(); ++i)
        settings.setProperty ("favorite" + juce::String (i), favourites[i], nullptr);

    live->saveState (settings);
    settings.setProperty ("armToRec", armToRec, nullptr);

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            p->saveSettings (settings);

    // Written through a temporary file: a failed write keeps the previous settings.
    if (settings.hasProperty ("pluginName"))
        shared->saveSettings (settings.getProperty ("pluginName").toString(), settings);
}
