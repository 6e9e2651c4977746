#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_core/juce_core.h>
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

    // The web-service client (and any program a test starts) talks to a port that this process
    // holds bound but never listens on: every connection is refused at once, so no test reaches
    // a service a developer left running. Tests that want a service name their own.
    juce::StreamingSocket closedPort;

    if (closedPort.bindToPort (0, "127.0.0.1"))
        setenv ("GROOVE_LATHE_SERVICE", ("http://127.0.0.1:" + juce::String (closedPort.getBoundPort()) + "/").toRawUTF8(), 1);
    else
        setenv ("GROOVE_LATHE_SERVICE", "http://127.0.0.1:9/", 1);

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
