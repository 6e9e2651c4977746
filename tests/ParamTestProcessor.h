#pragma once

#include "TestProcessor.h"
#include "TestHelpers.h"

/** A test processor with parameters of every save mode and an extra and a session state of its
    own, so sessions, settings and modulation have something to store and move. */
class ParamTestProcessor : public TestProcessor
{
public:
    explicit ParamTestProcessor (juce::String nameToUse = "Param Test")
        : TestProcessor (std::move (nameToUse))
    {
        cutoff = addOwn ("Cutoff", 20.0f, 20000.0f, 1000.0f, 0);
        drive  = addOwn ("Drive", 0.0f, 10.0f, 2.0f, 0);
        thru   = addOwn ("Thru Level", -60.0f, 6.0f, 0.0f, 1);
        hidden = addOwn ("Hidden", 0.0f, 1.0f, 0.25f, 2);
        registerHostParameters();
    }

    ~ParamTestProcessor() override { stopWorkerThreads(); }

    MidiParam* addOwn (const char* paramName, float lo, float hi, float initial, int mode)
    {
        auto* p = addParam (new MidiParam (paramName, juce::NormalisableRange<float> (lo, hi)));
        p->setCurrentRange (lo, hi);
        p->setDefaultValue (initial, false);
        p->setValueInUnits (initial);
        p->saveMode = mode;
        return p;
    }

    void saveExtraState (juce::ValueTree tree) override
    {
        tree.getOrCreateChildWithName ("extra", nullptr).setProperty ("word", extraWord, nullptr);
    }

    void loadExtraState (juce::ValueTree tree) override
    {
        extraWord = tree.getChildWithName ("extra").getProperty ("word", "none").toString();
    }

    void saveSessionState (juce::ValueTree session) override
    {
        if (learned.isNotEmpty())
            session.setProperty ("learned", learned, nullptr);
    }

    void loadSessionState (juce::ValueTree session) override
    {
        learned = session.getProperty ("learned").toString();
        ++sessionLoads;
    }

    MidiParam* cutoff = nullptr;
    MidiParam* drive = nullptr;
    MidiParam* thru = nullptr;
    MidiParam* hidden = nullptr;
    juce::String extraWord { "none" };
    juce::String learned;
    int sessionLoads = 0;
};

/** Waits until a restore posted by setStateInformation has run on the load-save thread. */
inline bool waitForLoad (InternalPlugin& p)
{
    testhelpers::pumpMessages (30);
    const bool done = testhelpers::pumpUntil ([&] { return ! p.isLoading(); }, 8000);
    testhelpers::pumpMessages (30);
    return done;
}

/** Restores the session one processor saves into another; returns whether the load finished. */
inline bool copySession (InternalPlugin& from, InternalPlugin& to)
{
    juce::MemoryBlock saved;
    from.getStateInformation (saved);
    to.setStateInformation (saved.getData(), (int) saved.getSize());
    return waitForLoad (to);
}
