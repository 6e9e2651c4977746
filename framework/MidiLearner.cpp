/*
 * Turns incoming notes and controllers into values for one parameter, and keeps the map that says
 * which messages do so. On the audio thread processMidi either parks one message for learning or
 * looks it up in the entries and calls handleMidiValue. A parked message reaches handleAsyncUpdate
 * on the message thread, which adds the entry, writes it to the learner tree and announces it.
 * loadMidiMap rebuilds the entries from such a tree. Edits to the entry array take entryLock,
 * which processMidi merely tries, so a block that meets an edit is skipped.
 */
#include "framework/MidiLearner.h"

#include "ui/DisplayWindow.h"
#include "ui/MenuShowing.h"

#include <cmath>

namespace
{
    // A function-local static is built on first use, so a handler can be set or called from other
    // static initialisers without depending on their order.
    std::function<void (const juce::String&)>& notificationHandler()
    {
        static std::function<void (const juce::String&)> handler;
        return handler;
    }

    bool bothNotes (const juce::MidiMessage& a, const juce::MidiMessage& b)
    {
        return a.isNoteOnOrOff() && b.isNoteOnOrOff();
    }

    // Ask bothNotes first: the note number is just the second raw byte, so for other kinds of
    // message this would compare unrelated data.
    bool sameNote (const juce::MidiMessage& a, const juce::MidiMessage& b)
    {
        return a.getChannel() == b.getChannel() && a.getNoteNumber() == b.getNoteNumber();
    }

    // Compares status byte (kind and channel) and first data byte, so two controller messages
    // agree when channel and controller number do, whatever their values. The size check keeps the
    // second byte from being read past the end of a one-byte message.
    bool firstTwoBytesEqual (const juce::MidiMessage& a, const juce::MidiMessage& b)
    {
        if (a.getRawDataSize() < 2 || b.getRawDataSize() < 2)
            return false;

        const auto* x = a.getRawData();
        const auto* y = b.getRawData();
        return x[0] == y[0] && x[1] == y[1];
    }

    int dataByte1 (const juce::MidiMessage& m)
    {
        return m.getRawDataSize() >= 2 ? (int) m.getRawData()[1] : 0;
    }
}

//==============================================================================
MidiMapEntry::MidiMapEntry (const juce::MidiMessage& m, const juce::String& deviceName)
    : device (deviceName), message (m), value (getStoredValue (m))
{
}

MidiMapEntry::MidiMapEntry (const juce::MidiMessage& m, const juce::MidiInput* inputDevice)
    : device (inputDevice != nullptr ? inputDevice->getName() : juce::String()), message (m), value (getStoredValue (m))
{
    // A control that was barely moved is stored as resting at zero: a controller value of 3 gives
    // 0, while 4 stays 4. Only the stored value changes; the message keeps its own.
    if (m.isController() && m.getControllerValue() <= 3)
        value = 0.0f;
}

// Not symmetric: an empty device on this side accepts every device on the other, but a named
// device here does not accept an empty one there. Callers must therefore mind which entry they
// ask.
bool MidiMapEntry::isEqualTo (const MidiMapEntry& other) const
{
    if (message.getRawDataSize() != other.message.getRawDataSize())
        return false;

    // Note-on and note-off differ in their status byte, so the byte comparison alone would treat
    // the two halves of one key as different triggers.
    const bool sameTrigger = (bothNotes (message, other.message) && sameNote (message, other.message))
                              || firstTwoBytesEqual (message, other.message);

    return sameTrigger && (device.isEmpty() || device == other.device);
}

// Looks at the message alone; processMidi checks the device separately. A note-off matches the
// entry learned from its note-on, which is how releasing a key reaches the parameter.
bool MidiMapEntry::matches (const juce::MidiMessage& incoming) const
{
    if (message.getRawDataSize() != incoming.getRawDataSize())
        return false;

    return (bothNotes (message, incoming) && sameNote (message, incoming))
            || firstTwoBytesEqual (message, incoming);
}

