/*
 * Connects the host, the editor, MIDI and computer keys to a value object that several parameters
 * may share. Changes from these sources meet in setNormalisedValue, which snaps the requested
 * position, adds block modulation, stores the result in the value object and then informs
 * callbacks and, when asked, the host. Gestures bracket such changes and make setValue ignore the
 * host while they last. Linking swaps the value object under the parameter, moves its listeners
 * across and looks up the master parameter, to which MIDI and key learning are forwarded. Saving
 * and loading use the host's view of the value, and loading restores ranges before the value that
 * is measured against them.
 */
#include "framework/MidiParam.h"

#include <algorithm>
#include <cmath>

// One switch for every parameter. While true, beginGesture, endGesture and handleMidiValue call
// the host themselves; while false, valueChanged opens the host gesture and timerCallback closes
// it.
std::atomic<bool> MidiParam::directGestures { true };

namespace
{
    // Stands in when there is no value object. It is a static, so getNormalisableRange can return
    // a reference that outlives the call.
    const juce::NormalisableRange<float>& fallbackRange()
    {
        static const juce::NormalisableRange<float> range (0.0f, 1.0f);
        return range;
    }

    // Works from its arguments alone, because the constructors call it before their base classes
    // exist. The result is never empty: the given name wins, then the shared parameter's
    // identifier, then a fixed word.
    juce::String nameForSharing (const juce::String& name, const MidiParam* shareWith)
    {
        if (name.isNotEmpty())
            return name;

        if (shareWith != nullptr && shareWith->getIdentifier().isNotEmpty())
            return shareWith->getIdentifier();

        return "invalid";
    }

    // Equal ends are refused as well as reversed ones, since converting to 0..1 divides by the
    // width of the range.
    bool isUsableRange (double start, double end)
    {
        return std::isfinite (start) && std::isfinite (end) && start < end;
    }

    // Compares the numeric fields and writes only on a difference. Custom conversion functions
    // inside the range are not compared, so a source that differs in those alone is not stored.
    void storeRange (juce::NormalisableRange<float>& target, const juce::NormalisableRange<float>& source)
    {
        if (target.start != source.start || target.end != source.end || target.interval != source.interval
             || target.skew != source.skew || target.symmetricSkew != source.symmetricSkew)
            target = source;
    }
}

//==============================================================================
MidiParam::SharedValue& MidiParam::SharedValue::operator= (ParameterValueObject* next)
{
    // The unsigned subtraction below stays correct when the millisecond counter wraps round to
    // zero.
    const auto now = juce::Time::getMillisecondCounter();

    // Objects replaced long enough ago are let go here, on the message thread.
    replaced.erase (std::remove_if (replaced.begin(), replaced.end(),
                                    [now] (const Replaced& r) { return now - r.time >= keepReplacedValueMs; }),
                    replaced.end());

    // The new object is referenced before anything else changes. After the swap, owned keeps it
    // alive and previous holds the old one, so neither can be freed while the pointer is being
    // published.
    ParameterValueObject::Ptr previous (next);
    std::swap (previous, owned);
    // Release pairs with the acquire in get(): a thread that sees the new pointer also sees the
    // object as it was fully built.
    current.store (next, std::memory_order_release);

    // Assigning the object already held is not a replacement, so it is not queued. A queued entry
    // is looked at again on the next assignment, not by a timer.
    if (previous != nullptr && previous != next)
        replaced.push_back ({ std::move (previous), now });

    return *this;
}

//==============================================================================
MidiParam::MidiParam (const juce::String& paramName, juce::NormalisableRange<float> range)
    : RangedAudioParameter (juce::ParameterID { paramName, 1 }, paramName),
      valueObject (new ParameterValueObject())
{
    setIdentifierFromName (paramName);

    // The window starts as wide as the maximum range, so nothing is narrowed until setCurrentRange
    // or a loaded state does it.
    auto& set = valueObject->rangeSets[ParameterValueObject::unquantisedSet];
    set.maxRange = range;
    set.currentRange = range;

    // The property exists from the start, so writing it on the audio thread never allocates.
    parameterState.setProperty ("value", 0.0, nullptr);
    attachToValueObject();
}

// The host ID is fixed here from paramName, or from the other parameter when that is empty. The
// linkTo call below then takes over the other parameter's name through setName.
MidiParam::MidiParam (const juce::String& paramName, MidiParam* shareWith)
    : RangedAudioParameter (juce::ParameterID { nameForSharing (paramName, shareWith), 1 }, nameForSharing (paramName, shareWith)),
      valueObject (shareWith != nullptr ? shareWith->getValueObject() : new ParameterValueObject())
{
    setIdentifierFromName (nameForSharing (paramName, shareWith));
    parameterState.setProperty ("value", 0.0, nullptr);
    attachToValueObject();

    if (shareWith != nullptr)
    {
        // linkTo does not copy the save mode, so it is taken over here.
        saveMode = shareWith->saveMode;
        // The value object is already shared at this point, so linkTo does not attach the
        // listeners a second time; it brings over the name and extra text and finds the master
        // link.
        linkTo (shareWith, true, true);
    }
}

