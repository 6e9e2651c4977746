// The check .ci/sanitize runs on every process's sanitizer reports: which of them name the
// project's own sources, however a frame prints the path (absolute, or relative to the folder the
// object was built in, as ccache rewrites it).

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace
{
    // The parent of the GL_TEST_SOURCE_DIR folder. The matcher's path and the root handed to it
    // both come from here, so the script under test belongs to the same tree as the sources it
    // looks for.
    juce::File checkout()
    {
        return juce::File (GL_TEST_SOURCE_DIR).getParentDirectory();
    }

    // What one matcher run gave back. The exit code starts at -1, which is none of the codes the
    // test expects (0, 1 and 2), so a run that never started or never finished can't pass for a
    // result.
    struct Verdict
    {
        juce::StringArray listed;
        int exitCode = -1;
    };

    /** Runs the checkout's matcher on report files, as .ci/sanitize does. */
    Verdict runMatcher (const juce::StringArray& reports)
    {
        // The arguments go over as a list, not as one command line, so a checkout path with blanks
        // in it stays one argument. The root comes first, then the reports.
        juce::StringArray args { checkout().getChildFile (".ci/project-reports").getFullPathName(), checkout().getFullPathName() };
        args.addArray (reports);

        juce::ChildProcess matcher;
        Verdict verdict;

        if (! matcher.start (args, juce::ChildProcess::wantStdOut))
            return verdict;

        // The output is read to its end before the exit code is asked for: a matcher that filled
        // the pipe while nobody read it would never finish. Each line is one listed report, and
        // blank lines are dropped so that an empty list means nothing was named.
        verdict.listed.addLines (matcher.readAllProcessOutput());
        verdict.listed.removeEmptyStrings();
        verdict.exitCode = matcher.waitForProcessToFinish (60000) ? (int) matcher.getExitCode() : -1;
        return verdict;
    }
}

