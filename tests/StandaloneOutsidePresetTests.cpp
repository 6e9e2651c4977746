// A preset from outside chosen in the running program, driven as a user would with real X events
// (xdotool) under Xvfb and JACK's dummy back end: a preset nested 60,000 elements deep (as one a
// stranger shared through the web service may be) lies in the user's preset folder beside one of
// the user's own. Chosen from the top bar's presets menu, it cannot be loaded: the program says so
// and goes on, and the user's own preset then loads from the same menu. A picture of every step
// goes beside the gallery's, for looking at.

#include <gtest/gtest.h>

#include "GalleryOutput.h"
#include "StandaloneDesk.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/LatheWorks_Editor.h"
#include "engine/GrooveLatheProc.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "ui/PresetsComboBox.h"

#include <csignal>
#include <string>

using namespace standalonedesk;

namespace
{
    /** Where the presets menu and the LEARN tab lie in the editor frame, laid out here from the
        classes the program lays out. */
    struct ChooserMap
    {
        int layoutWidth = 0;
        juce::Point<int> chooser;
        juce::Rectangle<int> chooserArea, learnTab;
    };

    ChooserMap mapChooser()
    {
        ChooserMap map;
        auto shared = MySharedData::getInstance();   // the program's look and feel
        GrooveLatheProc processor;
        AP_Layout layout (processor.createEditorComponent(), &processor);
        juce::Component strip;
        layout.setStrip (&strip, AP_Editor::modRowHeight);
        auto& page = *dynamic_cast<LatheWorks_Editor*> (layout.getPage());
        map.layoutWidth = layout.getWidth();
        map.chooser = centreOf (*layout.getPresetBox(), layout);
        map.chooserArea = areaOf (*layout.getPresetBox(), layout);
        map.learnTab = areaOf (page.learnTab, layout);
        layout.setStrip (nullptr, 0);
        return map;
    }

    /** Saves a preset of the product's under the name into the user's "User" pack; its file. */
    juce::File savePreset (const juce::String& name)
    {
        GrooveLatheProc source;
        source.setMetaProperty ("name", name);
        source.savePreset();
        return source.getUserPresetFile (name);
    }

    /** The product's preset "Abyss" as the program saves it, but with 60,000 elements nested in
        its session. */
    juce::File writeDeepPreset()
    {
        const auto file = savePreset ("Abyss");
        auto xml = juce::parseXML (file);

        if (xml == nullptr || xml->getChildByName ("GrooveLathe") == nullptr)
            return {};

        xml->getChildByName ("GrooveLathe")->createNewChildElement ("deep");
        // Built as a std::string: a juce::String measures itself at every append.
        constexpr int levels = 60000;
        std::string chain;

        for (int i = 0; i < levels; ++i)
            chain += "<n>";

        for (int i = 0; i < levels; ++i)
            chain += "</n>";

        return file.replaceWithText (xml->toString().replace ("<deep/>", juce::String::fromUTF8 (chain.data(), (int) chain.size())))
                 ? file : juce::File();
    }

    std::string describeScreen (const StandaloneDesk& desk)
    {
        return desk.describeScreen ("standalone-outside-preset-last-screen.png");
    }

    juce::Rectangle<int> onScreen (const ModeTabs& modes, juce::Rectangle<int> inLayout)
    {
        const auto topLeft = modes.at (inLayout.getTopLeft()), bottomRight = modes.at (inLayout.getBottomRight());
        return juce::Rectangle<int>::leftTopRightBottom (topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }

    const juce::Rectangle<int> wholeScreen { 0, 0, StandaloneDesk::screenWidth, StandaloneDesk::screenHeight };

    /** Opens the presets menu and, with the keys, its first pack ("User") at the item the keys
        lead to; chooses it. Whether the menu went. A picture of the open menu goes under the name. */
    bool chooseFromMenu (const StandaloneDesk& desk, const ModeTabs& modes, const ChooserMap& map,
                         const std::string& keys, const juce::String& shotName)
    {
        for (int attempt = 0; attempt < 3 && desk.findWindows ("menu").size() != 2; ++attempt)
        {
            if (desk.findWindows ("menu").empty())
                desk.clickUntil (modes.at (map.chooser), [&] { return desk.findWindows ("menu").size() == 1; });

            desk.pressKeys (keys);
            waitFor ([&] { return desk.findWindows ("menu").size() == 2; }, 8000);
        }

        if (desk.findWindows ("menu").size() != 2)
            return false;

        desk.keepShot (wholeScreen, shotName);
        desk.pressKeys ("Return");
        desk.parkPointer();
        return waitFor ([&] { return desk.findWindows ("menu").empty(); }, 10000);
    }
}

//==============================================================================
TEST (StandaloneOutsidePreset, ADeepPresetChosenFromTheMenuIsSaidUnreadableAndTheProgramGoesOn)
{
    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, 300, [&desk] { return describeScreen (desk); });