MidiParam::MidiParam (MidiParam* shareWith)
    : MidiParam (nameForSharing ({}, shareWith), shareWith)
{
}

MidiParam::~MidiParam()
{
    stopTimer();
    // Must come before valueObject is cleared, because detaching finds the object through that
    // pointer. A shared object can outlive this parameter and would otherwise keep calling a
    // deleted listener.
    detachFromValueObject();
    // From here on, weak references that other parameters hold to this one read as null, while the
    // members below still exist.
    masterReference.clear();
    setMasterLink (nullptr);
    valueObject = nullptr;
}

void MidiParam::attachToValueObject()
{
    // Three separate registrations: the object itself, its gesture flag and its active flag.
    // detachFromValueObject has to mirror them exactly.
    if (auto* vo = valueObject.get())
    {
        vo->addListener (this);
        vo->gesture.addListener (this);
        vo->active.addListener (this);
    }
}

void MidiParam::detachFromValueObject()
{
    if (auto* vo = valueObject.get())
    {
        vo->removeListener (this);
        vo->gesture.removeListener (this);
        vo->active.removeListener (this);
    }
}

//==============================================================================
float MidiParam::getValue() const
{
    // normalisedValue is the position before modulation, so the host does not see a modulated
    // parameter moving by itself. getCurrentValue returns the modulated value instead.
    if (auto* vo = valueObject.get())
        return toHostView (vo->normalisedValue);

    return 0.0f;
}

void MidiParam::setValue (float newValue)
{
    auto* vo = valueObject.get();

    // Host automation never fights the program's own controls, MIDI or keys.
    if (vo == nullptr || vo->isInGesture() || newValue == getValue())
        return;

    // False, because the host made this change and need not be told of it.
    setNormalisedValue (newValue, false);
}

float MidiParam::getDefaultValue() const
{
    // The value object keeps its default as a linear proportion of the range; hosts reset by
    // handing this back to setValue, so it has to be in the same skewed space as getValue.
    if (auto* vo = valueObject.get())
        return toHostView (skewNormalised (vo->getDefaultValue()));

    return 0.0f;
}

juce::String MidiParam::getName (int) const
{
    return hostName;
}

juce::String MidiParam::getLabel() const
{
    return getUnits();
}

bool MidiParam::isBoolean() const
{
    auto* vo = valueObject.get();

    if (vo == nullptr)
        return false;

    const auto& r = vo->getMaxRange();
    // Needs the exact range 0..1 together with whole values; a continuous 0..1 parameter is not a
    // switch.
    return r.start == 0.0f && r.end == 1.0f && vo->isInteger;
}

int MidiParam::getNumSteps() const
{
    auto* vo = valueObject.get();

    if (vo == nullptr)
        return juce::AudioProcessor::getDefaultNumParameterSteps();

    if (isBoolean())
        return 2;

    if (vo->isInteger)
    {
        const auto& r = vo->getMaxRange();
        // Both ends count as steps: a whole-number range of 0..10 gives 11.
        return (int) (r.end - r.start) + 1;
    }

    if (vo->activeRangeSet != ParameterValueObject::unquantisedSet)
        return 0x7fff;

    return juce::AudioProcessor::getDefaultNumParameterSteps();
}

bool MidiParam::isDiscrete() const
{
    auto* vo = valueObject.get();
    // True in the same cases in which getNumSteps gives a count of its own instead of JUCE's
    // default.
    return vo != nullptr && (isBoolean() || vo->isInteger || vo->activeRangeSet != ParameterValueObject::unquantisedSet);
}

juce::String MidiParam::getText (float normalisedValue, int) const
{
    return juce::String (convertFrom0to1 (normalisedValue));
}

float MidiParam::getValueForText (const juce::String& text) const
{
    return convertTo0to1 (text.getFloatValue());
}

juce::String MidiParam::getCurrentValueAsText() const
{
    // Shows the value with modulation applied, to two decimals, so 0.5 reads "0.50".
    return juce::String (getCurrentValue(), 2);
}

const juce::NormalisableRange<float>& MidiParam::getNormalisableRange() const
{
    if (auto* vo = valueObject.get())
        return vo->getMaxRange();

    return fallbackRange();
}

