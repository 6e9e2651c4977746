// Modulator hosting of the processor base: the message-side lists and their operations, the audio
// thread's snapshots, the per-block run and the application of links to parameters.

#include "framework/InternalPlugin.h"
#include "modulation/AudioMod.h"

namespace
{
    // Makes dest hold the same objects as source, by reference, so afterwards both lists share
    // them. Dropping dest's old references can release an object whose last owner was dest, which
    // is why objects taken off an editor's list are also kept by retire().
    template <typename ObjectType>
    void copyWithoutAllocating (juce::ReferenceCountedArray<ObjectType>& dest, const juce::ReferenceCountedArray<ObjectType>& source)
    {
        // The snapshots reserve room up front; clearQuick keeps it, so this only allocates when a
        // list has outgrown the reservation.
        dest.clearQuick();

        for (auto* o : source)
            dest.add (o);
    }
}

//==============================================================================
int InternalPlugin::getNumMainMods() const
{
    // The count can change as soon as the lock is let go, so a loop over it must still expect
    // getMainMod to return null.
    const juce::ScopedLock sl (mainMods.lock);
    return mainMods.array.size();
}

// Returns null for an index outside the list. The pointer carries no reference, so a caller that
// keeps it while the list may be edited has to take one of its own.
AutoMod* InternalPlugin::getMainMod (int index) const
{
    const juce::ScopedLock sl (mainMods.lock);
    return mainMods.array[index].get();
}

int InternalPlugin::getNumMetaMods() const
{
    const juce::ScopedLock sl (metaMods.lock);
    return metaMods.array.size();
}

AutoMod* InternalPlugin::getMetaMod (int index) const
{
    const juce::ScopedLock sl (metaMods.lock);
    return metaMods.array[index].get();
}

//==============================================================================
void InternalPlugin::syncModStates (LockedRefArray<AutoMod::ModState>& states, LockedRefArray<AutoMod>& mods)
{
    // Evens out the lengths by working at the tail alone; pairs that already exist stay untouched.
    // Callers already hold these locks, which works because juce::CriticalSection can be entered
    // again by the same thread.
    const juce::ScopedLock a (mods.lock), b (states.lock);

    while (states.array.size() < mods.array.size())
    {
        auto* state = states.array.add (new AutoMod::ModState());
        // The new state's index is the array size less one, and it is registered with the
        // modulator at that index. With three modulators and one state, the loop adds states 1 and
        // 2 and gives them to modulators 1 and 2.
        mods.array.getUnchecked (states.array.size() - 1)->addState (state);
    }

    while (states.array.size() > mods.array.size())
    {
        const int last = states.array.size() - 1;

        if (auto* mod = mods.array[last].get())
            mod->removeState (states.array.getUnchecked (last).get());

        states.array.removeLast();
    }
}

// Adds delta once for each link, so a parameter that this modulator targets twice changes by 2.
// Call it while the links are still in place: once they are cleared, their targets can no longer
// be found and would keep counts that are too high.
void InternalPlugin::changeLinkCounts (AutoMod& mod, int delta)
{
    const juce::ScopedLock sl (mod.linksLock);

    // The count stops at zero, so taking away a link that was not counted cannot make it negative.
    for (const auto& link : mod.links)
        if (auto* target = link.target.get())
            if (auto* vo = target->getValueObject())
                vo->numModLinks = juce::jmax (0, vo->numModLinks + delta);
}

// Keeps a reference to an object that is leaving a list, because the audio snapshot may still be
// running it. Without this, the snapshot could hold the last reference and the object would be
// deleted on the audio thread at its next refresh. Bits 1 and 2 choose the main and META lists;
// other values go to the MIDI one.
void InternalPlugin::retire (juce::uint32 bit, juce::ReferenceCountedObject* object)
{
    if (object == nullptr)
        return;

    auto& list = bit == 1 ? retiredMain : (bit == 2 ? retiredMeta : retiredMidi);
    list.add (object);
}

