#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** Converts the web service's JSON replies into value trees, by fixed rules every reader of a
    reply relies on:
    - object members become properties (scalars, keeping their JSON type) or children named by
      their key (objects and arrays), visited from the last member to the first;
    - array elements become children "object" / "array", or text properties "0", "1", ...

    A reader is a short-lived local: construct, parse once, destroy.
*/
class JsonToJuceReader : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    JsonToJuceReader();
    ~JsonToJuceReader() override;

    /** Parses text and converts it into target (written in place, nothing removed first).
        False, with target untouched, when the text is not JSON or is nested deeper than
        NestingGuard::maxDepth. Empty text parses to nothing. */
    bool parse (const juce::String& text, juce::ValueTree target);

    /** The value parsed by the last parse. */
    const juce::var& getJson() const noexcept { return json; }

    static bool jsonToValueTree (const juce::var& value, juce::ValueTree target, int depth);
    static bool jsonArrayToValueTree (const juce::var& array, juce::ValueTree target, int depth);

    /** Converts json into tree, under lock when one is set. No caller starts the thread. */
    void run() override;

    juce::CriticalSection* lock = nullptr;
    juce::ValueTree tree;

private:
    juce::String unused;
    juce::var json;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonToJuceReader)
};