//==============================================================================
void MidiParam::setNormalisedValue (float v, bool notifyHost, double time)
{
    auto* vo = valueObject.get();

    if (vo == nullptr)
        return;

    // The first set to an unchanged position is let through once and marks equalSetSeen; later
    // equal sets return here. recomputeFromNormalised clears the flag to force another full pass.
    if (getValue() == v)
    {
        if (vo->equalSetSeen)
            return;

        vo->equalSetSeen = true;
    }

    // Recorded before any snapping. timerCallback measures from this moment whether changes have
    // settled.
    lastSetTime = (int) juce::Time::getMillisecondCounter();
    lastRequestedValue = v;

    // From here v is in the value object's own direction. On an inverted 0..200 linear parameter,
    // a host position of 0.25 becomes 0.75, which is 150 in units.
    if (invertedOrientation)
        v = 1.0f - v;

    const auto& maxRange = vo->getMaxRange();
    const float d = maxRange.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, v));

    float m = vo->snapValue (d);

    if (vo->isInteger)
        m = std::round (m);

    // Converted back after snapping, so the stored position is the one that belongs to the snapped
    // value and not the raw request.
    const float o = maxRange.convertTo0to1 (maxRange.snapToLegalValue (m));

    // Compared in the value object's own (uninverted) terms, so an inverted parameter is not
    // mistaken for unchanged and the host still hears of the move.
    const bool changed = vo->normalisedValue != o;
    vo->normalisedValue = o;

    // Modulation is added to the position, not to the value in units, and clamped: 0.75 with an
    // offset of 0.5 gives 1.0. The stored position stays at 0.75, so modulation never builds up in
    // it.
    float x = maxRange.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, o + vo->blockModulation));
    // The narrowed window limits the modulated result, then quantisation is applied again because
    // the offset may have moved the value off its grid. The last snap keeps it inside the maximum
    // range.
    x = vo->getCurrentRange().snapToLegalValue (x);
    x = vo->snapValue (x);
    x = maxRange.snapToLegalValue (x);

    if (vo->isInteger)
        x = std::round (x);

    if (x == vo->value)
        return;

    // Stored before parameterState, the callbacks and the host are updated, since each of them
    // reads the value back from the object.
    vo->setValue (x, notifyHost);
    parameterState.setProperty ("value", (double) getValue(), nullptr);

    if (onChange)
        onChange();

    // Receives the position of the modulated value in the object's own direction, which can differ
    // from the getValue result sent to the host.
    if (onTimedChange)
        onTimedChange (getNormalisedValue(), time);

    if (notifyHost)
    {
        // Leads back into setValue, which returns at once because getValue already equals the
        // argument. A change that came from modulation alone is not sent to the host.
        if (changed)
            setValueNotifyingHost (getValue());

        sendChangeMessage();
    }
}

void MidiParam::recomputeFromNormalised (float hostView, bool notifyHost)
{
    // Ranges or skew changed under an unchanged position: run the whole computation again.
    if (auto* vo = valueObject.get())
        vo->equalSetSeen = false;

    setNormalisedValue (hostView, notifyHost);
}

void MidiParam::setValueInUnits (float valueInUnits, bool notifyHost)
{
    // The position is turned to the host's view because setNormalisedValue turns it back. Inverted
    // over 0..200, 50 units is 0.25, is passed as 0.75 and ends as 0.25 again.
    setNormalisedValue (toHostView (convertTo0to1 (valueInUnits)), notifyHost);
}

float MidiParam::getCurrentValue() const
{
    if (auto* vo = valueObject.get())
        return vo->value;

    return 0.0f;
}

float MidiParam::getNormalisedValue() const
{
    // Unlike getValue, this includes modulation and ignores inversion.
    if (auto* vo = valueObject.get())
        return convertTo0to1 (vo->value);

    return 0.0f;
}

float MidiParam::skewNormalised (float x) const
{
    x = juce::jlimit (0.0f, 1.0f, x);
    const float k = getNormalisableRange().skew;

    // Raises the linear proportion to the skew, as the range does when converting to 0..1: with a
    // skew of 0.5, 0.25 becomes 0.5.
    if (k != 1.0f && x != 0.0f)
        x = std::pow (x, k);

    x = juce::jlimit (0.0f, 1.0f, x);
    // Clamping lets a NaN through, so it is turned into 0 here.
    return std::isnan (x) ? 0.0f : x;
}

//==============================================================================
void MidiParam::setRange (float min, float max)
{
    if (auto* vo = valueObject.get())
        vo->setRange (min, max);
}

void MidiParam::setCurrentRange (float min, float max)
{
    auto* vo = valueObject.get();

    if (vo == nullptr)
        return;

    const auto& current = vo->getCurrentRange();

    if (current.start == min && current.end == max)
        return;

    const auto& maxRange = vo->getMaxRange();

    // A maximum of exactly 0..1 counts as not yet set up and is replaced. Otherwise the maximum
    // changes only when the window reaches outside it, and then both ends of the window are passed
    // on: asking for 20..150 within 0..100 passes 20..150, not 0..150.
    if ((maxRange.start == 0.0f && maxRange.end == 1.0f) || min < maxRange.start || max > maxRange.end)
        vo->setRange (min, max);

    vo->setCurrentRange (min, max);

    const float now = vo->value;
    // Pulls the value into the new window: 10 becomes 20 when the window is 20..50. Since now
    // includes any modulation, that is the value being clamped.
    const float v = now < min ? min : juce::jmin (now, max);
    recomputeFromNormalised (toHostView (convertTo0to1 (v)), true);

    sendChangeMessage();
}