    watchdog.stage = "laying out the controls";
    const auto map = mapChooser();
    const auto deepPreset = writeDeepPreset();
    ASSERT_TRUE (deepPreset.existsAsFile());
    ASSERT_GT (deepPreset.getSize(), 400000);
    ASSERT_TRUE (savePreset ("Tape Thump").existsAsFile());

    juce::MemoryBlock deepBytes;
    ASSERT_TRUE (deepPreset.loadFileAsData (deepBytes));

    watchdog.stage = "start";
    const auto program = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (program)) << desk.describeProgram (program) << describeScreen (desk);
    const auto window = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (window.isEmpty()) << describeScreen (desk);
    const ModeTabs modes { desk, window, map.layoutWidth };
    ASSERT_TRUE (waitForOnClock ([&] { return modes.isShown (map.learnTab); }, 30000)) << describeScreen (desk);

    const auto chooser = onScreen (modes, map.chooserArea);
    desk.parkPointer();
    desk.waitUntilDrawn (chooser);
    const auto chooserBefore = desk.grabArea (chooser);

    // "Abyss", the first preset of "User": the notice is a window named by its text.
    watchdog.stage = "choosing the deep preset";
    const auto notice = InternalPlugin::unreadablePresetNotice ("Abyss");
    const auto noticeTitle = notice.replace ("\"", ".").toStdString();   // a pattern: '.' stands for the quotes
    ASSERT_TRUE (chooseFromMenu (desk, modes, map, "Down Right", "standalone-outside-preset-1-menu.png")) << describeScreen (desk);

    bool said = false;
    waitForOnClock ([&]
    {
        if (! desk.findWindows (noticeTitle).empty())
        {
            said = true;
            gallery::writePng (desk.grabWindow (noticeTitle), "standalone-outside-preset-2-notice.png");
        }

        return said || hasEnded (program);
    }, 30000);

    ASSERT_FALSE (hasEnded (program)) << desk.describeProgram (program);
    EXPECT_TRUE (said) << "no notice \"" << notice << "\"\n" << describeScreen (desk);
    desk.keepShot (window, "standalone-outside-preset-3-after-notice.png");

    juce::MemoryBlock deepBytesAfter;
    EXPECT_TRUE (deepPreset.loadFileAsData (deepBytesAfter) && deepBytesAfter == deepBytes) << "the file is left as it was";
    EXPECT_FALSE (StandaloneDesk::differ (chooserBefore, desk.grabArea (chooser))) << "the chooser names no preset it did not load";

    // The program goes on: the user's own preset, the second of "User", loads from the same menu.
    watchdog.stage = "choosing the user's own preset";
    ASSERT_TRUE (chooseFromMenu (desk, modes, map, "Down Right Down", "standalone-outside-preset-4-menu.png")) << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { return StandaloneDesk::differ (chooserBefore, desk.grabArea (chooser)); }, 10000))
        << "the chooser did not show the loaded preset\n" << describeScreen (desk);
    desk.keepShot (window, "standalone-outside-preset-5-own-preset.png");

    watchdog.stage = "quit";
    kill (program, SIGTERM);
    EXPECT_EQ (waitForExit (program, 30000), 0) << desk.programErrors (program);
}