// Frees, on the editing thread, what earlier edits retired. Edits call it first, before they
// retire or mark anything themselves; called after markModsChanged it would find the bit set and
// free nothing.
void InternalPlugin::purgeRetired (juce::uint32 bit)
{
    // Called under the list's lock: with the bit clear the audio side has refreshed its snapshot
    // since anything was retired, so it holds none of these any more.
    if ((modsDirty.load() & bit) != 0)
        return;

    auto& list = bit == 1 ? retiredMain : (bit == 2 ? retiredMeta : retiredMidi);
    list.clear();
}

void InternalPlugin::markModsChanged (juce::uint32 bit)
{
    // Set while the edit still holds the list's lock. refreshModSnapshot clears the bit under that
    // same lock, so a mark cannot fall between its copy and its clearing and get lost.
    modsDirty.fetch_or (bit);
}

//==============================================================================
namespace
{
    /** An audio-rate modulator learns the processor's signals before it joins a list, so the
        audio thread never has to fetch them. */
    void handOverAudioSources (InternalPlugin& processor, AutoMod* mod)
    {
        if (auto* audioMod = dynamic_cast<AudioMod*> (mod))
            audioMod->setAudioSources (processor.getAudioSources());
    }
}

// Adds a modulator to the main list, in front of a trailing MIDI one, and returns it, or null if
// the type is not accepted. The state goes in at the same index, because the audio side pairs
// modulators and states by position.
AutoMod::Ptr InternalPlugin::addMod (int type)
{
    // MOD is accepted here and MIDI is not; a MIDI modulator gets into the main list through
    // setModType or installMainMod.
    if (! (type == AutoMod::MOD || type == AutoMod::LFO || type == AutoMod::ENV || type == AutoMod::ADSR
            || type == AutoMod::SEQ || type == AutoMod::CURVE || type == AutoMod::AUDIO))
        return nullptr;

    auto mod = AutoMod::createOfType (type);

    if (mod == nullptr)
        return nullptr;

    handOverAudioSources (*this, mod.get());

    {
        // The modulator list is locked before the state list, as in the other methods that take
        // both. Taking them the other way round could deadlock two threads.
        const juce::ScopedLock a (mainMods.lock), b (mainStates.lock);
        purgeRetired (1);

        int index = mainMods.array.size();

        // With LFO, MIDI in the list, index goes from 2 to 1 and the result is LFO, new, MIDI.
        if (! mainMods.array.isEmpty() && mainMods.array.getLast()->getType() == AutoMod::MIDI)
            --index;

        mainMods.array.insert (index, mod.get());

        auto* modState = new AutoMod::ModState();
        mod->addState (modState);
        // Inserted rather than appended, so the states behind it move along with their modulators.
        // The limit covers a state list that is shorter than the modulator list.
        mainStates.array.insert (juce::jmin (index, mainStates.array.size()), modState);

        markModsChanged (1);
    }

    sendChangeMessage();
    return mod;
}

// META modulators have no ordering rule, so the new one goes to the end and syncModStates creates
// and registers its state at the matching index.
MetaMod::Ptr InternalPlugin::addMetaMod()
{
    MetaMod::Ptr mod (new MetaMod());

    {
        const juce::ScopedLock a (metaMods.lock), b (metaStates.lock);
        purgeRetired (2);
        metaMods.array.add (mod.get());
        syncModStates (metaStates, metaMods);
        markModsChanged (2);
    }

    sendChangeMessage();
    return mod;
}

void InternalPlugin::removeMod (int index)
{
    {
        const juce::ScopedLock a (mainMods.lock), b (mainStates.lock);
        purgeRetired (1);

        // An index outside the list gives null, and the call then ends without marking or
        // announcing a change.
        auto* mod = mainMods.array[index].get();

        if (mod == nullptr)
            return;

        // Both calls need the modulator as it was: they walk its links, and releaseLinkTargets
        // does nothing once the type is MOD. They therefore come before setType, clearLinks and
        // the removal.
        changeLinkCounts (*mod, -1);
        releaseLinkTargets (mod);

        if (mainMods.array.size() == 1)
        {
            // The last modulator stays, blank: its class is kept, type 0 makes it inert.
            mod->setType (AutoMod::MOD);
            // A single MOD counts as inactive in hasActiveModulators, so processMods then returns
            // before it refreshes the snapshot, and the dirty bit can stay set until a modulator
            // is active again.
            mod->clearLinks();
        }
        else
        {
            // The state leaves from the same index as its modulator; otherwise each later
            // modulator would run with its neighbour's state.
            if (juce::isPositiveAndBelow (index, mainStates.array.size()))
            {
                auto* modState = mainStates.array.getUnchecked (index).get();
                mod->removeState (modState);
                retire (1, modState);
                mainStates.array.remove (index);
            }

            // Retired before it is removed, since the array may hold the last reference and mod is
            // a plain pointer.
            retire (1, mod);
            mainMods.array.remove (index);
        }

        markModsChanged (1);
    }

    sendChangeMessage();
}