void MidiParam::setSkew (double skew)
{
    auto* vo = valueObject.get();

    if (vo == nullptr || vo->getMaxRange().skew == (float) skew)
        return;

    // Read before the skew changes. The position is what stays put, so the value in units moves
    // with the new curve.
    const float n = getValue();
    vo->setSkew (skew);
    recomputeFromNormalised (n, true);
}

void MidiParam::setSkewForCentre (double centre)
{
    auto* vo = valueObject.get();

    if (vo == nullptr)
        return;

    auto& range = vo->getMaxRange();
    const double proportion = (centre - range.start) / ((double) range.end - range.start);

    // A centre outside the range has no skew that puts it in the middle.
    if (! (proportion > 0.0 && proportion < 1.0))
        return;

    const float n = getValue();
    range.symmetricSkew = false;
    // Solves proportion^skew = 0.5. Over 0..100 with a centre of 25, the proportion is 0.25 and
    // the skew 0.5, which puts 25 at position 0.5.
    range.skew = (float) (std::log (0.5) / std::log (proportion));
    recomputeFromNormalised (n, true);
}

void MidiParam::setDefaultValue (float value, bool isNormalised)
{
    if (auto* vo = valueObject.get())
        vo->setDefaultValue (value, isNormalised);
}

void MidiParam::setUnits (const juce::String& units)
{
    auto* vo = valueObject.get();

    if (vo == nullptr || units == vo->units)
        return;

    // Units of "meas" are accepted only when the tempo range set is enabled; otherwise the request
    // is dropped and the old units stay.
    if (units != "meas" || vo->rangeSets[ParameterValueObject::tempoSet].enabled)
        vo->setUnits (units);
}

juce::String MidiParam::getUnits() const
{
    if (auto* vo = valueObject.get())
        return vo->units;

    return {};
}

void MidiParam::setQuantization (int type)
{
    if (auto* vo = valueObject.get())
        vo->setQuantization (type);
}

void MidiParam::setPitchQuantization (int mask)
{
    if (auto* vo = valueObject.get())
        vo->setPitchQuantization (mask);
}

void MidiParam::setBaseKey (int key)
{
    if (auto* vo = valueObject.get())
        vo->setBaseKey (key);
}

void MidiParam::setRangeForMode (int mode, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable)
{
    if (auto* vo = valueObject.get())
        vo->setRangeForMode (mode, range, baseKey, baseKeySelectable);
}

juce::NormalisableRange<float> MidiParam::getMaxRange() const
{
    if (auto* vo = valueObject.get())
        return vo->getMaxRange();

    return fallbackRange();
}

juce::NormalisableRange<float> MidiParam::getCurrentRange() const
{
    if (auto* vo = valueObject.get())
        return vo->getCurrentRange();

    return fallbackRange();
}

//==============================================================================
void MidiParam::setValueObject (ParameterValueObject* newValueObject, bool)
{
    if (newValueObject != valueObject.get())
    {
        // Detach, swap, attach: both helpers act on whatever valueObject points to at that moment,
        // so the order cannot change.
        detachFromValueObject();
        valueObject = newValueObject;
        attachToValueObject();
    }

    sendChangeMessage();
    // Runs after the swap, because the master is searched for among the listeners of the new
    // object.
    updateMasterParam();
}

void MidiParam::linkTo (MidiParam* other, bool copyName, bool push)
{
    if (other != nullptr)
    {
        extraText = other->extraText;

        if (copyName)
            setName (other->getName(), false);

        setValueObject (other->getValueObject(), push);
        // Both parameters now use the same object, so this can only raise the flag: a gesture in
        // progress marks it active, and otherwise it stays as it was.
        setActive (other->isInGestureOrActive());
    }
    else
    {
        // Unlinking starts from a fresh object; the value and ranges of the shared one are not
        // carried over.
        setValueObject (new ParameterValueObject(), true);
        setActive (false);
        displayName = {};
    }

    sendChangeMessage();
}

void MidiParam::updateMasterParam()
{
    // The audio thread follows the link when MIDI reaches the parameter (getLearnOwner): it is
    // written only when it changes, so a control attaching to a parameter already linked (a
    // slider made for an open panel) leaves it alone.
    auto* current = masterParam.get();
    auto* next = findMasterParam();

    if (next != current)
        setMasterLink (next);
}

void MidiParam::setMasterLink (MidiParam* next)
{
    // The weak reference's holder is made, and the old one let go, outside the lock, so the audio
    // thread never waits for an allocation.
    juce::WeakReference<MidiParam> nextLink (next);
    // This copy keeps the old holder referenced until the method returns, so the assignment under
    // the lock never drops its last reference.
    auto previous = masterParam;

    {
        const juce::SpinLock::ScopedLockType sl (masterLinkLock);
        masterParam = nextLink;
    }
}