// The name is what writeEntryToTree stores and what loadMidiMap uses to pick the message to
// rebuild, so both must change together. Note-offs are named "NoteOn" too, and therefore come back
// from a stored map as note-ons.
juce::String MidiMapEntry::getTypeName (const juce::MidiMessage& m)
{
    if (m.isNoteOnOrOff())     return "NoteOn";
    if (m.isController())      return "Control";
    if (m.isProgramChange())   return "Program";
    if (m.isPitchWheel())      return "PitchWheel";
    return {};
}

float MidiMapEntry::getStoredValue (const juce::MidiMessage& m)
{
    if (m.isController())      return (float) m.getControllerValue();
    // Passing true counts a note-on with velocity 0 as a note-on; it yields 0, the same as the
    // note-off that falls through to the end.
    if (m.isNoteOn (true))     return m.getFloatVelocity();
    if (m.isProgramChange())   return (float) m.getProgramChangeNumber();
    // The centre position 8192 gives about 0.508 and the top position 16383 about 1.016, so this
    // value can go slightly above 1.
    if (m.isPitchWheel())      return (float) m.getPitchWheelValue() / 16129.0f;
    return 0.0f;
}

//==============================================================================
void MidiGlowEffect::applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha)
{
    juce::Image blurred (image.getFormat(), image.getWidth(), image.getHeight(), true);

    // The kernel size follows the display scale, e.g. radius 2 at scale 1 gives 4, and at least 1
    // keeps a tiny radius from asking for an empty kernel.
    juce::ImageConvolutionKernel kernel (juce::jmax (1, juce::roundToInt (radius * scaleFactor * 2.0f)));
    kernel.createGaussianBlur (radius);
    // Scales the kernel's weights to add up to 0.1, which leaves the blurred copy faint compared
    // with the image it surrounds.
    kernel.setOverallSum (0.1f);

    {
        juce::Graphics g2 (blurred);
        g2.setColour (colour);
        // The last argument uses the image as a mask for the current colour, so the copy holds the
        // component's silhouette in the glow colour rather than its own pixels.
        g2.drawImageAt (image, 0, 0, true);
    }

    kernel.applyToImage (blurred, blurred, image.getBounds());

    g.setColour (colour.withMultipliedAlpha (alpha));
    g.drawImageAt (blurred, 0, 0, true);

    // The component goes on top of its glow, so the blur shows just where the image is
    // transparent.
    g.setOpacity (alpha);
    g.drawImageAt (image, 0, 0, false);

    // A fully transparent colour, the default, means no glow and so no tint. Otherwise the tint
    // over the whole area is held to an alpha of 0.2, so the control stays readable beneath a
    // strong colour.
    if (colour.getFloatAlpha() > 0.0f)
    {
        g.setColour (colour.withAlpha (juce::jmin (colour.getFloatAlpha(), 0.2f)));
        g.fillRect (image.getBounds());
    }
}

//==============================================================================
MidiLearner::MidiLearner() = default;

MidiLearner::~MidiLearner()
{
    // An update still queued must not call handleAsyncUpdate on a destroyed object. Clearing the
    // master reference then turns the weak pointers held by open menu callbacks into null.
    cancelPendingUpdate();
    masterReference.clear();
}

void MidiLearner::setNotificationHandler (std::function<void (const juce::String&)> handler)
{
    // Passing an empty function brings back the default, since notify tests the handler before
    // calling it.
    notificationHandler() = std::move (handler);
}

void MidiLearner::notify (const juce::String& text)
{
    if (auto& handler = notificationHandler())
        handler (text);
    else
        showNotification (text);
}

juce::Identifier MidiLearner::getNodeName() const
{
    // A juce::Identifier may not be empty, so an empty identifier gets a fixed node name instead.
    return identifier.isEmpty() ? juce::Identifier ("invalid") : juce::Identifier (identifier);
}

//==============================================================================
bool MidiLearner::hasTriggers()
{
    // A default KeyPress has key code 0, which stands for "no key mapped" here and in
    // buildLearnMenu.
    return ! mapEntries.isEmpty() || mappedKey.getKeyCode() != 0;
}