// Replaces the modulator with a new object of the wanted type. Links of the old one are not
// carried over, and asking for the type it already has changes nothing.
void InternalPlugin::setModType (int index, int type)
{
    {
        // An empty position falls through as well, and installMainMod then appends the new
        // modulator.
        const juce::ScopedLock sl (mainMods.lock);

        if (auto* existing = mainMods.array[index].get())
            if (existing->getType() == type)
                return;
    }

    AutoMod::Ptr mod;

    if (type == AutoMod::LFO || type == AutoMod::ENV || type == AutoMod::ADSR || type == AutoMod::SEQ
         || type == AutoMod::CURVE || type == AutoMod::AUDIO || type == AutoMod::MIDI)
        mod = AutoMod::createOfType (type);

    // A type not listed above, or one that createOfType cannot make, ends as a plain MOD, so the
    // position still gets a modulator.
    if (mod == nullptr)
        mod = AutoMod::createOfType (AutoMod::MOD);

    installMainMod (index, mod);
}

// Puts mod at index, or at the end if index is outside the list: index 5 in a list of three makes
// it the fourth. mod must not be null, since it is used further down and the assertion acts in
// debug builds only.
void InternalPlugin::installMainMod (int index, AutoMod::Ptr mod, bool keepMidiLast)
{
    jassert (mod != nullptr);

    // Retyped and session-loaded modulators come through here.
    handOverAudioSources (*this, mod.get());

    {
        const juce::ScopedLock a (mainMods.lock), b (mainStates.lock);
        purgeRetired (1);

        auto* old = mainMods.array[index].get();

        if (old != nullptr)
        {
            // The old modulator's links are uncounted and their targets released while it is still
            // at hand; the replacement brings its own links.
            changeLinkCounts (*old, -1);
            releaseLinkTargets (old);
        }

        if (juce::isPositiveAndBelow (index, mainStates.array.size()))
        {
            auto* oldState = mainStates.array.getUnchecked (index).get();

            if (old != nullptr)
                old->removeState (oldState);

            // A fresh state: what the old modulator left in its state must not reach the new one's
            // links, and the audio thread may still be running the old one from its snapshot.
            auto* freshState = new AutoMod::ModState();
            mod->addState (freshState);
            // The retired list takes its reference before set() drops the array's, so the old
            // state outlives the swap.
            retire (1, oldState);
            mainStates.array.set (index, freshState);
        }

        if (old != nullptr)
            retire (1, old);

        if (juce::isPositiveAndBelow (index, mainMods.array.size()))
            mainMods.array.set (index, mod.get());
        else
            mainMods.array.add (mod.get());

        // A MIDI modulator is kept last; states stay where they are.
        if (! keepMidiLast)
        {
            // The session loader fills positions in order and settles the order once at the end.
        }
        else if (mod->getType() != AutoMod::MIDI)
        {
            moveMidiModLast();
        }
        else
        {
            // The position is looked up again, since an index outside the list means the modulator
            // was appended. The mod argument keeps it alive between remove and add.
            const int at = mainMods.array.indexOf (mod.get());

            if (at >= 0 && at != mainMods.array.size() - 1)
            {
                mainMods.array.remove (at);
                mainMods.array.add (mod.get());
            }
        }

        // An appended modulator has brought no state with it, so one is added here. After a plain
        // replacement the lengths already match and nothing happens.
        syncModStates (mainStates, mainMods);
        markModsChanged (1);
    }

    sendChangeMessage();
}