MidiParam* MidiParam::readMasterLink() const
{
    const juce::SpinLock::ScopedLockType sl (masterLinkLock);
    return masterParam.get();
}

MidiParam* MidiParam::findMasterParam() const
{
    auto* vo = valueObject.get();

    if (isMaster)
    {
        // The master processor's own parameters keep learn data themselves.
        auto* m = masterParam.get();
        // A master parameter does not search for another one. It keeps a link it already has only
        // while both still share this object.
        return m != nullptr && m->getValueObject() == vo ? m : nullptr;
    }

    if (vo == nullptr)
        return nullptr;

    // Every parameter sharing the value object listens to it, so the master processor's
    // parameter that shares it is among the listeners.
    for (auto* l : vo->getListeners())
        if (auto* other = dynamic_cast<MidiParam*> (l))
            if (other != this && other->isMaster)
                return other;

    return nullptr;
}

MidiParam* MidiParam::forwardTarget() const
{
    auto* m = readMasterLink();
    // A link to itself counts as no link; otherwise the forwarding methods would call themselves
    // without end.
    return m != this ? m : nullptr;
}

MidiLearner* MidiParam::getLearnOwner()
{
    if (auto* m = forwardTarget())
        return m->getLearnOwner();

    return this;
}

//==============================================================================
void MidiParam::setActive (bool shouldBeActive)
{
    auto* vo = valueObject.get();

    if (vo != nullptr && vo->isActive() != shouldBeActive)
    {
        // active is a juce::Value, so the parameters attached to this object also hear of the
        // write through valueChanged.
        vo->active = shouldBeActive;
        sendChangeMessage();
    }
}

bool MidiParam::isInGesture() const
{
    auto* vo = valueObject.get();
    return vo != nullptr && vo->isInGesture();
}

bool MidiParam::isInGestureOrActive() const
{
    auto* vo = valueObject.get();
    return vo != nullptr && (vo->isInGesture() || vo->isActive());
}

bool MidiParam::isModulated() const
{
    auto* vo = valueObject.get();
    return vo != nullptr && (vo->blockModulation != 0.0f || vo->modAccumulator != 0.0f);
}

float MidiParam::getModulationAmount() const
{
    if (auto* vo = valueObject.get())
        return vo->getPublishedModulation();

    return 0.0f;
}

void MidiParam::setBlockModulation (float offset)
{
    if (auto* vo = valueObject.get())
        vo->setBlockModulation (offset);
}

//==============================================================================
void MidiParam::beginGesture()
{
    auto* vo = valueObject.get();

    // The gesture flag lives in the shared object, so while one linked parameter is in a gesture,
    // a begin on another does nothing.
    if (vo == nullptr || vo->isInGesture())
        return;

    // Without a host index no processor lists the parameter, so there is no host to tell.
    if (directGestures.load() && hasHostIndex())
        beginChangeGesture();

    vo->gestureStarted();
}

void MidiParam::endGesture()
{
    auto* vo = valueObject.get();

    if (vo == nullptr || ! vo->isInGesture())
        return;

    if (directGestures.load() && hasHostIndex())
        endChangeGesture();

    vo->gesture = false;
}

void MidiParam::valueChanged (juce::Value& changed)
{
    auto* vo = valueObject.get();

    if (vo == nullptr)
        return;

    // JUCE passes listeners a copy of the Value, so the source is compared and not the address.
    if (changed.refersToSameSourceAs (vo->gesture))
    {
        if (! hasHostIndex() || directGestures.load())
            return;

        // Value callbacks arrive on the message thread and may fold a short gesture into one
        // call; the host still gets exactly one begin for each end.
        if (! hostGestureOpen)
        {
            beginChangeGesture();
            hostGestureOpen = true;
        }

        // A gesture that resumes while the end is pending stops the timer and carries on in the
        // same host bracket. Otherwise the timer polls until the value has settled.
        if (vo->isInGesture())
            stopTimer();
        else
            startTimer (endGestureCheckMs);
    }
    else if (changed.refersToSameSourceAs (vo->active))
    {
        sendChangeMessage();
    }
}

void MidiParam::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    const int setAt = lastSetTime.load();
    // With the last set at 5000 ms, the gesture stays open through the checks before 5100 and
    // closes at the first one from then on. lastSetTime starts at -1, so a parameter never set
    // does not wait.
    const bool settled = setAt < 0 || (int) (now - (juce::uint32) setAt) >= endGestureDelayMs;

    if (! settled)
        return;

    if (hostGestureOpen && hasHostIndex())
        endChangeGesture();

    hostGestureOpen = false;
    stopTimer();
}

void MidiParam::valueObjectChanged (ParameterValueObject* source)
{
    // A notice from an object this parameter no longer holds is ignored.
    if (source == valueObject.get())
        sendChangeMessage();
}

