// The built program's preset browser driven as a user would, with real X events under Xvfb and
// JACK's dummy back end, against the real web service with its seeded test catalogue: the top
// bar's browse button opens "Groove Lathe Presets" filled from the service by its first (empty)
// search; a typed search narrows it. Screenshots of each step go beside the gallery.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "GalleryOutput.h"
#include "StandaloneDesk.h"
#include "browser/PresetBrowserLayout.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "engine/GrooveLatheProc.h"
#include "ui/SettingsWindow.h"

#include <cstdlib>

using namespace standalonedesk;
using testhelpers::ContentService;

namespace
{
    struct BrowserMap
    {
        juce::Rectangle<int> frame;
        juce::Point<int> browse;
        juce::Rectangle<int> window;         // the browser's settings window (its size)
        juce::Point<int> searchField;
        juce::Rectangle<int> resultsArea;
    };

    BrowserMap mapControls()
    {
        BrowserMap map;
        GrooveLatheProc processor;

        {
            AP_Layout layout (processor.createEditorComponent(), &processor);
            juce::Component strip;
            layout.setStrip (&strip, AP_Editor::modRowHeight);
            map.frame = { layout.getWidth(), layout.getHeight() + 4 };
            map.browse = centreOf (layout.browseButton, layout);
            layout.setStrip (nullptr, 0);
        }

        SettingsWindow window (PresetBrowserLayout::getWindowTitle (processor), new PresetBrowserLayout (&processor), 1.25f);
        auto& browser = *dynamic_cast<PresetBrowserLayout*> (window.getContent());
        map.window = window.getLocalBounds();
        map.searchField = centreOf (browser.searchLayout.searchBox, window);
        map.resultsArea = areaOf (browser.searchLayout.cols, window);
        return map;
    }

    std::optional<juce::Rectangle<int>> findFrame (const StandaloneDesk& desk, const BrowserMap& map)
    {
        const auto windows = desk.findWindows ("Groove Lathe");

        if (windows.empty())
            return std::nullopt;

        const auto window = windows.front();
        const int border = (window.getWidth() - map.frame.getWidth()) / 2;

        if (border < 0 || border > 10)
            return std::nullopt;

        return juce::Rectangle<int> (window.getX() + border, window.getBottom() - border - map.frame.getHeight(),
                                     map.frame.getWidth(), map.frame.getHeight());
    }

    std::string describeScreen (const StandaloneDesk& desk)
    {
        gallery::writePng (desk.grabScreen(), "standalone-browser-last-screen.png");
        return runAndRead ("DISPLAY=" + desk.display + " timeout 10 xwininfo -root -tree | grep '\"'");
    }
}

TEST (StandaloneBrowser, TheTopBarOpensTheBrowserAndATypedSearchNarrowsIt)
{
    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    if (! desk.canDriveDisplay())
        GTEST_SKIP() << "xdotool and xwd (Debian packages xdotool, x11-apps) are not installed";

    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    // The program finds the service through the environment, as a user's would through its setting.
    const auto previousAddress = juce::SystemStats::getEnvironmentVariable (API_Adaptor::serviceAddressVariable, {});
    setenv (API_Adaptor::serviceAddressVariable, service.getBaseAddress().toRawUTF8(), 1);

    const auto map = mapControls();

    const auto program = desk.startProgram();
    setenv (API_Adaptor::serviceAddressVariable, previousAddress.toRawUTF8(), 1);

    ASSERT_TRUE (waitFor ([&] { return findFrame (desk, map).has_value(); }, 60000)) << describeScreen (desk);
    const auto frame = *findFrame (desk, map);

    // Open the browser from the top bar.
    ASSERT_TRUE (desk.clickUntil (frame.getPosition() + map.browse, [&] { return desk.anyPanelOpen(); }))
        << "the browser did not open\n" << describeScreen (desk);

    const auto window = StandaloneDesk::centredOnScreen (map.window);
    const auto results = map.resultsArea + window.getPosition();
    ASSERT_TRUE (waitFor ([&] { return ! desk.grabArea (results).isNull(); }, 5000));
    waitFor ([] { return false; }, 1500); // the first (empty) search lands; only for the picture
    EXPECT_TRUE (gallery::writePng (desk.grabArea (window), "standalone-browser-open.png"));

    // A search: the field is clicked, the words typed and entered; the results change (the test
    // catalogue's presets are the "Lathe" ones; its kicks are clips, found by "Browse Audio").
    const auto before = desk.grabArea (results);
    desk.click (window.getPosition() + map.searchField);
    waitFor ([] { return false; }, 500);
    desk.typeText ("deep");
    desk.pressKeys ("Return");

    EXPECT_TRUE (waitFor ([&] { return StandaloneDesk::differ (before, desk.grabArea (results)); }, 20000))
        << "the results did not change after the search\n" << describeScreen (desk);
    waitFor ([] { return false; }, 1500);
    EXPECT_TRUE (gallery::writePng (desk.grabArea (window), "standalone-browser-search.png"));

    EXPECT_TRUE (isRunning (program)) << desk.programErrors (program);
}