// Turns MIDI, LFO, ENV into LFO, ENV, MIDI. The loop stops short of the last position, so a MIDI
// modulator already there is left alone and the list is not marked as changed.
void InternalPlugin::moveMidiModLast()
{
    const juce::ScopedLock a (mainMods.lock), b (mainStates.lock);

    for (int i = 0; i < mainMods.array.size() - 1; ++i)
    {
        if (mainMods.array.getUnchecked (i)->getType() == AutoMod::MIDI)
        {
            // This reference keeps the modulator alive while it is out of the array.
            AutoMod::Ptr midi (mainMods.array.getUnchecked (i));
            mainMods.array.remove (i);
            mainMods.array.add (midi.get());
            markModsChanged (1);
            break;
        }
    }
}

// Sets the length of the main list, working from its end: surplus modulators are retired like
// those in removeMod, and plain new ones fill a shortfall. Unlike removeMod, it can leave the list
// empty when count is 0 or less.
void InternalPlugin::setNumMods (int count)
{
    count = juce::jlimit (0, maxModsPerList, count);

    {
        const juce::ScopedLock a (mainMods.lock), b (mainStates.lock);
        purgeRetired (1);

        while (mainMods.array.size() > count)
        {
            auto* last = mainMods.array.getLast().get();
            changeLinkCounts (*last, -1);
            releaseLinkTargets (last);

            // With fewer states than modulators, the last modulator has no state at its index, and
            // removing one would take that of another.
            if (mainStates.array.size() >= mainMods.array.size())
            {
                auto* modState = mainStates.array.getLast().get();
                last->removeState (modState);
                retire (1, modState);
                mainStates.array.removeLast();
            }

            retire (1, last);
            mainMods.array.removeLast();
        }

        while (mainMods.array.size() < count)
            mainMods.array.add (new AutoMod());

        syncModStates (mainStates, mainMods);
        markModsChanged (1);
    }

    sendChangeMessage();
}

// Takes a leaving modulator's effect off its targets, so they do not stay at the offset it last
// gave them. A parameter has one value object for all its links, so this also drops what other
// modulators had put there until they are applied again.
void InternalPlugin::releaseLinkTargets (AutoMod* mod)
{
    if (mod == nullptr || mod->getType() == AutoMod::MOD)
        return;

    // The audio thread holds this lock while it uses the links, so an edit may wait here until the
    // block lets go of them.
    const juce::ScopedLock sl (mod->linksLock);

    for (auto& link : mod->links)
    {
        if (auto* target = link.target.get())
        {
            if (auto* vo = target->getValueObject())
            {
                // The result is discarded on purpose: taking the pending sum out keeps
                // applyModulationToParameters from adding it later.
                vo->takeModulationAccumulator();
                vo->clearBlockModulation (ParameterValueObject::maxBlockSize);
                vo->setBlockModulation (0.0f);

                if (mod->getType() == AutoMod::AUDIO)
                    vo->resetModulation();
            }
        }
    }
}

//==============================================================================
bool InternalPlugin::hasActiveModulators() const
{
    // The lists are only looked at under their locks (a loader may be reallocating them); while an
    // editor or loader holds one, the answer it gave last time stands, which costs one block at most.
    auto check = [] (const LockedRefArray<AutoMod>& list, std::atomic<bool>& active, bool isMain)
    {
        const juce::ScopedTryLock stl (list.lock);

        if (stl.isLocked())
        {
            const auto count = list.array.size();
            // One blank MOD in the main list is its resting state and counts as inactive; two
            // modulators count as active whatever their types. In the other two lists, one entry
            // is enough.
            active = isMain ? (count > 1 || (count == 1 && list.array.getUnchecked (0)->getType() != AutoMod::MOD))
                            : count > 0;
        }

        return active.load();
    };

    // Each list is checked into its own variable, because a chain of || would stop at the first
    // active list and leave the remembered answers of the others out of date.
    const bool anyMain = check (mainMods, listActive[0], true);
    const bool anyMeta = check (metaMods, listActive[1], false);
    const bool anyMidi = check (midiMods, listActive[2], false);
    return anyMain || anyMeta || anyMidi;
}