//==============================================================================
void MidiParam::handleMidiValue (float v, double time)
{
    auto* vo = valueObject.get();

    if (vo == nullptr)
        return;

    // Switches care only whether a trigger is on: a controller value of 0.3 counts as a full
    // press.
    if (buttonMode != 0 && v > 0.0f)
    {
        v = 1.0f;
    }
    else if (v == 0.0f && buttonMode == 2)
    {
        // Another trigger of this momentary parameter is still held.
        for (auto* e : getMapEntries())
            if (e->lastValue == 1.0f)
                return;
    }

    if (buttonMode == 1)
    {
        // A toggle acts on the press and ignores the release; otherwise letting go would flip it
        // straight back.
        if (v == 0.0f)
            return;

        // Compared in units, which works because makeSwitch gives the parameter a range of 0..1.
        v = vo->value < 0.5f ? 1.0f : 0.0f;
    }

    if (! vo->isInGesture())
    {
        if (directGestures.load() && hasHostIndex())
            beginChangeGesture();

        vo->gestureStarted();
    }

    // Sent inside the gesture, so host automation arriving through setValue is refused until
    // endGesture below.
    setNormalisedValue (v, true, time);
    endGesture();
}

int MidiParam::getMidiValue()
{
    // Truncates: 0.5 gives 63, and 127 is reached only at the very top.
    return (int) (getValue() * 127.0f);
}

bool MidiParam::handleMappedKey (const juce::KeyPress& key, bool isDown)
{
    // While learning, a press becomes the new mapping and is used up without changing the value.
    if (isKeyLearning() && isDown)
    {
        setMappedKey (key);
        notify ("Mapped Key: " + key.getTextDescription());
        return true;
    }

    const auto mapped = getMappedKey();

    // A key code of 0 means no key is mapped.
    if (mapped.getKeyCode() == 0)
        return false;

    // A mapping without modifiers also answers when some are held, so a mapped A reacts to
    // Shift+A. A mapping with modifiers has to match exactly.
    const bool matches = key == mapped
                          || (! mapped.getModifiers().isAnyModifierKeyDown() && key.getKeyCode() == mapped.getKeyCode());

    if (! matches)
        return false;

    float newValue;

    if (buttonMode == 1)
    {
        // The release still counts as handled, though it changes nothing.
        if (! isDown)
            return true;

        newValue = getCurrentValue() < 0.5f ? 1.0f : 0.0f;
    }
    else
    {
        newValue = isDown ? 1.0f : 0.0f;
    }

    beginGesture();
    setNormalisedValue (newValue, true);
    endGesture();
    return true;
}

void MidiParam::makeSwitch (bool momentary)
{
    // The mode belongs to this parameter alone, while the range and whole-number setting below
    // live in the shared object and reach every linked parameter.
    buttonMode = momentary ? 2 : 1;

    // Switching between toggle and momentary keeps the shape a host may be reading: only a
    // parameter that is no switch yet is given the range and whole values of one.
    const auto maxRange = getMaxRange();
    const auto currentRange = getCurrentRange();

    if (maxRange.start != 0.0f || maxRange.end != 1.0f || currentRange.start != 0.0f || currentRange.end != 1.0f)
    {
        setRange (0.0f, 1.0f);
        setCurrentRange (0.0f, 1.0f);
    }

    if (auto* vo = valueObject.get(); vo != nullptr && ! vo->isInteger)
        vo->isInteger = true;
}

void MidiParam::setValueNames (const juce::StringArray& names, int mode)
{
    valueNames = names;
    valueNameMode = mode;
}

void MidiParam::setIdentifierFromName (const juce::String& paramName)
{
    // "Filter Cutoff-1" becomes "FilterCutoff1". Names that differ only in dropped characters end
    // up with the same identifier.
    const auto filtered = paramName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");

    if (filtered.isEmpty())
        return;

    identifier = filtered;

    // A display name already set is kept, so changing the identifier later does not rename what
    // the user sees.
    if (displayName.isEmpty())
        setName (paramName, false);
}

//==============================================================================
bool MidiParam::hasTriggers()
{
    // Calls the master's own override, not the base method, so a chain of links is followed to its
    // end. The learn methods below work the same way.
    if (auto* m = forwardTarget())
        return m->hasTriggers();

    return MidiLearner::hasTriggers();
}

bool MidiParam::isKeyLearning()
{
    if (auto* m = forwardTarget())
        return m->isKeyLearning();

    return MidiLearner::isKeyLearning();
}

void MidiParam::setKeyLearning (bool shouldLearnKey)
{
    if (auto* m = forwardTarget())
        m->setKeyLearning (shouldLearnKey);
    else
        MidiLearner::setKeyLearning (shouldLearnKey);
}

juce::KeyPress MidiParam::getMappedKey()
{
    if (auto* m = forwardTarget())
        return m->getMappedKey();

    return MidiLearner::getMappedKey();
}

