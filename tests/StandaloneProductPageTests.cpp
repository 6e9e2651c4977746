#include <gtest/gtest.h>

#include "DrumLoop.h"
#include "GalleryOutput.h"
#include "LoopbackProbe.h"
#include "StandaloneDesk.h"

#include <csignal>
#include <cstdlib>
#include <set>

// The product page used as a person would: the running program hears a drum loop through JACK
// for several bars; real X events switch its tabs and press "get midi". What the program hands
// back is checked (the pattern it exports, the sound it plays); the screenshots are for looking at.
using namespace standalonedesk;

namespace
{
    /** Where a point of the product page lies on the screen: the window's 4-pixel border and
        20-pixel title bar, then the editor frame (page at 4, 25 in a 708-wide layout) scaled to
        the window's width. */
    juce::Point<int> screenPointOfPage (juce::Rectangle<int> window, juce::Point<float> onPage)
    {
        return onProgramWindow (window, 708, onPage + juce::Point<float> (4.0f, 25.0f));
    }

    /** The screen area of an area of the product page. */
    juce::Rectangle<int> screenAreaOfPage (juce::Rectangle<int> window, juce::Rectangle<float> onPage)
    {
        return { screenPointOfPage (window, onPage.getTopLeft()), screenPointOfPage (window, onPage.getBottomRight()) };
    }

    /** The inside of a mode tab (the tabs are 100 by 20 from x 200, 300 and 400 at y 5 on the page):
        a tab paints nothing there but its selected or unselected look and its name. */
    juce::Rectangle<float> insideOfTab (int index)
    {
        return { 205.0f + 100.0f * (float) index, 8.0f, 90.0f, 14.0f };
    }

    void saveShot (const StandaloneDesk& desk, juce::Rectangle<int> window, const juce::String& name)
    {
        const auto screen = desk.grabScreen();

        if (screen.isValid())
            gallery::writePng (screen.getClippedImage (window.getIntersection (screen.getBounds())), name);
    }
}