bool MidiLearner::isKeyLearning()
{
    return keyLearning;
}

void MidiLearner::setKeyLearning (bool shouldLearnKey)
{
    keyLearning = shouldLearnKey;
    sendChangeMessage();
}

juce::KeyPress MidiLearner::getMappedKey()
{
    return mappedKey;
}

// Taking a key also ends key learning. The key is stored as its text description, the form
// loadMidiMap parses back.
void MidiLearner::setMappedKey (const juce::KeyPress& key)
{
    mappedKey = key;
    keyLearning = false;

    auto node = learnerTree.getOrCreateChildWithName (getNodeName(), nullptr);
    node.setProperty ("mappedKey", key.getTextDescription(), nullptr);

    sendChangeMessage();
}

juce::OwnedArray<MidiMapEntry>& MidiLearner::getMapEntries()
{
    return mapEntries;
}

// Adds one child to this parameter's "midiMap" node, making the nodes on the way if needed. It
// does not look for duplicates, and the null undo manager keeps the change out of undo history.
void MidiLearner::writeEntryToTree (const MidiMapEntry& entry)
{
    auto node = learnerTree.getOrCreateChildWithName (getNodeName(), nullptr);
    auto map = node.getOrCreateChildWithName ("midiMap", nullptr);

    juce::ValueTree e ("mapEntry");
    const auto& m = entry.message;

    e.setProperty ("device", entry.device, nullptr);
    e.setProperty ("type", MidiMapEntry::getTypeName (m), nullptr);
    e.setProperty ("channel", m.getChannel(), nullptr);
    // The note or controller number, from which loadMidiMap rebuilds the message.
    e.setProperty ("number", dataByte1 (m), nullptr);
    e.setProperty ("midiValueNormalized", entry.value, nullptr);
    e.setProperty ("deviceMode", entry.deviceMode, nullptr);
    e.setProperty ("fine", entry.fine, nullptr);

    // setFine finds controllers by "controllerNumber", and loadMidiMap restores the value from
    // "controllerValue".
    if (m.isController())
    {
        e.setProperty ("controllerNumber", m.getControllerNumber(), nullptr);
        e.setProperty ("controllerValue", m.getControllerValue(), nullptr);
    }

    map.appendChild (e, nullptr);
}

void MidiLearner::addMapEntry (const MidiMapEntry& entry)
{
    {
        // The lock covers the array alone. Writing the tree and telling listeners happen after it
        // is released, so the audio thread misses as few blocks as possible.
        const juce::ScopedLock sl (entryLock);
        mapEntries.add (new MidiMapEntry (entry));
    }

    learning = false;
    deviceNames.addIfNotAlreadyThere (entry.device);
    writeEntryToTree (entry);
    sendChangeMessage();
}

void MidiLearner::addMapEntry (MidiMapEntry* entryToOwn)
{
    // The entry is copied by the other overload and this one is deleted on return, so the caller
    // must not keep the pointer. Null adds nothing.
    std::unique_ptr<MidiMapEntry> owned (entryToOwn);

    if (owned != nullptr)
        addMapEntry (*owned);
}

// Does nothing here; a derived class overrides it to apply the value. processMidi calls it on the
// audio thread with entryLock held, so an override must be quick.
void MidiLearner::handleMidiValue (float, double)
{
}

int MidiLearner::getMidiValue()
{
    return 0;
}

void MidiLearner::clearTriggers()
{
    {
        // Clearing deletes the entries, which processMidi may be walking through; the lock keeps
        // them alive until it is done.
        const juce::ScopedLock sl (entryLock);
        mapEntries.clear();
    }

    deviceNames.clear();

    // Looks the node up without creating it, so clearing a parameter that was never mapped leaves
    // no empty node in the settings.
    auto node = learnerTree.getChildWithName (getNodeName());

    if (node.isValid())
    {
        auto map = node.getChildWithName ("midiMap");

        if (map.isValid())
            map.removeAllChildren (nullptr);

        // Without this the key would come back the next time the tree is loaded.
        node.removeProperty ("mappedKey", nullptr);
    }

    learning = false;
    keyLearning = false;
    mappedKey = juce::KeyPress();
}