void MidiParam::setMappedKey (const juce::KeyPress& key)
{
    if (auto* m = forwardTarget())
        m->setMappedKey (key);
    else
        MidiLearner::setMappedKey (key);
}

juce::OwnedArray<MidiMapEntry>& MidiParam::getMapEntries()
{
    // With a master, the returned list belongs to it, so changes made through the reference affect
    // every parameter that forwards there.
    if (auto* m = forwardTarget())
        return m->getMapEntries();

    return MidiLearner::getMapEntries();
}

void MidiParam::addMapEntry (const MidiMapEntry& entry)
{
    if (auto* m = forwardTarget())
    {
        m->addMapEntry (entry);
        // The entry was stored on the master, so this parameter's own learning flag has to be
        // cleared here.
        learning = false;
    }
    else
    {
        MidiLearner::addMapEntry (entry);
    }
}

void MidiParam::clearTriggers()
{
    if (auto* m = forwardTarget())
    {
        m->clearTriggers();
        learning = false;
    }
    else
    {
        MidiLearner::clearTriggers();
    }
}

//==============================================================================
void MidiParam::saveState (juce::ValueTree parent)
{
    if (! parent.isValid())
        return;

    auto node = parent.getOrCreateChildWithName (getNodeName(), nullptr);
    auto* vo = valueObject.get();

    if (vo != nullptr)
    {
        const auto& unq = vo->rangeSets[ParameterValueObject::unquantisedSet];
        node.setProperty ("UnQ_Prop_CurrentRange_min", (double) unq.currentRange.start, nullptr);
        node.setProperty ("UnQ_Prop_CurrentRange_max", (double) unq.currentRange.end, nullptr);
        node.setProperty ("UnQ_Prop_MaxRange_min", (double) unq.maxRange.start, nullptr);
        node.setProperty ("UnQ_Prop_MaxRange_max", (double) unq.maxRange.end, nullptr);

        // Narrowed tempo and pitch windows only; a node written before keeps no stale window.
        auto writeIfNarrowed = [&node] (const char* property, float current, float maximum)
        {
            if (current != maximum)
                node.setProperty (property, (double) current, nullptr);
            else
                node.removeProperty (property, nullptr);
        };

        const auto& beat = vo->rangeSets[ParameterValueObject::tempoSet];
        writeIfNarrowed ("Beat_Prop_CurrentRange_min", beat.currentRange.start, beat.maxRange.start);
        writeIfNarrowed ("Beat_Prop_CurrentRange_max", beat.currentRange.end, beat.maxRange.end);

        const auto& pitch = vo->rangeSets[ParameterValueObject::pitchSet];
        writeIfNarrowed ("Pitch_Prop_CurrentRange_min", pitch.currentRange.start, pitch.maxRange.start);
        writeIfNarrowed ("Pitch_Prop_CurrentRange_max", pitch.currentRange.end, pitch.maxRange.end);
    }

    node.setProperty ("units", getUnits(), nullptr);

    if (vo != nullptr)
    {
        node.setProperty ("QIndex", vo->tempoQuantization, nullptr);
        node.setProperty ("pitch_QIndex", vo->pitchMask, nullptr);
        // Saved in units, without modulation and in the host's direction. An inverted parameter at
        // 50 in 0..200 is saved as 150, and loadState turns it back to 50.
        node.setProperty ("value", (double) convertFrom0to1 (getValue()), nullptr);
    }

    node.getOrCreateChildWithName ("Automator", nullptr);
}