// Copies an edited list and its states into the audio side's own lists. If an editor holds either
// lock, it returns with the bit still set, so the old snapshot runs on and the next block tries
// again.
void InternalPlugin::refreshModSnapshot (juce::uint32 bit, LockedRefArray<AutoMod>& mods, LockedRefArray<AutoMod::ModState>& states,
                                         LockedRefArray<AutoMod>& audioMods, LockedRefArray<AutoMod::ModState>& audioStates)
{
    if ((modsDirty.load() & bit) == 0)
        return;

    const juce::ScopedTryLock modLock (mods.lock);
    if (! modLock.isLocked())
        return;

    const juce::ScopedTryLock statesGuard (states.lock);
    if (! statesGuard.isLocked())
        return;

    {
        const juce::ScopedLock a (audioMods.lock), b (audioStates.lock);
        copyWithoutAllocating (audioMods.array, mods.array);
        copyWithoutAllocating (audioStates.array, states.array);
        // Covers lists copied with unequal lengths; with equal lengths it does nothing.
        syncModStates (audioStates, audioMods);
    }

    // Cleared while the source locks are still held. From here on purgeRetired may free the
    // retired objects, so this must come after both copies.
    modsDirty.fetch_and (~bit);
}

void InternalPlugin::processMods (juce::AudioBuffer<float>& buffer)
{
    // Whatever a block moves is recorded afresh, even in a block that moves nothing.
    numBlockTargets = 0;

    if (! isMaster || ! hasActiveModulators())
        return;

    // The refresh comes before the links are held, because it may drop modulators from the
    // snapshot, and releaseLinks relies on the snapshot to keep the held ones alive.
    refreshModSnapshot (1, mainMods, mainStates, audioMainMods, audioMainStates);
    refreshModSnapshot (2, metaMods, metaStates, audioMetaMods, audioMetaStates);
    refreshModSnapshot (4, midiMods, midiStates, audioMidiMods, audioMidiStates);

    // Links an editor is changing right now are left alone for this block: their targets keep
    // where the block before put them. The others are held until the links are applied.
    const ScopedLinkHold hold (*this, { &audioMainMods, &audioMetaMods, &audioMidiMods });

    const int n = buffer.getNumSamples();

    bool levelKnown = false;
    float level = 0.0f;

    // Works out the level when the first main modulator asks for it and reuses it for the rest of
    // the block. Instruments and the standalone application give 1 while notes are held and 0
    // otherwise; effects give the RMS of channel 0, or 0 for an empty or cleared buffer.
    auto inputLevel = [&]
    {
        if (! levelKnown)
        {
            levelKnown = true;
            const bool instrument = getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone;

            if (instrument)
                level = heldNotes.load() > 0 ? 1.0f : 0.0f;
            else if (n >= 1 && buffer.getNumChannels() > 0 && ! buffer.hasBeenCleared())
                level = buffer.getRMSLevel (0, 0, n);
        }

        return level;
    };

    {
        const juce::ScopedLock a (audioMetaMods.lock), b (audioMetaStates.lock);

        for (int i = 0; i < juce::jmin (audioMetaMods.array.size(), audioMetaStates.array.size()); ++i)
        {
            auto* st = audioMetaStates.array.getUnchecked (i).get();
            // The state must know the block length before process() runs with it.
            st->numSamples = n;
            audioMetaMods.array.getUnchecked (i)->process (*st);
        }
    }

    {
        const juce::ScopedLock a (audioMainMods.lock), b (audioMainStates.lock);

        for (int i = 0; i < juce::jmin (audioMainMods.array.size(), audioMainStates.array.size()); ++i)
        {
            auto* st = audioMainStates.array.getUnchecked (i).get();
            st->numSamples = n;
            st->inputLevel = inputLevel();
            audioMainMods.array.getUnchecked (i)->process (*st);
        }
    }

    // The per-sample blocks collect this block's contributions only.
    clearPerSampleBlocks (audioMainMods, n);
    // All three lists are cleared before any links are applied. Lists can share a target, and
    // clearing between the applyModLinks calls would wipe what an earlier list had added.
    clearPerSampleBlocks (audioMetaMods, n);
    clearPerSampleBlocks (audioMidiMods, n);

    applyModLinks (audioMainMods, audioMainStates, noStates, n, true, true, nullptr);
    applyModLinks (audioMetaMods, audioMetaStates, noStates, n, true, true, nullptr);

    if (! audioMidiMods.array.isEmpty())
        applyModLinks (audioMidiMods, audioMidiStates, noStates, n, true, true, nullptr);
}

