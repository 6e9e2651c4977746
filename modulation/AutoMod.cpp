/*
 * Holds what the modulator kinds share: their links to parameters, the states they run on and the
 * path of their output to the editors. Each block's last value goes from publishValue on the audio
 * thread into a queue; pullHistory moves it into a ring on the message thread, and getHistory
 * reads that ring in order. One lock guards the links and another the attached states, and no
 * method here holds both at once.
 */
#include "modulation/AutoMod.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

#include <atomic>

namespace
{
    // Every modulator built in the process turns the hue a tenth further, so neighbours differ.
    std::atomic<int> modulatorsBuilt { 0 };

    // Null when the default look-and-feel is of another class, so callers have to test the result.
    StyleSheet* currentStyleSheet()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    // An axis along the bottom with a plus sign above it, for output on one side of zero.
    juce::Path rangeOnIcon()
    {
        juce::Path p;
        p.startNewSubPath (0.0f, 0.0f);
        p.lineTo (0.0f, 20.0f);
        p.lineTo (16.0f, 20.0f);
        p.startNewSubPath (6.0f, 8.0f);   p.lineTo (14.0f, 8.0f);
        p.startNewSubPath (10.0f, 4.0f);  p.lineTo (10.0f, 12.0f);
        return p;
    }

    // An axis through the middle with a plus above and a minus below, for output on both sides of
    // zero.
    juce::Path rangeOffIcon()
    {
        juce::Path p;
        p.startNewSubPath (0.0f, 0.0f);   p.lineTo (0.0f, 20.0f);
        p.startNewSubPath (0.0f, 10.0f);  p.lineTo (16.0f, 10.0f);
        p.startNewSubPath (7.0f, 3.0f);   p.lineTo (13.0f, 3.0f);
        p.startNewSubPath (10.0f, 0.0f);  p.lineTo (10.0f, 6.0f);
        p.startNewSubPath (6.0f, 16.0f);  p.lineTo (14.0f, 16.0f);
        return p;
    }

    // The initial value serves as both the default and the current setting, so a new switch starts
    // at its default.
    std::unique_ptr<MidiParam> makeSwitchParam (const juce::String& name, float initial)
    {
        auto p = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f));
        p->setCurrentRange (0.0f, 1.0f);
        p->getValueObject()->isInteger = true;
        p->setDefaultValue (initial, true);
        p->setValueInUnits (initial);
        return p;
    }
}

//==============================================================================
ModLink::ModLink (MidiParam* targetToUse, float scalarToUse)
    : target (targetToUse), scalar (scalarToUse)
{
}

//==============================================================================
AutoMod::AutoMod()
    : shared (MySharedData::getInstance())
{
    // The ring has its full length from the start, so pullHistory can overwrite slots and take the
    // remainder by its size without meeting an empty array.
    historyRing.insertMultiple (0, 0.0f, historySize);
    links.ensureStorageAllocated (reservedLinks);

    // The count starts at 1, so the first modulator turns the hue by 0.1 and the third by 0.3; the
    // eleventh is a full turn past the first and has its hue again.
    const float counter = (float) ++modulatorsBuilt;
    colour = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::surfaceColourId)
                .withSaturation (0.9f)
                .withAlpha (1.0f)
                .withBrightness (0.9f)
                .withRotatedHue (counter * 0.1f);

    auto* styleSheet = currentStyleSheet();

    sync = makeSwitchParam ("Sync", 0.0f);
    if (styleSheet != nullptr)
        sync->getValueObject()->setIcons (styleSheet->getIcon (StyleSheet::IconRole::sync),
                                          styleSheet->getIcon (StyleSheet::IconRole::sync));
    sync->getValueObject()->setColour (juce::Colour (0xffffd700), false);

    range = makeSwitchParam ("Range", 1.0f);
    range->getValueObject()->setIcons (rangeOnIcon(), rangeOffIcon());
    range->getValueObject()->setColour (juce::Colour (0xffffffff), true);

    loopMode = makeSwitchParam ("Loop Mode", 1.0f);
}

AutoMod::~AutoMod()
{
    // Weak references to this object become null before any member is torn down, so their holders
    // can't reach a half-destroyed modulator.
    masterReference.clear();

    {
        // The inner scope releases the links lock before the parameters go and before the states
        // lock is taken.
        const juce::ScopedLock sl (linksLock);
        links.clear();
    }

    sync.reset();
    range.reset();
    loopMode.reset();
    shared.reset();

    const juce::ScopedLock sl (statesLock);
    currentState = nullptr;
    ownState = nullptr;
    attachedStates.clear();
}

void AutoMod::createOwnState()
{
    const juce::ScopedLock sl (statesLock);
    // The state is not added to attachedStates, so publishValue queues nothing until addState has
    // attached one.
    ownState = new ModState();
    currentState = ownState;
}

//==============================================================================
void AutoMod::trigger (ModState* state, bool hard)
{
    if (state != nullptr && state != currentState.get())
        currentState = state;

    // Runs for a null state too, which leaves the current state in place.
    retrigger (hard);
}

void AutoMod::loadState (juce::ValueTree)
{
    clearLinks();
}

//==============================================================================
juce::String AutoMod::getTypeName (int typeNumber)
{
    // The order has to match ModType, because the type number is the index: 8 gives "AUDIO", while
    // 9 or -1 falls back to "MOD".
    static const char* const names[] = { "MOD", "LFO", "ENV", "ADSR", "SEQ", "META", "CURVE", "MIDI", "AUDIO" };
    return juce::isPositiveAndBelow (typeNumber, (int) juce::numElementsInArray (names)) ? names[typeNumber] : "MOD";
}

