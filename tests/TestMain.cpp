#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <unistd.h>

// Every test process gets a fresh HOME, so the per-user data root, settings files and the
// account file of one test never leak into another, and the real user's files are never touched.
int main (int argc, char** argv)
{
    char homeTemplate[] = "/tmp/groovelathe-test-XXXXXX";
    const char* home = mkdtemp (homeTemplate);

    if (home != nullptr)
    {
        setenv ("HOME", home, 1);
        unsetenv ("XDG_CONFIG_HOME");
        unsetenv ("XDG_DATA_HOME");
    }

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }

    if (home != nullptr)
        juce::File (home).deleteRecursively();

    return result;
}