// Tries the link lock of each modulator and notes in audioHoldsLinks whether it got it; the later
// steps skip modulators without that flag. It does not wait for an editor.
void InternalPlugin::holdLinks (std::initializer_list<LockedRefArray<AutoMod>*> lists)
{
    for (auto* list : lists)
    {
        const juce::ScopedLock sl (list->lock);

        for (auto* mod : list->array)
        {
            // One that is already held is not entered again, so the single exit in releaseLinks
            // balances it.
            if (mod->audioHoldsLinks)
                continue;

            // Room is checked before tryEnter, since a lock taken without an entry in
            // heldLinkLocks would not be released.
            if (numHeldLinkLocks < (int) heldLinkLocks.size() && mod->linksLock.tryEnter())
            {
                mod->audioHoldsLinks = true;
                heldLinkLocks[(size_t) numHeldLinkLocks++] = mod;
            }
        }
    }
}

// Must run on the thread that called holdLinks, because a critical section has to be left by the
// thread that entered it.
void InternalPlugin::releaseLinks()
{
    // The snapshots keep every modulator held here alive meanwhile.
    for (int i = 0; i < numHeldLinkLocks; ++i)
    {
        auto* mod = heldLinkLocks[(size_t) i];
        // The flag is cleared while the lock is still held; after exit() an editor may own the
        // links.
        mod->audioHoldsLinks = false;
        mod->linksLock.exit();
        heldLinkLocks[(size_t) i] = nullptr;
    }

    numHeldLinkLocks = 0;
}

// Lists each value object once, however many links move it. Two links adding 0.2 and 0.1 give one
// entry, and its accumulator is read once as 0.3.
void InternalPlugin::recordBlockTarget (MidiParam* target, ParameterValueObject* valueObject)
{
    for (int i = 0; i < numBlockTargets; ++i)
        if (blockTargets[(size_t) i].valueObject == valueObject)
            return;

    // Past the capacity a target is not moved this block; it keeps its accumulator for the next.
    if (numBlockTargets < (int) blockTargets.size())
        blockTargets[(size_t) numBlockTargets++] = { target, valueObject };
}

void InternalPlugin::clearPerSampleBlocks (LockedRefArray<AutoMod>& audioMods, int numSamples)
{
    const juce::ScopedLock sl (audioMods.lock);
    // Keeps the clearing within the fixed size of the per-sample block, whatever length the host
    // sends.
    const int count = juce::jlimit (0, ParameterValueObject::maxBlockSize, numSamples);

    for (auto* mod : audioMods.array)
        if (mod->audioHoldsLinks)
            for (const auto& link : mod->links)
            if (auto* target = link.target.get())
                if (auto* vo = target->getValueObject())
                    juce::FloatVectorOperations::clear (vo->perSampleModBlock, count);
}