juce::String AutoMod::getDisplayName() const
{
    return displayName.isNotEmpty() ? displayName : getTypeName (type);
}

void AutoMod::setType (int newType)
{
    if (newType == type)
        return;

    type = newType;
    sendChangeMessage();
}

juce::Path AutoMod::getTypeIcon() const
{
    if (auto* styleSheet = currentStyleSheet())
        if (auto* icon = styleSheet->getModTypeIcon (type))
            return icon->getPath();

    return {};
}

//==============================================================================
void AutoMod::addState (ModState* state)
{
    if (state == nullptr)
        return;

    const juce::ScopedLock sl (statesLock);
    // Attaching the same state twice keeps a single entry, so one removeState detaches it.
    attachedStates.addIfNotAlreadyThere (state);
}

// Leaves currentState alone: a detached state can stay current, and so stay alive, until another
// one replaces it.
void AutoMod::removeState (ModState* state)
{
    const juce::ScopedLock sl (statesLock);
    attachedStates.removeObject (state);
}

// The counted pointer is copied under the lock, so the state stays alive for the caller after the
// lock is released.
AutoMod::ModState::Ptr AutoMod::getCurrentState() const
{
    const juce::ScopedLock sl (statesLock);
    return currentState;
}

int AutoMod::getNumAttachedStates() const
{
    const juce::ScopedLock sl (statesLock);
    return attachedStates.size();
}

void AutoMod::publishValue (ModState& state)
{
    // Comes before the lock attempt, so the atomics the editors read are refreshed even in a block
    // whose value is not queued.
    state.publishShown();

    // The audio thread only tries the lock and never waits; when another thread holds it, this
    // block is missing from the history.
    const juce::ScopedTryLock stl (statesLock);

    if (! stl.isLocked())
        return;

    if (attachedStates.isEmpty() || ! state.publish)
        return;

    // The state that published last becomes the one getCurrentState returns.
    if (currentState.get() != &state)
        currentState = &state;

    const float last = state.getLastValue();
    lastPublishedValue.store (last, std::memory_order_relaxed);
    valueQueue.push (&last, 1);
}

int AutoMod::pullHistory()
{
    float value = 0.0f;
    int taken = 0;

    while (valueQueue.read (&value, 1) == 1)
    {
        historyRing.set (historyWritePos, value);
        // The write position wraps from 69 to 0 and thereby always marks the oldest value, the
        // next to be overwritten. If 80 values are waiting, the first 10 are lost to the last 10.
        historyWritePos = (historyWritePos + 1) % historyRing.size();
        ++taken;
    }

    return taken;
}

juce::Array<float> AutoMod::getHistory() const
{
    juce::Array<float> ordered;
    const int n = historyRing.size();
    ordered.ensureStorageAllocated (n);

    // Starting at the write position gives oldest first: at position 3 the order is 3 to 69, then
    // 0 to 2. The result always has the ring's full length, with leading zeros until enough values
    // have arrived.
    for (int i = 0; i < n; ++i)
        ordered.add (historyRing.getUnchecked ((historyWritePos + i) % n));

    return ordered;
}

//==============================================================================
void AutoMod::addLink (MidiParam* target, float scalar)
{
    const juce::ScopedLock sl (linksLock);
    // Duplicates are not filtered: a second link to the same target becomes its own entry, and
    // findLink reports the first.
    links.add (ModLink (target, scalar));
}

void AutoMod::clearLinks()
{
    const juce::ScopedLock sl (linksLock);

    for (auto& link : links)
        link.target = nullptr;

    // clearQuick keeps the allocated storage, so the room reserved in the constructor is still
    // there for the links added next.
    links.clearQuick();
}

// The index holds only until the links next change, because the lock is released on return; links
// whose target is gone are passed over.
int AutoMod::findLink (const ParameterValueObject* valueObject) const
{
    if (valueObject == nullptr)
        return -1;

    const juce::ScopedLock sl (linksLock);

    for (int i = 0; i < links.size(); ++i)
        if (auto* t = links.getReference (i).target.get())
            if (t->getValueObject() == valueObject)
                return i;

    return -1;
}

bool AutoMod::setLinkScalar (int index, float scalar)
{
    const juce::ScopedLock sl (linksLock);

    if (! juce::isPositiveAndBelow (index, links.size()))
        return false;

    links.getReference (index).scalar = scalar;
    return true;
}

bool AutoMod::removeLink (int index)
{
    const juce::ScopedLock sl (linksLock);

    if (! juce::isPositiveAndBelow (index, links.size()))
        return false;

    // Later links move down by one, so an index found earlier may now mean another link or none.
    links.remove (index);
    return true;
}

juce::Array<ModLink> AutoMod::getLinks() const
{
    const juce::ScopedLock sl (linksLock);
    // The copies hold weak references, so a target can become null later and has to be tested
    // before use.
    return links;
}

bool AutoMod::hasLinkTo (const MidiParam* param) const
{
    if (param == nullptr)
        return false;

    const juce::ScopedLock sl (linksLock);

    for (const auto& link : links)
        if (auto* t = link.target.get())
            if (t == param || (t->getValueObject() != nullptr && t->getValueObject() == param->getValueObject()))
                return true;

    return false;
}