// Runs the matcher three times: on all the reports together (exit code 1), on the outside ones
// alone (0) and on a path with no file (2).
TEST (SanitizerReports, AReportIsTheProjectsWhenAFrameNamesItsSourcesAbsoluteOrRelative)
{
    const auto root = checkout().getFullPathName();
    // Most of the matching cases name this file. Were it moved, they would fail as if the matcher
    // were wrong, so the test stops here and shows the root it used.
    ASSERT_TRUE (checkout().getChildFile ("framework/DataRoot.cpp").existsAsFile()) << root;

    struct Case { const char* name; juce::String text; bool projects; };

    // The last field says whether the report must be listed. The false cases set the limits:
    // "../../../elsewhere/framework/DataRoot.cpp" ends like a real source but leads elsewhere,
    // "framework/../../etc" climbs out of the checkout again, and a file under build-asan lies
    // inside the root yet isn't the project's. By contrast,
    // "../../tests/../framework/DataRoot.cpp" comes back to a real source and counts.
    const Case cases[] = {
        { "relative, from a build folder's subfolder (ccache)",
          "==4711==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000001234\n"
          "READ of size 4 at 0x602000001234 thread T0\n"
          "    #0 0x55d5c2a1 in DataRoot::resolve(juce::String const&) ../../framework/DataRoot.cpp:212\n"
          "    #1 0x7f3a1b2c in __libc_start_main (/lib/x86_64-linux-gnu/libc.so.6+0x271ca)\n", true },

        { "relative with a column, in the service's leak report",
          "==812==ERROR: LeakSanitizer: detected memory leaks\n\n"
          "Direct leak of 64 byte(s) in 1 object(s) allocated from:\n"
          "    #0 0x7f1c in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:95\n"
          "    #1 0x5612 in main ../../service/main.cpp:275:30\n", true },

        { "relative, in either access of a data race",
          "WARNING: ThreadSanitizer: data race (pid=9132)\n"
          "  Write of size 4 at 0x7b0c000a1b20 by thread T12:\n"
          "    #0 ADSRMod::process(AutoMod::ModState&) ../../modulation/ADSRMod.cpp:479 (GrooveLathe+0x5c12a4)\n"
          "  Previous read of size 4 at 0x7b0c000a1b20 by main thread:\n"
          "    #0 juce::Component::paintEntireComponent(juce::Graphics&, bool) /usr/share/juce/modules/juce_gui_basics/components/juce_Component.cpp:2049 (GrooveLathe+0x9a1b2c)\n", true },

        { "absolute, inside the checkout",
          "==77==ERROR: AddressSanitizer: SEGV on unknown address 0x000000000000\n"
          "    #0 0x55aa in DataRoot::resolve(juce::String const&) " + root + "/framework/DataRoot.cpp:212:9\n", true },

        { "relative to the checkout itself",
          "    #3 0x55aa in DataRoot::resolve(juce::String const&) ./framework/DataRoot.cpp:212\n", true },

        { "relative through a folder and back",
          "    #2 0x55aa in DataRoot::resolve(juce::String const&) ../../tests/../framework/DataRoot.cpp:212\n", true },

        { "UBSan's own line, without a stack",
          "../../framework/DataRoot.cpp:212:14: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type 'int'\n", true },

        { "the tests' own plug-in",
          "WARNING: ThreadSanitizer: data race (pid=1201)\n"
          "    #0 (anonymous namespace)::PassThrough::process(Steinberg::Vst::ProcessData&) ../../../tests/plugins/TestPlugin.cpp:190 (GlScanHealthy.so+0x1a2b)\n", true },

        { "JUCE and the system only",
          "==31==ERROR: LeakSanitizer: detected memory leaks\n"
          "Direct leak of 12288 byte(s) in 1 object(s) allocated from:\n"
          "    #0 0x7f1c in malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69\n"
          "    #1 0x7f2d in FcPatternCreate (/lib/x86_64-linux-gnu/libfontconfig.so.1+0x1c2d3)\n"
          "    #2 0x55aa in juce::Font::getDefaultTypefaceForFont(juce::Font const&) /usr/share/juce/modules/juce_graphics/fonts/juce_Font.cpp:212\n", false },

        { "an outside plug-in",
          "WARNING: ThreadSanitizer: data race (pid=551)\n"
          "    #0 <null> <null> (lsp-plugins-vst-core-1.2.5.so+0x3a1b2c)\n"
          "    #1 lsp::vst::process(AEffect*, float**, float**, int) (lsp-plugins-vst-core-1.2.5.so+0x1b2c)\n", false },

        { "a build folder's generated code, absolute and relative",
          "    #0 0x55aa in juce::BinaryData::getNamedResource(char const*, int&) " + root + "/build-asan/juce_binarydata_Resources/JuceLibraryCode/BinaryData1.cpp:4\n"
          "    #1 0x55ab in juce_core_init ../JuceLibraryCode/include_juce_core.cpp:8\n", false },

        { "a relative path to no file of the checkout",
          "    #0 0x55aa in f() ../../framework/NoSuchFile.cpp:3\n"
          "    #1 0x55ab in g() ../../../elsewhere/framework/DataRoot.cpp:212\n"
          "    #2 0x55ac in h() ../../framework/../../etc/framework/DataRoot.cpp:212\n", false },
    };

    // createTempFile only picks an unused name, so the folder still has to be made.
    const auto folder = juce::File::createTempFile ("sanitizer-reports");
    ASSERT_TRUE (folder.createDirectory());
    // files keeps the order of cases, so files[i] is the report written from cases[i]; the checks
    // below depend on that.
    juce::StringArray files, expected;

    for (const auto& c : cases)
    {
        // The size is read before the file is added, so the twelve cases become report.100 to
        // report.111.
        const auto file = folder.getChildFile ("report." + juce::String (files.size() + 100));
        ASSERT_TRUE (file.replaceWithText (c.text));
        files.add (file.getFullPathName());

        if (c.projects)
            expected.add (file.getFullPathName());
    }

    const auto verdict = runMatcher (files);
    EXPECT_EQ (verdict.exitCode, 1);

    // The comparison is on the whole path, so the matcher has to print each path just as it was
    // given.
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (verdict.listed.contains (files[(int) i]), cases[i].projects) << cases[i].name;

    // The loop above would miss a report listed twice or a stray line of output; the count of
    // eight catches both.
    EXPECT_EQ (verdict.listed.size(), expected.size()) << verdict.listed.joinIntoString ("\n");

    // Only reports that are not the project's: nothing listed, and the run may pass.
    juce::StringArray others;

    for (size_t i = 0; i < std::size (cases); ++i)
        if (! cases[i].projects)
            others.add (files[(int) i]);

    const auto clean = runMatcher (others);
    EXPECT_EQ (clean.exitCode, 0);
    EXPECT_TRUE (clean.listed.isEmpty()) << clean.listed.joinIntoString ("\n");

    // A report that cannot be read is not taken as clean.
    const auto unreadable = runMatcher ({ folder.getChildFile ("report.gone").getFullPathName() });
    EXPECT_EQ (unreadable.exitCode, 2);

    folder.deleteRecursively();
}