// Adds each modulator's output, scaled by the link, to its targets: sample by sample into their
// per-sample blocks, and as one value into their accumulators. Contributions sum up and reach the
// parameters in applyModulationToParameters. A non-null only limits the work to that one value
// object.
void InternalPlugin::applyModLinks (LockedRefArray<AutoMod>& mods, LockedRefArray<AutoMod::ModState>& states,
                                    LockedRefArray<AutoMod::ModState>& fallbackStates, int numSamples,
                                    bool ensureSize, bool perSample, ParameterValueObject* only)
{
    const juce::ScopedLock a (mods.lock), b (states.lock), c (fallbackStates.lock);

    for (int i = 0; i < mods.array.size(); ++i)
    {
        auto* mod = mods.array.getUnchecked (i).get();

        // AUDIO modulators are left to processAudioMods, which works on the signal itself.
        if (! mod->enabled || mod->getType() == AutoMod::MOD || mod->getType() == AutoMod::AUDIO || ! mod->audioHoldsLinks)
            continue;

        // Indexing past the end gives null, so a modulator without a state here tries the fallback
        // list and is skipped if that has none either.
        auto* st = states.array[i].get();

        if (st == nullptr)
            st = fallbackStates.array[i].get();

        if (st == nullptr)
            continue;

        if (ensureSize && st->output.size() < numSamples)
            st->output.resize (numSamples);

        const float last = st->getLastValue();

        for (const auto& link : mod->links)
        {
            auto* target = link.target.get();

            // A link with zero depth does not record its target, so it causes no parameter write.
            if (link.scalar == 0.0f || target == nullptr)
                continue;

            auto* vo = target->getValueObject();

            if (vo == nullptr || (only != nullptr && vo != only))
                continue;

            // The size test matters when ensureSize is false: a shorter output would be read past
            // its end. Such a link still acts through its last value below.
            if (perSample && target->isMaster && st->output.size() >= numSamples)
                juce::FloatVectorOperations::addWithMultiply (vo->perSampleModBlock, st->output.getRawDataPointer(), link.scalar,
                                                              juce::jlimit (0, ParameterValueObject::maxBlockSize, numSamples));

            // With a last value of 0.5 and a scalar of 0.4, v is 0.2: that goes into the
            // accumulator, and the target's colour moves 0.08 of the way towards the modulator's.
            const float v = last * link.scalar;
            target->modulationColour = target->modulationColour.interpolatedWith (mod->colour, juce::jmin (1.0f, std::abs (v) * 0.4f));
            vo->addToModulationAccumulator (v);
            recordBlockTarget (target, vo);
        }
    }
}

// Turns the sums collected by processMods into parameter values, so it has to run after it in the
// same block.
void InternalPlugin::applyModulationToParameters()
{
    // The targets the block's links moved, recorded as they were moved: the links themselves may
    // be changing by now.
    for (int i = 0; i < numBlockTargets; ++i)
    {
        auto [target, vo] = blockTargets[(size_t) i];
        const float offset = vo->takeModulationAccumulator();

        // Set even when the offset is zero, so that the previous block's offset does not remain.
        if (target->isMaster)
            vo->setBlockModulation (offset);

        if (offset != 0.0f)
        {
            // The offset is added on the normalised scale and limited there: 0.9 plus 0.2 becomes
            // 1.0 before it is converted to the parameter's own range.
            const float normalised = juce::jlimit (0.0f, 1.0f, target->getValue() + offset);
            vo->setValue (target->convertFrom0to1 (normalised), false);
        }
    }

    // A second call without a new processMods finds no targets and does not apply the block again.
    numBlockTargets = 0;

    // The META knobs are parameters of their own that editors show with their modulation.
    const juce::ScopedTryLock stl (audioMetaMods.lock);

    if (stl.isLocked())
        for (auto* mod : audioMetaMods.array)
            if (auto* metaMod = dynamic_cast<MetaMod*> (mod))
                if (auto* vo = metaMod->getMetaParam()->getValueObject())
                    vo->publishModulationAmount();
}

namespace
{
    /** Only for a modulator whose links the caller holds. */
    template <typename Fn>
    void forEachPerSampleTarget (AutoMod& mod, Fn&& fn)
    {
        // Runs once per link, so fn may see the same value object twice.
        for (const auto& link : mod.links)
            if (auto* target = link.target.get())
                if (auto* vo = target->getValueObject())
                    if (vo->isPerSampleModulationEnabled())
                        fn (*vo);
    }

    void showAudioRateColour (AutoMod& mod)
    {
        forEachPerSampleTarget (mod, [&mod] (ParameterValueObject& vo) { vo.audioRateColour = mod.colour; });
    }
}