//==============================================================================
void MidiLearner::setName (const juce::String& name, bool force)
{
    displayName = name;

    if (name.isEmpty())
        return;

    // The force flag concerns the host name alone; an identifier once set is kept, because the
    // stored nodes are found by it.
    if (hostName.isEmpty() || force)
        hostName = name;

    // "none" is the initial value and marks an identifier not yet set. A name such as "Cut Off 1"
    // becomes "CutOff1"; one with no permitted character leaves it empty, and getNodeName then
    // answers "invalid".
    if (identifier == "none")
        identifier = name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");

    sendChangeMessage();
}

void MidiLearner::startLearning()
{
    learning = true;
    notify (" Waiting for Midi ");
    sendChangeMessage();
}

//==============================================================================
bool MidiLearner::processMidi (juce::MidiBuffer& midi, const juce::String& deviceName, float currentValue)
{
    juce::MidiBuffer unused;
    return processMidi (midi, unused, deviceName, currentValue);
}

bool MidiLearner::processMidi (juce::MidiBuffer& midi, juce::MidiBuffer&, const juce::String& deviceName, float currentValue)
{
    // The fine pass below adds its step to this value, so each block starts from the parameter's
    // present position.
    lastMidiValue = currentValue;

    // A linked copy has its entries in its master, so both the entries and the lock must come from
    // the same owner.
    auto* owner = getLearnOwner();

    if (owner == nullptr)
        owner = this;

    // Leaves before trying the lock when there is nothing to learn, nothing mapped or no MIDI, the
    // usual case for most parameters.
    if (! (learning.load() || owner->mapEntries.size() > 0) || midi.isEmpty())
        return false;

    // The message thread only holds this while it edits the map; such a block passes unheard
    // rather than making the audio thread wait.
    const juce::ScopedTryLock sl (owner->entryLock);

    if (! sl.isLocked())
        return false;

    // The owner's own entries, whose lock is held: the link may have moved since it was read.
    auto& entries = owner->mapEntries;
    bool result = false;

    for (const auto meta : midi)
    {
        if (meta.numBytes < 2)
            continue;

        // Look at the status byte first, so long system messages are never copied here.
        const auto status = meta.data[0] & 0xf0;
        // The mask drops the channel, so 0x93, a note-on on channel 4, counts as 0x90.
        const bool isNote = status == 0x80 || status == 0x90;
        const bool isController = status == 0xb0;

        if (! (isNote || isController))
            continue;

        const auto message = meta.getMessage();
        const double position = meta.samplePosition;

        if (learning.load())
        {
            // The entry is made on the message thread; until then the next message waits its turn.
            if (! pendingLearn.load())
            {
                // Message and device are written before pendingLearn is set, since that flag tells
                // handleAsyncUpdate they are complete. Clearing learning makes this the one
                // message taken; later ones in the block go through the map as usual.
                pendingMessage = message;
                pendingDevice = deviceName;
                pendingLearn = true;
                learning = false;
                lastMidiTime = position;
                triggerAsyncUpdate();
            }

            // A message that arrives while learning is on does not also move the parameter.
            continue;
        }

        // Stays 0 for a note-off and for a note-on with velocity 0, so letting go of a key sends
        // the parameter to 0. A controller value of 64 gives about 0.504.
        float v = 0.0f;

        if (isController)
            v = (float) message.getControllerValue() / 127.0f;
        else if (message.isNoteOn())
            v = (float) message.getVelocity() / 127.0f;

        auto deviceMatches = [&deviceName] (const MidiMapEntry& e)
        {
            return deviceName.isEmpty() || e.device == deviceName;
        };

        bool handled = false;

        // Coarse entries come first and the first match wins, so one message sets the value once
        // even if several entries fit it.
        for (auto* e : entries)
        {
            if (! e->fine && deviceMatches (*e) && e->matches (message))
            {
                e->lastValue = v;
                // Keeps the new position, so a fine message later in the same block refines it and
                // not the value the block began with.
                lastMidiValue = v;
                handleMidiValue (v, position);
                lastMidiTime = position;
                result = handled = true;
                break;
            }
        }

        if (handled)
            continue;

        for (auto* e : entries)
        {
            if (deviceMatches (*e) && e->matches (message))
            {
                e->lastValue = v;
                const float step = 1.0f / 127.0f;
                // Rounds the value down to a multiple of 1/127 and adds up to one more step. From
                // 0.5 the base is 63/127, about 0.496, and a full v of 1 gives 64/127, about
                // 0.504. lastMidiValue is left alone here, so repeated fine messages in a block do
                // not add up.
                const float w = lastMidiValue - std::fmod (lastMidiValue, step) + v / 127.0f;
                handleMidiValue (w, position);
                lastMidiTime = position;
                result = true;
                break;
            }
        }
    }

    // Learning a message does not count; true means an entry matched.
    return result;
}

