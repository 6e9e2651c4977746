// Session and preset state of the processor base, the load-save thread's jobs and the settings file.

#include "framework/InternalPlugin.h"
#include "framework/InternalPluginThreads.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"

namespace
{
    juce::ValueTree readHexState (const juce::String& hex)
    {
        juce::MemoryBlock block;
        block.loadFromHexString (hex);
        return juce::ValueTree::readFromData (block.getData(), block.getSize());
    }

    AutoMod* createModulator (int type)
    {
        // Kinds other than the blank and MIDI modulators register their classes with the modulation
        // code; until a kind is known its slot stays blank.
        auto* mod = new AutoMod();
        mod->setType (type == AutoMod::MIDI ? AutoMod::MIDI : AutoMod::MOD);
        return mod;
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

    for (int i = 0; i < meta.getNumProperties(); ++i)
        root.setProperty (meta.getPropertyName (i), meta.getProperty (meta.getPropertyName (i)), nullptr);

    for (const auto& child : meta)
        root.appendChild (child.createCopy(), nullptr);

    writeSessionInto (root);

    juce::MemoryOutputStream out (destData, false);
    root.writeToStream (out);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto tree = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);

    if (! tree.isValid())
        return;

    applyStateToMeta (tree);
    LoadStateNode (tree, false);
}

void InternalPlugin::writeSessionInto (juce::ValueTree& target)
{
    auto session = createSessionTree (false);
    auto child = target.getOrCreateChildWithName (session.getType(), nullptr);
    child.copyPropertiesAndChildrenFrom (session, nullptr);

    auto asset = meta.getChildWithName ("asset");
    if (asset.isValid())
        target.addChild (asset.createCopy(), 0, nullptr);
}

juce::ValueTree InternalPlugin::createSessionTree (bool withSession)
{
    if (isLoading())
        stopLoading();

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
        const int count = list.array.size();
        tree.setProperty (countKey, count, nullptr);

        for (int i = 0; i < count; ++i)
        {
            AutoMod::Ptr mod;
            {
                const juce::ScopedLock sl (list.lock);
                mod = list.array[i];
            }

            if (mod == nullptr)
                continue;

            auto child = tree.getOrCreateChildWithName (childPrefix + juce::String (i), nullptr);
            child.setProperty ("modType", mod->getType(), nullptr);
            mod->saveState (child);

            if (! mod->links.isEmpty())
            {
                auto linksTree = child.getOrCreateChildWithName ("modLinks", nullptr);

                for (const auto& link : mod->links)
                {
                    juce::ValueTree linkTree ("link");

                    if (auto* target = link.target.get())
                    {
                        const int index = findParamIndexByValueObject (target->getValueObject());

                        if (index >= 0)
                        {
                            linkTree.setProperty ("paramIndex", index, nullptr);
                            linkTree.setProperty ("scalar", (double) link.amount, nullptr);
                        }
                    }

                    linksTree.appendChild (linkTree, nullptr);
                }
            }
        }
    };

    writeList (mainMods, "numOfMods", "mod");
    writeList (metaMods, "numOfMetaMods", "metaMod");
    writeList (midiMods, "numOfMidiMods", "midiMod");

    saveExtraState (tree);

    if (meta.hasProperty ("name"))
        tree.setProperty ("loaded_preset", meta.getProperty ("name"), nullptr);

    restoredState = state.createCopy();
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

    for (int i = 0; i < tree.getNumProperties(); ++i)
        meta.setProperty (tree.getPropertyName (i), tree.getProperty (tree.getPropertyName (i)), nullptr);

    for (const auto& child : tree)
        meta.appendChild (child.createCopy(), nullptr);

    auto asset = tree.getChildWithName ("asset");
    if (asset.isValid())
        meta.addChild (asset.createCopy(), 0, nullptr);

    meta.removeChild (meta.getChildWithName ("state"), nullptr);
}

void InternalPlugin::LoadStateNode (juce::ValueTree tree, bool)
{
    if (! tree.isValid() || (tree.getNumChildren() == 0 && tree.getNumProperties() == 0))
        return;

    const auto id = getNameAsIdentifier();
    auto session = tree.getChildWithName (id);

    if (! session.isValid() && id == "Currentwise")
        session = tree.getChildWithName ("Selfsweep");

    if (session.isValid())
    {
        tree.removeProperty ("state", nullptr);
    }
    else if (tree.hasProperty ("state"))
    {
        session = readHexState (tree.getProperty ("state").toString());

        if (! session.isValid())
            return;
    }
    else
    {
        return;
    }

    state = session;
    restoredState = state;

    const auto presetName = state.getProperty ("loaded_preset").toString();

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
                        restoredState = decoded;
                }
                else if (fileTree.getChildWithName (id).isValid())
                {
                    restoredState = fileTree.getChildWithName (id).createCopy();
                }

                for (int i = 0; i < fileTree.getNumProperties(); ++i)
                    meta.setProperty (fileTree.getPropertyName (i), fileTree.getProperty (fileTree.getPropertyName (i)), nullptr);

                for (const auto& child : fileTree)
                    meta.appendChild (child.createCopy(), nullptr);

                meta.removeProperty ("state", nullptr);
                auto asset = fileTree.getChildWithName ("asset");
                meta.addChild (asset.isValid() ? asset.createCopy() : juce::ValueTree ("asset"), 0, nullptr);
            }
        }
    }

    juce::WeakReference<InternalPlugin> weakThis (this);
    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* p = weakThis.get())
            p->startLoadSaveJob (loadSessionJob, p->state, 3000);
    });
}

