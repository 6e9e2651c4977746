#pragma once

#include <juce_core/juce_core.h>

class ObjectWithParamArray;

/** What the parameter controls share for linking: an object whose parameters the control's menu
    offers as link targets. While it is set, a control also re-reads its name from its parameter
    on every refresh. */
class ParamLinkableComponent
{
public:
    virtual ~ParamLinkableComponent() = default;

    ObjectWithParamArray* linkSource = nullptr;   // not owned
    juce::String linkableName { "noname" };
};