void MidiLearner::handleAsyncUpdate()
{
    if (! pendingLearn.load())
        return;

    // Copies first and clears the flag afterwards: once pendingLearn is false the audio thread may
    // write the pending fields again.
    const auto message = pendingMessage;
    const auto device = pendingDevice;
    pendingLearn = false;

    addMapEntry (MidiMapEntry (message, device));
    notify ("Mapped " + device + message.getDescription());
}

//==============================================================================
void MidiLearner::setFine (const juce::MidiMessage& message, bool fine)
{
    auto* owner = getLearnOwner();

    if (owner == nullptr)
        owner = this;

    // Held for the whole loop, because processMidi reads the fine flags under the same lock.
    // Channels are not compared, so a controller number or note is marked on every channel it was
    // learned from.
    const juce::ScopedLock sl (owner->entryLock);

    auto node = owner->learnerTree.getOrCreateChildWithName (owner->getNodeName(), nullptr);
    auto map = node.getOrCreateChildWithName ("midiMap", nullptr);

    auto markFirstChild = [&map, fine] (const juce::Identifier& property, int number)
    {
        for (auto child : map)
        {
            if (child.hasProperty (property) && (int) child[property] == number)
            {
                child.setProperty ("fine", fine, nullptr);
                return;
            }
        }
    };

    for (auto* e : owner->mapEntries)
    {
        const auto& m = e->message;

        if (m.isController() && message.isController() && m.getControllerNumber() == message.getControllerNumber())
        {
            e->fine = fine;
            markFirstChild ("controllerNumber", m.getControllerNumber());
        }
        else if (m.isNoteOnOrOff() && message.isNoteOnOrOff() && m.getNoteNumber() == message.getNoteNumber())
        {
            e->fine = fine;
            markFirstChild ("number", m.getNoteNumber());
        }
    }
}

