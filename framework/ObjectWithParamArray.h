#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "framework/MidiParam.h"

/**
    The list of parameters that every processor, effect chain and effect slot carries.

    The list owns its parameters and deletes them, last to first, with itself. A processor whose
    parameters are also registered with the host (which then owns them) lets go of those before
    it goes, and deletes only the ones made after registration.
*/
class ObjectWithParamArray
{
public:
    /** A named run of parameter indices, first to last inclusive. */
    struct ParamGroup
    {
        int firstIndex = 0;
        int lastIndex = 0;
        juce::String name;
    };

    ObjectWithParamArray();
    virtual ~ObjectWithParamArray();

    virtual int getNumParams() const;

    /** Parameter i's value object; null when i is out of range. */
    virtual ParameterValueObject* getValueObject (int index) const;

    /** Parameter i, or null when i is out of range. */
    MidiParam* getParam (int index) const;

    /** Appends a parameter and takes ownership of it; returns it. */
    MidiParam* addParam (MidiParam* paramToOwn);

    /** Parameter i, appending "Parameter" + index parameters (range 0..1, no display name) until
        it exists; null for a negative index. */
    MidiParam* getOrCreateParam (int index);

    /** Forgets every parameter without deleting it. */
    void clearParams();

    /** The name of the last group that holds index i; empty when none does. */
    juce::String getGroupName (int index) const;

    /** Fills the menu with one item 30000 + i per parameter, grouped and coloured for the
        program's own processors, ticking the one that shares current's value object. */
    void createParamMenu (juce::PopupMenu& menu, MidiParam* current);

    /** Makes this list share the values of other's parameters (other's "Enabled" switch excepted);
        without other every parameter gets a fresh, inactive value. */
    void linkParamsTo (ObjectWithParamArray* other);

    static constexpr int firstMenuItemId = 30000;

    juce::Array<ParamGroup> groups;
    juce::OwnedArray<MidiParam> parameters;

protected:
    /** The list whose group names label this list's parameters when they belong to a processor
        of this program: the processor's own list (the default for an InternalPlugin), or for an
        effect slot the loaded processor's list. Null for an outside plug-in's parameters, which
        are listed plainly by their host names. */
    virtual const ObjectWithParamArray* getParamMenuGroupSource() const;

private:
    void detachParam (MidiParam& p);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObjectWithParamArray)
};