void InternalPlugin::applyStateTree (juce::ValueTree tree)
{
    loading = false;
    loadSave->stop (6000);

    resetMetaAndState();
    applyStateToMeta (tree);

    if (isMaster)
    {
        outputFade.setTargetValue (-100.0f);

        for (int waited = 0; waited < 500 && outputFade.getCurrentValue() > -100.0f && ! isSuspended(); waited += 10)
            juce::Thread::sleep (10);
    }

    LoadStateNode (tree, false);
}

void InternalPlugin::resetMetaAndState()
{
    meta = juce::ValueTree ("meta");
    state = juce::ValueTree ("state");
}

//==============================================================================
void InternalPlugin::startLoadSaveJob (int job, juce::ValueTree jobTree, int stopTimeoutMs)
{
    loadSave->stop (stopTimeoutMs);
    loadSave->startJob (job, jobTree);
}

void InternalPlugin::stopLoading()
{
    loading = false;
    loadSave->stop (6000);
}

void InternalPlugin::loadSettingsAsync()
{
    if (! isMaster || settings.getNumProperties() > 0)
        return;

    settings.setProperty ("loaded", 1, nullptr);
    startLoadSaveJob (loadSettingsJob, settings, 1000);
}

void InternalPlugin::setFavourite (int index, const juce::String& name)
{
    if (juce::isPositiveAndBelow (index, favourites.size()))
        favourites.set (index, name);
}

void InternalPlugin::sendStateChanged()
{
    if (meta.isValid())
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

    outputFade.setTargetValue (-100.0f);

    for (int waited = 0; isMaster && outputFade.getCurrentValue() > -100.0f && ! isSuspended() && waited < 500; waited += 25)
    {
        if (shouldExit())
            return;

        juce::Thread::sleep (25);
    }

    if (tree.getNumChildren() == 0 || shouldExit())
        return;

    if (! isMaster)
        intPlugEnabled->loadState (tree);

    auto session = tree.getChildWithName ("session");

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            if (p->saveMode == 0 || (p->saveMode == 1 && session.isValid()))
                p->loadState (tree);

    const int numMods = juce::jmax (0, (int) tree.getProperty ("numOfMods", 4));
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
            continue;

        AutoMod::Ptr mod (createModulator (type));
        mod->loadState (child);

        for (const auto& link : child.getChildWithName ("modLinks"))
        {
            const int p = link.getProperty ("paramIndex", -1);
            const float amount = (float) (double) link.getProperty ("scalar", 0.0);

            if (juce::isPositiveAndBelow (p, getNumParams()))
                mod->links.add ({ getParam (p), amount });
        }

        const juce::ScopedLock a (mainMods.lock), b (mainStates.lock);

        if (auto* old = mainMods.array[i].get())
        {
            releaseLinkTargets (old);

            if (auto* st = mainStates.array[i].get())
            {
                old->removeState (st);
                mod->addState (st);
            }
        }

        mainMods.array.set (i, mod);
    }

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
            if (amounts[j] == 0.0f)
                continue;

            auto* mod = mainMods.array.getUnchecked (j).get();
            bool already = false;

            for (const auto& link : mod->links)
                if (auto* t = link.target.get())
                    already = already || t->getValueObject() == p->getValueObject();

            if (! already)
                mod->links.add ({ p, amounts[j] });
        }
    }

    modsDirty |= 1;

    if (shouldExit())
        return;

    inNode.loadState (tree.getOrCreateChildWithName ("inNode", nullptr));
    outNode.loadState (tree.getOrCreateChildWithName ("outNode", nullptr));

    if (session.isValid())
        loadSessionState (session);

    loadExtraState (tree);

    if (shouldExit())
        return;

    // Host notifications and the settings load belong on the message thread.
    juce::WeakReference<InternalPlugin> weakThis (this);
    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* p = weakThis.get())
        {
            if (p->isMaster)
                p->loadSettingsAsync();

            p->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true)
                                                                                .withParameterInfoChanged (true)
                                                                                .withProgramChanged (true));
        }
    });

    sendChangeMessage();
    sendStateChanged();
    loading = false;
}

void InternalPlugin::runLoadSettingsJob (juce::ValueTree tree)
{
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            if (p->saveMode == 2)
                p->loadSettings (tree);

    loadSettings();
    sendChangeMessage();
    loading = false;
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