void MidiLearner::loadMidiMap (juce::ValueTree node)
{
    if (! node.isValid())
        return;

    // A ValueTree is a shared handle, so later edits to the map write straight into the caller's
    // tree.
    learnerTree = node;
    auto child = node.getOrCreateChildWithName (getNodeName(), nullptr);

    const auto keyText = child["mappedKey"].toString();

    if (keyText.isNotEmpty())
        mappedKey = juce::KeyPress::createFromDescription (keyText);

    auto map = child.getOrCreateChildWithName ("midiMap", nullptr);

    for (auto stored : map)
    {
        auto entry = std::make_unique<MidiMapEntry>();
        entry->device = stored["device"].toString();

        const auto type = stored["type"].toString();
        // A stored file may hold anything, while the MidiMessage factories need channels 1 to 16
        // and data bytes 0 to 127, so the numbers are limited first.
        const int channel = juce::jlimit (1, 16, (int) stored.getProperty ("channel", 1));
        const int number = juce::jlimit (0, 127, (int) stored["number"]);
        const int controllerValue = juce::jlimit (0, 127, (int) stored.getProperty ("controllerValue", 0));
        float storedValue = (float) (double) stored["midiValueNormalized"];

        // NaN and infinity would pass through the limits and rounding below with no useful result.
        if (! std::isfinite (storedValue))
            storedValue = 0.0f;

        entry->value = storedValue;
        entry->deviceMode = (int) stored.getProperty ("deviceMode", 0);
        entry->fine = (bool) stored.getProperty ("fine", false);

        if (type == "NoteOn")
            entry->message = juce::MidiMessage::noteOn (channel, number, juce::jlimit (0.0f, 1.0f, storedValue));
        else if (type == "Control")
            entry->message = juce::MidiMessage::controllerEvent (channel, number, controllerValue);
        else if (type == "Program")
            entry->message = juce::MidiMessage::programChange (channel, number);
        else if (type == "PitchWheel")
            // Stored as position / 16129; rebuilt to the same position. Such entries are listed but never match.
            entry->message = juce::MidiMessage::pitchWheel (channel, juce::jlimit (0, 16383, juce::roundToInt (storedValue * 16129.0f)));

        bool alreadyHeld = false;

        // The held entry is the one asked, so one without a device also counts as a repeat of the
        // same trigger from a named device.
        for (auto* held : mapEntries)
            if (held->isEqualTo (*entry))
                alreadyHeld = true;

        // A repeated entry ends the load, so loading the same map twice adds nothing.
        if (alreadyHeld)
            break;

        deviceNames.addIfNotAlreadyThere (entry->device);

        // Taken anew for each entry, just around the insertion, so parsing never holds up the
        // audio thread. The array owns the entry from here on. It is not written to the tree,
        // where it already is.
        const juce::ScopedLock sl (entryLock);
        mapEntries.add (entry.release());
    }
}

//==============================================================================
juce::PopupMenu MidiLearner::buildLearnMenu()
{
    juce::PopupMenu menu;
    menu.addItem (addMidiTriggerItem, "Add Midi Trigger");
    menu.addItem (addKeyTriggerItem, "Add Keyboard Trigger");
    menu.addItem (clearTriggersItem, "Clear Triggers");

    const auto key = getMappedKey();

    if (key.getKeyCode() != 0)
    {
        menu.addSectionHeader ("Keyboard Shortcut:");
        // Disabled, because the line just shows the key and cannot be chosen.
        menu.addColouredItem (mappedKeyItem, "Key: " + key.getTextDescription(), juce::Colour (0xff00ffff), false);
    }

    auto& entries = getMapEntries();

    if (! entries.isEmpty())
    {
        menu.addSectionHeader ("Mapped MIDI:");

        // Runs backwards, so the latest mapping is listed first. The ids start at 3 for entry 0,
        // as PopupMenu keeps 0 for a dismissed menu.
        for (int i = entries.size(); --i >= 0;)
            menu.addColouredItem (i + 3, entries[i]->message.getDescription(), juce::Colour (0xff008000));
    }

    return menu;
}

bool MidiLearner::showLearnMenu (juce::Component* target)
{
    if (learning.load())
    {
        learning = true;
        notify (" Waiting for Midi ");
        sendChangeMessage();
        return true;
    }

    // Another button is left to the caller, which learns from false that the press was not used.
    if (! juce::ModifierKeys::currentModifiers.isRightButtonDown())
        return false;

    // The menu answers later, when the parameter may be gone; the weak reference then gives null
    // and the choice is dropped.
    juce::WeakReference<MidiLearner> weakThis (this);

    showMenuWhenPossible (buildLearnMenu(), juce::PopupMenu::Options().withTargetComponent (target),
                          [weakThis] (int result)
                          {
                              if (auto* learner = weakThis.get())
                                  learner->handleLearnMenuResult (result);
                          });
    return true;
}

void MidiLearner::handleLearnMenuResult (int result)
{
    switch (result)
    {
        case addMidiTriggerItem:
            startLearning();
            break;

        case clearTriggersItem:
            clearTriggers();
            break;

        case addKeyTriggerItem:
            setKeyLearning (true);
            notify ("Press any key to map it to this parameter");
            break;

        // Also reached with 0, when the menu is closed without a choice.
        default:
            break;
    }
}
