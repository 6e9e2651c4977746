/*
 * Converts JSON text into a ValueTree. parse checks the nesting, keeps the parsed value and the
 * target as members, and converts them on the calling thread. The two conversion functions call
 * each other down the structure: plain values become properties, while objects and arrays become
 * child trees. run repeats the conversion from the same members on the reader's own thread,
 * holding the lock if one is set, so it needs json and tree to be filled first.
 */
#include "content/JsonToJuceReader.h"

#include "framework/NestingGuard.h"

JsonToJuceReader::JsonToJuceReader()
    : juce::Thread ("json reader thread")
{
}

JsonToJuceReader::~JsonToJuceReader()
{
    // Never started in practice; if it was, wait for it rather than kill it.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

bool JsonToJuceReader::parse (const juce::String& text, juce::ValueTree target)
{
    // A ValueTree is a handle to shared data, so filling this copy fills the caller's tree.
    tree = target;
    juce::var parsed;

    // Refused unread when nested too deep: the framework's parser, and the conversion after it,
    // descend one call per level.
    if (NestingGuard::parseJson (text, parsed).failed())
        return false;

    json = parsed;
    jsonToValueTree (json, tree, 0);
    return true;
}

bool JsonToJuceReader::jsonToValueTree (const juce::var& value, juce::ValueTree target, int depth)
{
    if (! target.isValid())
        return false;

    if (value.isArray())
        return jsonArrayToValueTree (value, target, depth);

    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return false;

    const auto& members = object->getProperties();

    // Runs backwards, so child trees end up in reverse order of the members: {"a":[],"b":[]} gives
    // b, then a.
    for (int i = members.size(); --i >= 0;)
    {
        const auto key = members.getName (i);
        const auto& member = members.getValueAt (i);

        if (key.isNull())
            continue;

        if (member.isArray())
        {
            juce::ValueTree child (key);
            target.appendChild (child, nullptr);
            jsonArrayToValueTree (member, child, depth + 1);
        }
        else if (member.getDynamicObject() != nullptr)
        {
            juce::ValueTree child (key);
            target.appendChild (child, nullptr);
            jsonToValueTree (member, child, depth + 1);
        }
        else
        {
            target.setProperty (key, member, nullptr);
        }
    }

    return true;
}

bool JsonToJuceReader::jsonArrayToValueTree (const juce::var& array, juce::ValueTree target, int depth)
{
    if (auto* elements = array.getArray())
    {
        for (int i = 0; i < elements->size(); ++i)
        {
            const auto& element = elements->getReference (i);

            if (element.getDynamicObject() != nullptr)
            {
                juce::ValueTree child ("object");
                target.appendChild (child, nullptr);
                jsonToValueTree (element, child, depth + 1);
            }
            else if (element.isArray())
            {
                juce::ValueTree child ("array");
                target.appendChild (child, nullptr);
                jsonArrayToValueTree (element, child, depth + 1);
            }
            else
            {
                // The index becomes the property name and the value becomes text: ["x",5] gives
                // 0="x" and 1="5". Members of objects keep their own type instead.
                target.setProperty (juce::Identifier (juce::String (i)), element.toString(), nullptr);
            }
        }
    }

    return true;
}

void JsonToJuceReader::run()
{
    if (lock != nullptr)
    {
        const juce::ScopedLock sl (*lock);
        jsonToValueTree (json, tree, 0);
    }
    else
    {
        jsonToValueTree (json, tree, 0);
    }
}
