/*
 * Turns a request for a plug-in into a loaded, restored and linked slot in two steps. A request
 * stores the wanted description and sends a change message; reloadPlugin then compares it with
 * what is loaded, and loads, restores or unloads. Saved state travels separately in the effect's
 * stateTree, which has to be set before the reload runs. One lock guards the wanted description,
 * while the effect's own lock is held for the whole exchange of the instance.
 */
#include "effects/PluginReferencer.h"
#include "effects/EffectsHost.h"
#include "effects/PluginLoadWatch.h"
#include "effects/PluginWindow.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"

namespace
{
    std::atomic<int> pluginSortMethod { 3 }; // by manufacturer
}

//==============================================================================
PluginReferencer::PluginReferencer (EffectsHost* owningHost, int number)
    : sharedData (MySharedData::getInstance()),
      host (owningHost),
      slotNumber (number)
{
    {
        // Takes the message manager's lock so that a slot can also be built on a background
        // thread. The block gives it back as soon as the effect exists.
        const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
        effect = new PluginEffect (owningHost);
    }

    if (owningHost != nullptr)
        hostLabel = owningHost->getDisplayText();

    for (int i = 0; i < 10; ++i)
    {
        // Slot 2 gets FX2.0 to FX2.9. They have no label and stay inactive until the effect
        // reports that it is loaded and enabled.
        auto* p = addParam (new MidiParam ("FX" + juce::String (slotNumber) + "." + juce::String (i),
                                           juce::NormalisableRange<float> (0.0f, 1.0f)));
        p->setName ({}, false);
        p->setActive (false);
    }

    wanted.addChangeListener (this);
    effect->addChangeListener (this);
}

PluginReferencer::~PluginReferencer()
{
    // Cleared first, so no weak reference can hand out the slot while it is being taken apart.
    masterReference.clear();
    wanted.removeChangeListener (this);

    if (effect != nullptr)
        effect->removeChangeListener (this);

    // Lets go of the effect while the slot's other members still exist.
    effect = nullptr;
}

//==============================================================================
void PluginReferencer::setDescription (const juce::PluginDescription& description, bool resetState)
{
    if (description.name.isEmpty())
        return;

    // A plug-in picked from a menu starts enabled and without old state. loadState passes false
    // instead, because it has just put the saved tree there for the reload to use.
    if (resetState)
    {
        effect->stateTree = juce::ValueTree();
        effect->enabled.setNormalisedValue (1.0f, false);
    }

    {
        const juce::ScopedLock sl (wantedLock);
        wanted.description = description;
    }

    // Sent after the lock is released and delivered later on the message thread. Several requests
    // before delivery merge into one reload, which sees the last description.
    wanted.sendChangeMessage();
}

juce::PluginDescription PluginReferencer::getWantedDescription() const
{
    const juce::ScopedLock sl (wantedLock);
    return wanted.description;
}

void PluginReferencer::loadFromMenuResult (int menuResult, bool listFlag, bool instrumentFlag)
{
    juce::Array<juce::PluginDescription> list;

    // Both flags give all known types, the instrument flag alone the instruments, the list flag
    // alone the effects. The menu result is a position in a list, so this has to be the list the
    // menu was built from.
    if (instrumentFlag)
        list = listFlag ? sharedData->knownPlugins.getTypes() : sharedData->getInstrumentPlugins();
    else if (listFlag)
        list = sharedData->getEffectPlugins();
    else
        return;

    const int index = juce::KnownPluginList::getIndexChosenByMenu (list, menuResult);

    // A result that belongs to no plug-in in the list gives a negative index and leaves the slot
    // alone.
    if (index >= 0 && index < list.size())
        setDescription (list.getReference (index), true);
}

void PluginReferencer::clear()
{
    if (effect->isLoaded())
    {
        // Processing stops at once, but the instance stays until the reload. The empty description
        // set below has the unique id 0, which reloadPlugin takes as the order to unload.
        if (auto* instance = effect->instance.get())
            instance->suspendProcessing (true);

        effect->enabled.setNormalisedValue (0.0f, false);

        {
            const juce::ScopedLock sl (wantedLock);
            wanted.description = juce::PluginDescription();
        }

        effect->stateTree = juce::ValueTree();
    }

    setSlotParamsActive (false);
    wanted.sendChangeMessage();
}

bool PluginReferencer::isLoaded() const
{
    return effect != nullptr && effect->isLoaded();
}

bool PluginReferencer::isNativeEffectActive()
{
    // A reload holds this lock while the plug-in loads, so waiting for it could block the caller
    // for that long.
    const juce::ScopedTryLock stl (effect->effectLock);

    if (! stl.isLocked())
        return false;

    auto* native = effect->getNativeProcessor();
    return native != nullptr && native->isLoading();
}

void PluginReferencer::openPluginWindow()
{
    if (auto* instance = effect->instance.get())
        PluginWindow::getWindowFor (instance, false);
}

void PluginReferencer::setSlotParamsActive (bool shouldBeActive)
{
    for (auto* p : parameters)
        p->setActive (shouldBeActive);
}

//==============================================================================
void PluginReferencer::saveState (juce::ValueTree slotNode)
{
    if (! effect->isLoaded())
        return; // an empty slot leaves its node empty

    effect->saveState (slotNode);

    if (effect->identifier.isNotEmpty())
    {
        if (auto* native = effect->getNativeProcessor())
        {
            native->writeSessionInto (slotNode);
        }
        else if (auto* instance = effect->instance.get())
        {
            juce::MemoryBlock data;
            instance->getStateInformation (data);
            // The opaque state is kept as hex text, one byte to a group: the bytes 1 and 255
            // become "01 ff".
            slotNode.setProperty ("state", juce::String::toHexString (data.getData(), (int) data.getSize(), 1), nullptr);
        }

        // loadState finds the plug-in again by this identifier; without it the slot is cleared on
        // loading.
        slotNode.setProperty ("pluginName", effect->identifier, nullptr);
    }
}