void MidiParam::loadState (juce::ValueTree parent)
{
    if (! parent.isValid() || metaParameter || juce::Thread::currentThreadShouldExit())
        return;

    auto* vo = valueObject.get();

    if (vo == nullptr)
        return;

    auto node = parent.getOrCreateChildWithName (getNodeName(), nullptr);
    parameterState = node.createCopy();

    if (! parameterState.hasProperty ("value"))
        parameterState.setProperty ("value", (double) getValue(), nullptr);

    // An offset left over from before would be added to the restored value by setNormalisedValue,
    // so modulation is cleared first.
    vo->clearPublishedModulation();
    vo->blockModulation = 0.0f;
    vo->resetModulation();

    if (! node.hasProperty ("value"))
    {
        // A node without a value resets the parameter to its default and leaves its ranges, units
        // and quantisation as they are.
        setNormalisedValue (getDefaultValue(), true);
        return;
    }

    setActive (true);

    // A loader thread told to stop leaves before any range or value has been changed.
    if (juce::Thread::currentThreadShouldExit())
        return;

    // Parameters kept in settings only restore their value, not their ranges, units or
    // quantisation.
    if (saveMode != 2)
    {
        auto readFloat = [&node] (const char* property, float fallback)
        {
            const double v = (double) node.getProperty (property, (double) fallback);
            return std::isfinite (v) ? (float) v : fallback;
        };

        auto& unq = vo->rangeSets[ParameterValueObject::unquantisedSet];

        // A parameter a host lists keeps the shape the host was told (its range, units and
        // quantisation); a session brings back its value and its narrowed windows only.
        const bool shapeFixed = hasHostIndex();
        // A copy, so interval and skew stay as they are and only the ends can be replaced.
        auto maxRange = unq.maxRange;

        if (! shapeFixed)
        {
            // A stored maximum range that is empty or broken keeps the program's range.
            const float maxMin = readFloat ("UnQ_Prop_MaxRange_min", maxRange.start);
            const float maxMax = readFloat ("UnQ_Prop_MaxRange_max", maxRange.end);

            if (isUsableRange (maxMin, maxMax))
            {
                maxRange.start = maxMin;
                maxRange.end = maxMax;
            }
        }

        auto current = maxRange;
        current.start = readFloat ("UnQ_Prop_CurrentRange_min", maxRange.start);
        current.end = readFloat ("UnQ_Prop_CurrentRange_max", maxRange.end);

        auto loadWindow = [&readFloat] (ParameterValueObject::RangeSet& set, const char* minProperty, const char* maxProperty)
        {
            // Counterpart of writeIfNarrowed: a missing end means it was not narrowed and falls
            // back to the maximum range. A reversed or empty pair is dropped as a whole.
            auto window = set.maxRange;
            const float lo = readFloat (minProperty, set.maxRange.start);
            const float hi = readFloat (maxProperty, set.maxRange.end);

            if (lo < hi)
            {
                window.start = lo;
                window.end = hi;
            }

            storeRange (set.currentRange, window);
        };

        loadWindow (vo->rangeSets[ParameterValueObject::tempoSet], "Beat_Prop_CurrentRange_min", "Beat_Prop_CurrentRange_max");
        loadWindow (vo->rangeSets[ParameterValueObject::pitchSet], "Pitch_Prop_CurrentRange_min", "Pitch_Prop_CurrentRange_max");

        int q = (int) node.getProperty ("QIndex", 0);
        const int p = (int) node.getProperty ("pitch_QIndex", 1);

        // These two kinds of parameter always come back on their fixed ranges.
        const bool isMix = vo->units == "%" && hostName.contains ("Mix");
        const bool isPan = ! isMix && hostName.equalsIgnoreCase ("Pan");

        if (isMix || isPan)
        {
            maxRange.start = current.start = isMix ? 0.0f : -100.0f;
            maxRange.end = current.end = 100.0f;
            q = 0;
        }

        // Fields are written only when they change: the audio thread and hosts read them.
        if (! shapeFixed)
            storeRange (unq.maxRange, maxRange);

        storeRange (unq.currentRange, current);

        if (! shapeFixed)
        {
            if (vo->rangeSets[ParameterValueObject::tempoSet].enabled && q != vo->tempoQuantization)
                vo->setQuantization (q);

            if (vo->rangeSets[ParameterValueObject::pitchSet].enabled && p != vo->pitchMask)
                vo->setPitchQuantization (p);

            const auto u = node.getProperty ("units", vo->units).toString();

            if (u != vo->units && (u != "meas" || vo->rangeSets[ParameterValueObject::tempoSet].enabled))
                vo->setUnits (u);
        }

        // An empty or reversed window would leave no room for a value, so the full maximum range
        // is used instead.
        if (! (unq.currentRange.start < unq.currentRange.end))
            storeRange (unq.currentRange, unq.maxRange);
    }

    double v = (double) node.getProperty ("value", (double) vo->value);

    if (! std::isfinite (v))
        v = vo->value;

    // Has to follow the ranges, because units become a position through them: 100 is 0.5 in 0..200
    // but 1.0 in 0..100.
    recomputeFromNormalised (convertTo0to1 ((float) v), false);
    // Sent by hand, since setNormalisedValue sends it only when the host is notified.
    sendChangeMessage();
}

void MidiParam::saveSettings (juce::ValueTree settings)
{
    if (! settings.isValid())
        return;

    auto node = settings.getOrCreateChildWithName (getNodeName(), nullptr);
    // Inversion is stored for every save mode, even when the value itself is not kept in the
    // settings.
    node.setProperty ("inverted", invertedOrientation.load(), nullptr);

    // saveState creates its own child under the node it is given, so the state sits one level
    // below the settings node.
    if (saveMode == 1 || saveMode == 2)
        saveState (node);
}

void MidiParam::loadSettings (juce::ValueTree settings)
{
    if (! settings.isValid())
        return;

    auto node = settings.getOrCreateChildWithName (getNodeName(), nullptr);
    loadMidiMap (node);
    // Read before loadState, because the saved value is in the host's direction and needs the
    // right inversion to be turned back.
    invertedOrientation = (bool) node.getProperty ("inverted", false);

    if (saveMode == 1 || saveMode == 2)
        loadState (node);
}
