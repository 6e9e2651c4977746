#pragma once

#include <juce_core/juce_core.h>

class CreativeFilter;

/** The creative filter's self-test, registered with JUCE's unit-test registry ("CreativeFilter",
    category "Currentwise"): engine bookkeeping, numerical safety of every type in stereo and mono,
    stereo isolation, the crossfade, and the drawn magnitude against the measured one.

    Types whose design is not part of the build are reported with logMessage and skipped.
*/
class CreativeFilterUnitTest : public juce::UnitTest
{
public:
    CreativeFilterUnitTest();

    void runTest() override;

    /** When not negative, the magnitude runs cover only this type. */
    static int onlyTopology;

private:
    /** Records, arms and installs a type, running silent blocks until the fade is over. Returns
        false when the type is not built. */
    static bool installType (CreativeFilter& filter, int type);
    static bool isBuilt (int type);

    float measureMagnitudeError (CreativeFilter& filter, float frequency, double sampleRate, int numSamples);
    void checkMagnitudes (int type, int mode, float cutoff, float resonance, float drive, float order,
                          std::initializer_list<std::pair<float, float>> points, double sampleRate, int numSamples);
    void checkAnalogTopology (int type);
    void checkSvfTopology (int type);
    void checkBasicSanity (int type);
    juce::String nameOf (int type) const;
};