void PluginReferencer::loadState (juce::ValueTree slotNode)
{
    // Set before a description is handed over, since the reload reads the state from here.
    effect->stateTree = slotNode;

    if (auto* native = effect->getNativeProcessor())
        native->loading = true;

    const auto pluginName = slotNode.getProperty ("pluginName").toString();

    if (pluginName.isNotEmpty())
    {
        // An unknown plug-in leaves the slot as it is; one that the watch keeps out (it took the
        // program down as it loaded at the last start) leaves it empty.
        if (auto found = sharedData->findEffectType (pluginName))
        {
            if (PluginLoadWatch::allows (pluginName))
                setDescription (*found, false);
            else
                clear();
        }
    }
    else
    {
        clear();
    }

    // The reload is still to come, so a slot that was empty is switched off here even when its
    // plug-in was found. reloadPlugin switches it on again after loading.
    if (! effect->isLoaded())
        effect->enabled.setNormalisedValue (0.0f, false);
}

//==============================================================================
void PluginReferencer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &wanted)
    {
        reloadPlugin();
    }
    else if (source == effect.get())
    {
        // Slot parameters act only while a plug-in is loaded and enabled, so switching the effect
        // off deactivates them too.
        setSlotParamsActive (effect->isLoaded() && effect->enabled.getCurrentValue() != 0.0f);
    }

    sendChangeMessage();
}

void PluginReferencer::reloadPlugin()
{
    auto* owner = host != nullptr ? host->getOwner() : nullptr;
    // The host's owner is the creating parent only during this reload. The previous one is put
    // back at the end, so a reload inside another leaves the outer value intact.
    const auto previousParent = InternalPlugin::exchangeCreatingParent (owner);
    const auto description = getWantedDescription();

    // An outside plug-in runs in this process: should it take the program down as it loads or
    // takes its state, the watch (if one is kept) knows which one it was.
    PluginLoadWatch::starting (description);

    {
        const juce::ScopedLock sl (effect->effectLock);
        const int loadedUid = effect->isLoaded() ? effect->instance->getPluginDescription().uniqueId : 0;

        // The same plug-in is kept and only gets its state again. With 7 loaded, wanting 7
        // restores, wanting 9 loads, and wanting 0 unloads. An empty slot also counts as 0, so the
        // second test keeps it from being restored.
        bool restore = description.uniqueId == loadedUid && effect->isLoaded();

        if (! restore)
        {
            if (description.uniqueId != 0)
            {
                const auto id = description.createIdentifierString();

                // An identifier the effect already holds is not loaded a second time; whether
                // state is restored then depends on an instance being there.
                if (id != effect->identifier)
                {
                    effect->identifier = id;
                    effect->loadPlugin();
                    effect->linkParameters();

                    if (auto* native = effect->getNativeProcessor())
                        if (native->live != nullptr)
                            effect->live.linkTo (native->live.get(), true, true);

                    effect->enabled.setNormalisedValue (1.0f, false);
                }

                // After a failed load there is nothing to link or to hand the state to, so the
                // restore is skipped.
                restore = effect->isLoaded();
            }
            else
            {
                unloadPlugin();
            }
        }

        if (restore)
        {
            effect->linkParameters();

            if (auto* native = effect->getNativeProcessor())
            {
                // A native effect without saved properties starts from its "Default" preset; an
                // outside plug-in without a state tree keeps the state it was created with.
                if (effect->stateTree.getNumProperties() == 0)
                    native->loadPreset ("Default", false);
                else
                    effect->loadState (effect->stateTree);
            }
            else if (effect->stateTree.isValid())
            {
                effect->loadState (effect->stateTree);
            }

            effect->sendChangeMessage();

            // The slot's parameters move the effect's parameters of the same index.
            linkParamsTo (effect.get());
            sendChangeMessage();
        }
    }

    // Reached after a failed load or an unload as well, so the notice given before the load is
    // matched by this one.
    PluginLoadWatch::finished (description);
    InternalPlugin::restoreCreatingParent (previousParent);
}

void PluginReferencer::unloadPlugin()
{
    {
        // reloadPlugin already holds this lock when it calls here; the lock may be taken again by
        // the same thread.
        const juce::ScopedLock sl (effect->effectLock);

        if (! effect->isLoaded())
            return;

        effect->instance->suspendProcessing (true);

        // The windows are found through the instance, so they have to close before it is removed,
        // and only the message thread may do that.
        if (juce::MessageManager::existsAndIsCurrentThread())
            PluginWindow::closeWindowsFor (effect->instance.get());

        effect->unloadPlugin();

        // The hosted plug-in's labels, ranges and units must not linger, so each parameter goes
        // back to a plain 0 to 1 and tells its listeners.
        for (int i = 0; i < getNumParams(); ++i)
        {
            auto* p = getParam (i);
            p->setName ("p." + juce::String (i), false);   // the label only; the name stays "FX" + n + "." + i
            p->setRange (0.0f, 1.0f);
            p->setCurrentRange (0.0f, 1.0f);
            p->setUnits ({});
            p->setActive (false);
            p->sendChangeMessage();
        }
    }

    sendChangeMessage();
}

//==============================================================================
int getPluginSortMethod()
{
    return pluginSortMethod.load();
}

void setPluginSortMethod (int method)
{
    pluginSortMethod = method;
}
