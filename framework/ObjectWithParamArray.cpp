/*
 * Grows a list of parameters on demand, lays it out as a popup menu and makes it share its values
 * with another list. Parameters are reached by index, with null for a missing one, so callers test
 * the pointer instead of the range. Linking works through value objects: after linkParamsTo a
 * linked parameter and its source in the other list use the same one, and createParamMenu ticks by
 * that identity. detachParam ends such sharing by giving the parameter a value object of its own.
 */
#include "framework/ObjectWithParamArray.h"

ObjectWithParamArray::ObjectWithParamArray() = default;

ObjectWithParamArray::~ObjectWithParamArray() = default;

int ObjectWithParamArray::getNumParams() const
{
    return parameters.size();
}

ParameterValueObject* ObjectWithParamArray::getValueObject (int index) const
{
    if (auto* p = getParam (index))
        return p->getValueObject();

    return nullptr;
}

MidiParam* ObjectWithParamArray::getParam (int index) const
{
    return parameters[index];
}

MidiParam* ObjectWithParamArray::addParam (MidiParam* paramToOwn)
{
    return parameters.add (paramToOwn);
}

MidiParam* ObjectWithParamArray::getOrCreateParam (int index)
{
    if (index < 0)
        return nullptr;

    while (index >= parameters.size())
    {
        // The size is read before the add, so on an empty list index 2 makes Parameter0,
        // Parameter1 and Parameter2.
        auto* p = parameters.add (new MidiParam ("Parameter" + juce::String (parameters.size()),
                                                 juce::NormalisableRange<float> (0.0f, 1.0f)));
        p->setName ({}, false);
    }

    return parameters[index];
}

void ObjectWithParamArray::clearParams()
{
    parameters.clear (false);
}

juce::String ObjectWithParamArray::getGroupName (int index) const
{
    juce::String name;

    for (const auto& g : groups)
        if (g.firstIndex <= index && index <= g.lastIndex)
            name = g.name;

    return name;
}

const ObjectWithParamArray* ObjectWithParamArray::getParamMenuGroupSource() const
{
    // A list that is also a processor is one of the program's own (an InternalPlugin).
    if (dynamic_cast<const juce::AudioProcessor*> (this) != nullptr)
        return this;

    return nullptr;
}

void ObjectWithParamArray::createParamMenu (juce::PopupMenu& menu, MidiParam* current)
{
    const auto* groupSource = getParamMenuGroupSource();
    auto* currentValue = current != nullptr ? current->getValueObject() : nullptr;

    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto textColour = lf.isColourSpecified (10006) ? lf.findColour (10006) : juce::Colours::white;

    juce::String lastGroup;
    int groupCount = 0;

    for (int i = 0; i < getNumParams(); ++i)
    {
        auto* p = getParam (i);

        if (p == nullptr)
            continue;

        // Skipped parameters still use up their number, so the item ID minus firstMenuItemId is
        // the parameter's index.
        const int itemId = firstMenuItemId + i;
        const bool ticked = currentValue != nullptr && p->getValueObject() == currentValue;

        if (groupSource != nullptr)
        {
            const auto displayName = p->getName();

            if (displayName.isEmpty())
                continue;

            const auto group = groupSource->getGroupName (i);

            // lastGroup is kept here, so a group that goes on after an ungrouped parameter gets no
            // second header.
            if (group.isEmpty())
            {
                menu.addItem (itemId, displayName, true, ticked);
                continue;
            }

            if (group != lastGroup)
            {
                menu.addSectionHeader (group);
                lastGroup = group;
                ++groupCount;
            }

            // White has no saturation, so turning its hue alone would change nothing. Each header
            // turns the hue by a tenth; the eleventh group is back at the first one's colour.
            const auto colour = textColour.withSaturation (0.5f).withRotatedHue ((float) groupCount / 10.0f);
            menu.addColouredItem (itemId, displayName, colour, true, ticked);
        }
        else
        {
            const auto hostName = p->getName (1024);

            if (hostName.isNotEmpty())
                menu.addItem (itemId, hostName, true, ticked);
        }
    }
}

void ObjectWithParamArray::detachParam (MidiParam& p)
{
    p.setValueObject (new ParameterValueObject(), true);
    p.setActive (false);
    p.setName ({}, false);
    p.sendChangeMessage();
}

void ObjectWithParamArray::linkParamsTo (ObjectWithParamArray* other)
{
    if (other == nullptr)
    {
        for (auto* p : parameters)
            detachParam (*p);

        return;
    }

    while (parameters.size() < other->getNumParams())
    {
        auto* p = parameters.add (new MidiParam ("Parameter" + juce::String (parameters.size() + 1),
                                                 juce::NormalisableRange<float> (0.0f, 1.0f)));
        p->setName ({}, false);
    }

    // Other's "Enabled" switch is never shared; the following parameters move up into its place.
    int next = 0;

    for (int i = 0; i < parameters.size(); ++i)
    {
        if (i < other->getNumParams())
        {
            auto* source = other->getParam (i);

            // i walks through other's list, next through the places filled here. With Enabled, A
            // and B in other, A goes to place 0 and B to place 1.
            if (source != nullptr && source->getName() != "Enabled")
            {
                if (auto* target = parameters[next])
                    target->linkTo (source, true, true);

                ++next;
            }
        }
        else
        {
            // Parameters beyond other's count have no source, so a link from an earlier call is
            // dropped.
            detachParam (*parameters.getUnchecked (i));
        }
    }
}