// On the master this works in three passes over the held AUDIO modulators: prepare all targets,
// run the modulators, then compute the values. Modulators can share a target, so preparing it
// between two runs could undo the first one's work.
void InternalPlugin::processAudioMods (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();

    // Processors that are not master never run modulators; they only show whose colour a
    // per-sample target carries. The editors' list is only try-locked: a busy one costs a colour.
    if (! isMaster)
    {
        const juce::ScopedTryLock stl (mainMods.lock);

        if (stl.isLocked())
        {
            for (auto* mod : mainMods.array)
            {
                if (mod->getType() != AutoMod::AUDIO)
                    continue;

                const juce::ScopedTryLock links (mod->linksLock);

                if (links.isLocked())
                    showAudioRateColour (*mod);
            }
        }

        return;
    }

    // A stale snapshot must not keep running modulators the editors have taken away.
    if (! hasActiveModulators())
        return;

    // The audio side's snapshot, refreshed by processMods just before, so the audio thread never
    // waits on a lock the editors hold; a modulator whose links are being changed sits this out.
    const ScopedLinkHold hold (*this, { &audioMainMods });
    const juce::ScopedLock a (audioMainMods.lock), b (audioMainStates.lock);
    auto& mods = audioMainMods.array;
    bool anyAudioMod = false;

    for (auto* mod : mods)
    {
        if (mod->getType() == AutoMod::AUDIO && mod->audioHoldsLinks)
        {
            showAudioRateColour (*mod);
            anyAudioMod = true;
        }
    }

    if (! anyAudioMod)
        return;

    for (auto* mod : mods)
    {
        if (auto* audioMod = dynamic_cast<AudioMod*> (mod); audioMod != nullptr && mod->getType() == AutoMod::AUDIO
                                                                && mod->audioHoldsLinks)
        {
            audioMod->meterReady = false;

            forEachPerSampleTarget (*mod, [n] (ParameterValueObject& vo)
            {
                vo.perSampleInputWritten = false;
                vo.preparePerSampleModulation (n);
            });
        }
    }

    // Stands in when there is no playhead, no position or no tempo from the host.
    double bpm = 120.0;

    if (auto* ph = getPlayHead())
        if (auto position = ph->getPosition())
            if (auto tempo = position->getBpm())
                bpm = *tempo;

    for (int i = 0; i < mods.size(); ++i)
    {
        auto* mod = mods.getUnchecked (i).get();
        auto* audioMod = dynamic_cast<AudioMod*> (mod);

        // A disabled modulator is not run, but its targets are still prepared above and computed
        // below.
        if (audioMod == nullptr || mod->getType() != AutoMod::AUDIO || ! mod->enabled || ! mod->audioHoldsLinks)
            continue;

        if (auto* st = audioMainStates.array[i].get())
            st->numSamples = n;

        // The buffer runs at the processing rate: oversampled on the master.
        audioMod->processAudio (buffer, processingRate, bpm);
        // Shown again because the earlier pass also coloured targets for disabled modulators; on a
        // shared target, the last modulator that ran sets the colour.
        showAudioRateColour (*mod);
    }

    for (auto* mod : mods)
        if (mod->getType() == AutoMod::AUDIO && mod->audioHoldsLinks && dynamic_cast<AudioMod*> (mod) != nullptr)
            forEachPerSampleTarget (*mod, [n] (ParameterValueObject& vo) { vo.computePerSampleValues (n); });
}

//==============================================================================
void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    // Switching "intPlugEnabled" below opens a gesture of its own; that one is not the user's.
    if (switchingEnabledForGesture)
        return;

    // The list is kept up before the checks below, so it is already right if live is switched on
    // in the middle of a gesture.
    if (gestureIsStarting)
        touchedParams.addIfNotAlreadyThere (parameterIndex);
    else
        touchedParams.removeAllInstancesOf (parameterIndex);

    if (live == nullptr || live->getCurrentValue() != 1.0f || intPlugEnabled == nullptr)
        return;

    const bool enabledNow = intPlugEnabled->getCurrentValue() != 0.0f;
    const bool anyTouched = ! touchedParams.isEmpty();

    // Acts on the first touch and the last release. With parameters 3 and 7 held together,
    // touching 3 switches on, touching 7 changes nothing, and the switch goes off when both are
    // let go.
    if (enabledNow != anyTouched)
    {
        // Must be set before beginGesture, which would otherwise enter this method again and list
        // the switch itself as touched. The old value comes back when the block ends.
        const juce::ScopedValueSetter<bool> svs (switchingEnabledForGesture, true);
        intPlugEnabled->beginGesture();
        intPlugEnabled->setNormalisedValue (anyTouched ? 1.0f : 0.0f, true);
        intPlugEnabled->endGesture();
    }
}