TEST (StandaloneProductPage, LearnsTheLoopShowsItsPatternAndMixesIt)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "the drum kit " << DrumLoop::kitFolder().getFullPathName()
                     << " (Debian package hydrogen-drumkits) is not installed";

    if (! (standalonedesk::toolExists ("xdotool") && standalonedesk::toolExists ("xwd")))
        GTEST_SKIP() << "xdotool and xwd (Debian packages xdotool, x11-apps) are not installed";

    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    // The program writes its MIDI export to the temporary folder it inherits.
    const auto exports = testhelpers::testHome().getChildFile ("exports");
    ASSERT_TRUE (exports.createDirectory());
    setenv ("TMPDIR", exports.getFullPathName().toRawUTF8(), 1);

    constexpr int rate = StandaloneDesk::jackRate;
    auto loop = DrumLoop::renderBar (rate);
    loop.applyGain (0.5f / juce::jmax (1.0e-6f, loop.getMagnitude (0, loop.getNumSamples())));

    // Room for the bars the engine learns from, the clicks (slow in a program built with a
    // sanitizer) and the seconds of the mix that are measured.
    const int recordedSeconds = 120;
    const pid_t running = desk.startProgram();
    unsetenv ("TMPDIR");
    ASSERT_TRUE (desk.waitForProgram (running)) << desk.describeProgram (running);

    LoopbackProbe probe (desk.jackName, loop, recordedSeconds * rate);
    ASSERT_TRUE (probe.isOpen()) << "no JACK client on the test's server " << desk.jackName;
    ASSERT_TRUE (probe.activate());

    juce::StringArray programInputs, programOutputs;

    ASSERT_TRUE (waitFor ([&]
    {
        programInputs = probe.portsOf ("Groove Lathe", JackPortIsInput);
        programOutputs = probe.portsOf ("Groove Lathe", JackPortIsOutput);
        return programInputs.size() >= 2 && programOutputs.size() >= 2;
    }, 60000));

    ASSERT_TRUE (probe.connect (programInputs, programOutputs));
    probe.startRecording();

    // The window is there at its first, small size while the editor is built; then it takes the
    // editor's size.
    juce::Rectangle<int> window;
    waitFor ([&] { window = desk.findWindowArea ("Groove Lathe"); return window.getWidth() >= 500; }, 20000);
    ASSERT_GE (window.getWidth(), 500) << runAndRead ("DISPLAY=" + desk.display + " xwininfo -root -tree 2>/dev/null");

    // Five bars of the loop heard by the program (its transport runs at 120 bpm; the server's
    // time, so a slowed program hears as much): the engine learns the loop's sounds and records
    // them into its pattern.
    const auto learnFrom = probe.recordedSamples();
    ASSERT_TRUE (waitFor ([&] { return probe.recordedSamples() >= learnFrom + 10 * rate; }, 30000))
        << "the JACK server stopped running the probe";
    saveShot (desk, window, "standalone-product-learn.png");

    // BUILD, by a click on its tab, until the tab shows it is selected; "get midi" is on that
    // tab only.
    ASSERT_TRUE (desk.clickUntilAreaChanges (screenPointOfPage (window, { 350.0f, 15.0f }),
                                             screenAreaOfPage (window, insideOfTab (1))))
        << "the BUILD tab never showed it was selected; the program is " << (isRunning (running) ? "running" : "gone")
        << (saveShot (desk, window, "standalone-product-build.png"), "");
    saveShot (desk, window, "standalone-product-build.png");

    // "get midi" hands the pattern out by a drag: pressed, dragged away and let go (over the
    // page, where nothing takes it). The press writes the pattern.
    juce::File exported;
    ASSERT_TRUE (desk.dragUntil (screenPointOfPage (window, { 630.0f, 41.0f }), screenPointOfPage (window, { 400.0f, 150.0f }), [&]
    {
        const auto found = exports.findChildFiles (juce::File::findFiles, false, "*.midi");
        exported = found.isEmpty() ? juce::File() : found.getFirst();
        return exported.getSize() > 0;
    })) << "the BUILD tab's \"get midi\" wrote no pattern; the program is "
        << (isRunning (running) ? "running" : "gone") << "; exports: "
        << exports.findChildFiles (juce::File::findFilesAndDirectories, true).size()
        << (saveShot (desk, window, "standalone-product-export.png"), "");

    juce::MidiFile pattern;
    {
        juce::FileInputStream in (exported);
        ASSERT_TRUE (pattern.readFrom (in));
    }

    ASSERT_EQ (pattern.getNumTracks(), 1);
    EXPECT_EQ (pattern.getTimeFormat(), 96);

    std::set<int> notesPlayed;
    int noteCount = 0;

    for (auto* e : *pattern.getTrack (0))
    {
        if (e->message.isNoteOn())
        {
            ++noteCount;
            notesPlayed.insert (e->message.getNoteNumber());
            EXPECT_GE (e->message.getNoteNumber(), 64);
            EXPECT_LE (e->message.getNoteNumber(), 69);
            EXPECT_LT (e->message.getTimeStamp(), 4.0 * 96.0) << "within the bar";
        }
    }

    // The loop has kick, snare and hats: the engine learned several sounds and wrote their hits.
    EXPECT_GE (notesPlayed.size(), 2u) << "slots learned";
    EXPECT_GE (noteCount, 4) << "notes in the pattern";

    // MIX, by its tab, until the tab shows it is selected: the program keeps playing what it hears.
    ASSERT_TRUE (desk.clickUntilAreaChanges (screenPointOfPage (window, { 450.0f, 15.0f }),
                                             screenAreaOfPage (window, insideOfTab (2))))
        << "the MIX tab never showed it was selected";
    saveShot (desk, window, "standalone-product-mix.png");

    // What came out over the six seconds after the mix showed: well above silence.
    const int from = (int) probe.recordedSamples(), to = from + 6 * rate;
    ASSERT_LE (to, recordedSeconds * rate) << "the drive outlasted the recording";
    ASSERT_TRUE (waitFor ([&] { return probe.recordedSamples() >= to; }, 30000)) << "the JACK server stopped running the probe";

    double energy = 0.0;
    int heard = 0;

    for (int i = from; i < to; ++i)
    {
        if (! probe.heard[(size_t) i])
            continue;

        ++heard;

        for (int ch = 0; ch < 2; ++ch)
            energy += (double) probe.recorded.getSample (ch, i) * probe.recorded.getSample (ch, i);
    }

    ASSERT_GT (heard, (to - from) / 2);
    const auto levelDb = 10.0 * std::log10 (energy / (2.0 * heard) + 1.0e-20);
    EXPECT_GT (levelDb, -40.0) << "the program's output level";

    kill (running, SIGTERM);
    EXPECT_EQ (waitForExit (running, 30000), 0) << desk.programErrors (running);
}
