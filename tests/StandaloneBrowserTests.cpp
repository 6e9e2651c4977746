// The built program's preset browser driven as a user would, with real X events under Xvfb and
// JACK's dummy back end, against the real web service with its seeded test catalogue: the top
// bar's browse button opens "Groove Lathe Presets" filled from the service by its first (empty)
// search; a typed search narrows it. Screenshots of each step go beside the gallery.

#include <gtest/gtest.h>

#include "BrowserWindowMap.h"
#include "ContentService.h"
#include "ServiceSetup.h"
#include "GalleryOutput.h"
#include "StandaloneDesk.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/LatheWorks_Editor.h"
#include "editor/SamplerControls.h"
#include "editor/WaveformViewer.h"
#include "engine/GrooveLatheProc.h"
#include "framework/DataRoot.h"
#include "ui/SettingsWindow.h"

#include <jack/jack.h>
#include <atomic>
#include <cstdlib>

using namespace standalonedesk;
using testhelpers::ContentService;

namespace
{
    struct BrowserMap : BrowserWindowMap
    {
        juce::Rectangle<int> frame;
        juce::Point<int> browse;
        juce::Rectangle<int> presetName;     // the top bar between "<" and ">", in the frame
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
            map.presetName = areaOf (layout.previousButton, layout).getUnion (areaOf (layout.nextButton, layout));
            layout.setStrip (nullptr, 0);
        }

        static_cast<BrowserWindowMap&> (map) = mapBrowserWindow (processor, PresetBrowserLayout::getWindowTitle (processor), false);
        return map;
    }

    /** The clip browser the sample player's load button opens ("Browse Audio"), and where its
        controls lie: the same browser class for the player instead of the product. */
    struct ClipBrowserMap : BrowserWindowMap
    {
        int layoutWidth = 0;
        juce::Rectangle<int> learnTab, buildTab;
        juce::Point<int> loadButton;            // the empty first player's load ("Browse Audio")
        juce::Rectangle<int> waveform;
    };

    ClipBrowserMap mapClipBrowser()
    {
        ClipBrowserMap map;
        GrooveLatheProc processor;

        {
            AP_Layout layout (processor.createEditorComponent(), &processor);
            juce::Component strip;
            layout.setStrip (&strip, AP_Editor::modRowHeight);
            auto& page = *dynamic_cast<LatheWorks_Editor*> (layout.getPage());
            map.layoutWidth = layout.getWidth();
            map.learnTab = areaOf (page.learnTab, layout);
            map.buildTab = areaOf (page.buildTab, layout);
            page.setMode (LatheWorks_Editor::Mode::build);
            map.loadButton = centreOf (page.samplerControls.waveform.loadButton, layout);
            map.waveform = areaOf (page.samplerControls.waveform, layout);
            layout.setStrip (nullptr, 0);
        }

        static_cast<BrowserWindowMap&> (map) = mapBrowserWindow (*processor.getPlayer (0), WaveformViewer::browserTitle, false);
        return map;
    }

    /** Listens to the program's outputs and keeps the highest level heard since it was last read. */
    class OutputMeter
    {
    public:
        explicit OutputMeter (const std::string& serverName)
        {
            jack_status_t status {};
            client = jack_client_open ("output meter", (jack_options_t) (JackNoStartServer | JackServerName), &status, serverName.c_str());

            if (client == nullptr)
                return;

            for (int ch = 0; ch < 2; ++ch)
                inputs[ch] = jack_port_register (client, ("in_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

            jack_set_process_callback (client, [] (jack_nframes_t n, void* self) { return static_cast<OutputMeter*> (self)->process (n); }, this);
            active = inputs[0] != nullptr && inputs[1] != nullptr && jack_activate (client) == 0;
        }

        ~OutputMeter()
        {
            if (client != nullptr)
            {
                jack_deactivate (client);
                jack_client_close (client);
            }
        }

        /** Listens to the program's first two output ports. */
        bool connectTo (const juce::String& programName)
        {
            if (! active)
                return false;

            juce::StringArray outputs;

            if (const char** ports = jack_get_ports (client, ("^" + programName + ":").toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput))
            {
                for (int i = 0; ports[i] != nullptr; ++i)
                    outputs.add (ports[i]);

                jack_free (ports);
            }

            bool ok = outputs.size() >= 2;

            for (int ch = 0; ch < 2 && ok; ++ch)
                ok = jack_connect (client, outputs[ch].toRawUTF8(), jack_port_name (inputs[ch])) == 0;

            return ok;
        }

        /** The highest absolute sample since the last call. */
        float takePeak()    { return peak.exchange (0.0f); }

    private:
        int process (jack_nframes_t n)
        {
            float highest = 0.0f;

            for (auto* port : inputs)
            {
                const auto* samples = static_cast<const float*> (jack_port_get_buffer (port, n));

                for (jack_nframes_t i = 0; i < n; ++i)
                    highest = std::max (highest, std::abs (samples[i]));
            }

            for (float seen = peak.load(); highest > seen && ! peak.compare_exchange_weak (seen, highest);) {}

            return 0;
        }

        jack_client_t* client = nullptr;
        jack_port_t* inputs[2] {};
        std::atomic<float> peak { 0.0f };
        bool active = false;
    };

    /** Keeps a picture beside the gallery; a grab that failed (an empty image) is left out. */
    bool saveShot (const juce::Image& image, const juce::String& fileName)
    {
        return image.isValid() && gallery::writePng (image, fileName);
    }

    /** Whether an area shows one colour only (a control not drawn there, or gone). */
    bool isBlank (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != image.getPixelAt (0, 0))
                    return false;

        return image.isValid();
    }

    std::string describeScreen (const StandaloneDesk& desk)
    {
        return desk.describeScreen ("standalone-browser-last-screen.png");
    }
}

TEST (StandaloneBrowser, TheTopBarOpensTheBrowserAndATypedSearchNarrowsIt)
{
    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    // The program finds the service through the environment, as a user's would through its setting.
    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());
    const auto map = mapControls();
    const auto program = desk.startProgram();

    ASSERT_TRUE (desk.waitForProgram (program)) << desk.describeProgram (program) << describeScreen (desk);
    const auto frame = desk.waitForEditorFrame (map.frame, 20000);
    ASSERT_FALSE (frame.isEmpty()) << describeScreen (desk);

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

TEST (StandaloneBrowser, BrowseAudioFindsAKickPreviewsItAtTheOutputAndLoadsItIntoThePlayer)
{
    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    Watchdog watchdog (desk, 600, [&desk] { return describeScreen (desk); });

    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());
    const auto map = mapClipBrowser();

    watchdog.stage = "starting the program";
    const auto program = desk.startProgram();

    ASSERT_TRUE (desk.waitForProgram (program)) << desk.describeProgram (program) << describeScreen (desk);
    OutputMeter meter (desk.jackName);
    ASSERT_TRUE (meter.connectTo ("Groove Lathe")) << "the program's outputs could not be listened to";

    const auto window = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (window.isEmpty()) << describeScreen (desk);
    const auto at = [&] (juce::Point<int> inLayout) { return onProgramWindow (window, map.layoutWidth, inLayout.toFloat()); };
    const auto onScreen = [&] (juce::Rectangle<int> inLayout)
    {
        const auto topLeft = at (inLayout.getTopLeft()), bottomRight = at (inLayout.getBottomRight());
        return juce::Rectangle<int>::leftTopRightBottom (topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    };

    // BUILD shows the first sample player, empty: its load button opens "Browse Audio".
    watchdog.stage = "BUILD";
    const auto waveform = onScreen (map.waveform);
    ASSERT_TRUE (desk.waitUntilDrawn (window, 30000));
    // Judged by the selected tab, not by a change on the page: a page still being drawn changes
    // without the click having reached it.
    const ModeTabs tabs { desk, window, map.layoutWidth };
    ASSERT_TRUE (waitForOnClock ([&] { return tabs.isShown (map.learnTab); }, 30000)) << "the page did not open in LEARN\n" << describeScreen (desk);
    ASSERT_TRUE (tabs.switchTo (map.buildTab, map.learnTab)) << "BUILD did not open\n" << describeScreen (desk);
    waitFor ([] { return false; }, 1000); // the page settles; only for the pictures
    desk.parkPointer();
    const auto emptyPlayer = desk.grabArea (waveform);
    EXPECT_TRUE (saveShot (desk.grabArea (window), "standalone-clips-build.png"));

    watchdog.stage = "Browse Audio";
    ASSERT_TRUE (desk.clickUntil (at (map.loadButton), [&] { return desk.anyPanelOpen(); }))
        << "the load button opened no browser\n" << describeScreen (desk);

    const auto browser = StandaloneDesk::centredOnScreen (map.window);
    const auto results = map.resultsArea + browser.getPosition();
    ASSERT_TRUE (desk.waitUntilDrawn (results, 20000)) << describeScreen (desk);

    // "kick": the clips of the free drum pack.
    watchdog.stage = "searching kick";
    const auto before = desk.grabArea (results);
    desk.click (browser.getPosition() + map.searchField);
    waitFor ([] { return false; }, 500);
    desk.typeText ("kick");
    desk.pressKeys ("Return");
    desk.parkPointer();
    ASSERT_TRUE (waitForOnClock ([&] { return StandaloneDesk::differ (before, desk.grabArea (results)); }, 30000))
        << "the results did not change after the search\n" << describeScreen (desk);

    // The rows of the selected pack are drawn (a row's text differs from the empty column).
    const auto firstRow = juce::Rectangle<int> (map.firstRowName.x - 40, map.firstRowName.y - 8, 120, 16) + browser.getPosition();
    ASSERT_TRUE (desk.waitUntilDrawn (firstRow, 30000)) << "no clip row after the search\n" << describeScreen (desk);
    waitFor ([] { return false; }, 1000);
    EXPECT_TRUE (saveShot (desk.grabArea (browser), "standalone-clips-kick.png"));

    // Its play icon previews the clip: it sounds at the program's outputs.
    watchdog.stage = "preview";
    meter.takePeak();
    EXPECT_TRUE (desk.clickUntil (browser.getPosition() + map.firstRowIcon, [&] { return meter.takePeak() > 0.01f; }, 20000, 3))
        << "the preview was not heard at the program's outputs\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk.grabArea (browser), "standalone-clips-preview.png"));

    // A double-click on the row fetches the clip, the next loads it into the player and hides the
    // browser; the player then shows the clip's waveform.
    watchdog.stage = "loading the clip";
    const auto doubleClick = [&] { desk.doubleClick (browser.getPosition() + map.firstRowName); };

    ASSERT_TRUE (StandaloneDesk::repeatUntil (doubleClick, [&] { return ! desk.anyPanelOpen() || isBlank (desk.grabArea (firstRow)); }, 15000, 4))
        << "the browser did not hide after loading the clip\n" << describeScreen (desk);
    ASSERT_TRUE (! desk.anyPanelOpen() || desk.closePanel (map.window)) << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { desk.parkPointer(); return StandaloneDesk::differ (emptyPlayer, desk.grabArea (waveform)); }, 20000))
        << "the player did not show the loaded clip\n" << describeScreen (desk);
    waitFor ([] { return false; }, 1000);
    EXPECT_TRUE (saveShot (desk.grabArea (window), "standalone-clips-loaded.png"));

    EXPECT_TRUE (isRunning (program)) << desk.programErrors (program);
}

TEST (StandaloneBrowser, APackDownloadsAndLoadsAndAPricedPresetIsBoughtOrRefusedForTheBalance)
{
    using Catalogue = ContentService::TestCatalogue;
    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    ContentService::Options options;
    options.accessLog = true;               // the refusal is read from the service's log
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    // Signed in (the sign-in itself is driven in StandaloneAccountTests): the account the program
    // keeps after a sign-in.
    const auto user = service.registerUser ("Pack Buyer");
    ASSERT_TRUE (user.isValid()) << service.getLog();
    ASSERT_TRUE (testhelpers::writeSignedInAccount (user));

    const auto balance = [&]
    {
        return (int) service.post ("registration/get_user_info/", { { "user_id", juce::String (user.id) } }, user.token)["balance"];
    };

    const int startingBalance = balance();
    ASSERT_GE (startingBalance, Catalogue::pricedPresetPrice);

    Watchdog watchdog (desk, 600, [&desk] { return describeScreen (desk); });

    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());
    const auto map = mapControls();

    watchdog.stage = "starting the program";
    const auto program = desk.startProgram();

    ASSERT_TRUE (desk.waitForProgram (program)) << desk.describeProgram (program) << describeScreen (desk);
    const auto frame = desk.waitForEditorFrame (map.frame, 20000);
    ASSERT_FALSE (frame.isEmpty()) << describeScreen (desk);
    const auto presetName = map.presetName + frame.getPosition();
    desk.parkPointer();
    ASSERT_TRUE (desk.waitUntilDrawn (presetName, 30000)) << describeScreen (desk);
    waitFor ([] { return false; }, 1000);   // the first preset's name settles
    const auto nameBefore = desk.grabArea (presetName);

    watchdog.stage = "opening the browser";
    ASSERT_TRUE (desk.clickUntil (frame.getPosition() + map.browse, [&] { return desk.anyPanelOpen(); }))
        << "the browser did not open\n" << describeScreen (desk);

    const auto window = StandaloneDesk::centredOnScreen (map.window);
    const auto results = map.resultsArea + window.getPosition();
    const auto at = [&] (juce::Point<int> inWindow) { return inWindow + window.getPosition(); };
    ASSERT_TRUE (desk.waitUntilDrawn (results, 30000)) << describeScreen (desk);

    const auto search = [&] (const std::string& words)
    {
        desk.parkPointer();
        const auto field = juce::Rectangle<int> (200, 24).withCentre (at (map.searchField));
        juce::Image before, fieldBefore;

        // A grab can fail while the display is busy (a window mapped or moved): read until it works.
        if (! waitForOnClock ([&] { before = desk.grabArea (results); fieldBefore = desk.grabArea (field);
                                    return before.isValid() && fieldBefore.isValid(); }, 30000))
            return false;

        desk.click (at (map.searchField));
        waitFor ([] { return false; }, 500);
        desk.pressKeys ("ctrl+a BackSpace");
        desk.typeText (words);
        desk.pressKeys ("Return");
        desk.parkPointer();

        // A search whose results look as the last ones did changes nothing on screen: then the
        // field must show the words and the results be drawn.
        if (waitForOnClock ([&] { return StandaloneDesk::differ (before, desk.grabArea (results)); }, 15000)
             || (StandaloneDesk::differ (fieldBefore, desk.grabArea (field)) && desk.waitUntilDrawn (results, 5000)))
            return true;

        return false;
    };

    // The free preset pack, found by its name among the online results.
    watchdog.stage = "searching the pack";
    ASSERT_TRUE (search (Catalogue::freePresetPack)) << "the results did not change after the search\n" << describeScreen (desk);
    waitFor ([] { return false; }, 1500);
    EXPECT_TRUE (saveShot (desk.grabArea (window), "standalone-presets-online.png"));

    // Its download button (under the selected tile; "All" and "User" have none, so the pack's own
    // tile may be the second) fetches its presets into the pack's folder; the tile shows the
    // progress meanwhile.
    watchdog.stage = "downloading the pack";
    const auto packFolder = DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName)
                                .getChildFile (Catalogue::product).getChildFile (Catalogue::freePresetPack);
    const auto freePresetFile = packFolder.getChildFile (juce::String (Catalogue::freePreset) + ".fx");
    const auto downloaded = [&] { return freePresetFile.existsAsFile() && freePresetFile.getSize() > 0; };
    juce::Image progressShot;

    const auto pressDownload = [&] (int tile)
    {
        if (tile > 0)
        {
            desk.click (map.tileWhileFirstSelected (tile) + window.getPosition());
            waitFor ([] { return false; }, 1500); // the tiles' heights animate to the new selection
        }

        desk.click (map.downloadButtonOfTile (tile) + window.getPosition());

        if (! progressShot.isValid())
            progressShot = desk.grabArea (window);
    };

    bool fetched = false;

    for (int tile = 0; tile < 3 && ! fetched; ++tile)
    {
        pressDownload (tile);
        fetched = waitForOnClock (downloaded, 15000);
    }

    ASSERT_TRUE (fetched) << "the pack's presets did not reach " << packFolder.getFullPathName() << "\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (progressShot, "standalone-presets-downloading.png"));

    // Found by the local search alone: "Online" is switched off (its icon changes) and the
    // preset's name searched for.
    watchdog.stage = "the local list";
    const auto firstRow = juce::Rectangle<int> (map.firstRowName.x - 40, map.firstRowName.y - 8, 160, 16) + window.getPosition();
    const auto onlineSwitch = juce::Rectangle<int> (20, 16).withCentre (at (map.onlineSwitch));
    const auto switchOnline = [&]
    {
        desk.parkPointer();
        juce::Image before;

        if (! waitForOnClock ([&] { before = desk.grabArea (onlineSwitch); return before.isValid(); }, 30000))
            return false;

        desk.click (at (map.onlineSwitch));
        desk.parkPointer();
        return waitForOnClock ([&] { return StandaloneDesk::differ (before, desk.grabArea (onlineSwitch)); }, 15000);
    };

    ASSERT_TRUE (switchOnline()) << "Online was not switched off\n" << describeScreen (desk);
    ASSERT_TRUE (search (Catalogue::freePreset)) << describeScreen (desk);
    EXPECT_TRUE (desk.waitUntilDrawn (firstRow, 20000)) << "the downloaded preset is not listed by the local search\n" << describeScreen (desk);
    waitFor ([] { return false; }, 1500);
    EXPECT_TRUE (saveShot (desk.grabArea (window), "standalone-presets-local.png"));

    // "Online" on again, for the purchases below: the same search with the service's results as
    // well, which list the preset too.
    ASSERT_TRUE (switchOnline()) << "Online was not switched on\n" << describeScreen (desk);
    waitFor ([] { return false; }, 1500);
    EXPECT_TRUE (desk.waitUntilDrawn (firstRow, 20000)) << "the preset is not listed with Online on\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk.grabArea (window), "standalone-presets-local-and-online.png"));

    // A double-click on its row loads it and hides the browser; the top bar names the preset.
    watchdog.stage = "loading a preset";
    ASSERT_TRUE (StandaloneDesk::repeatUntil ([&] { desk.doubleClick (at (map.firstRowName)); }, [&] { return ! desk.anyPanelOpen() || isBlank (desk.grabArea (firstRow)); }, 15000, 3))
        << "the browser did not hide after loading the preset\n" << describeScreen (desk);
    ASSERT_TRUE (! desk.anyPanelOpen() || desk.closePanel (map.window)) << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { return StandaloneDesk::differ (nameBefore, desk.grabArea (presetName)); }, 20000))
        << "the top bar did not change after loading the preset\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk.grabArea (desk.findWindowArea ("Groove Lathe")), "standalone-presets-loaded.png"));

    // Buying: the right edge of a priced preset's row shows its price and asks; "Buy" buys it and
    // the service takes its price from the balance.
    watchdog.stage = "buying";

    ASSERT_TRUE (desk.clickUntil (frame.getPosition() + map.browse, [&] { return desk.anyPanelOpen(); })) << describeScreen (desk);

    ASSERT_TRUE (desk.waitUntilDrawn (results, 30000)) << describeScreen (desk);
    ASSERT_TRUE (search (Catalogue::pricedPreset)) << describeScreen (desk);
    waitFor ([] { return false; }, 1500);
    const auto buyFromEdge = [&] (const std::function<bool()>& done)
    {
        return StandaloneDesk::repeatUntil ([&] { desk.click (at (map.firstRowEdge)); waitFor ([] { return false; }, 1000); desk.click (at (map.buy)); },
                                            done, 15000, 4);
    };

    EXPECT_TRUE (buyFromEdge ([&] { return balance() == startingBalance - Catalogue::pricedPresetPrice; }))
        << "the balance is " << balance() << "\n" << describeScreen (desk);
    EXPECT_TRUE (desk.keepShot (window, "standalone-presets-bought.png"));

    // Short of money: the service refuses and the browser says so; nothing is taken.
    watchdog.stage = "refused";
    ASSERT_TRUE (service.setBalance (user.email, 5));
    ASSERT_TRUE (search ("Gold Lathe")) << describeScreen (desk);
    waitFor ([] { return false; }, 1500);
    // The service refuses (its log has the purchase answered with 402) and the program shows the
    // refusal as a notification.
    const auto refused = [&] { return service.getLog().contains ("/presets/purchase/ 402"); };
    ASSERT_FALSE (refused());
    EXPECT_TRUE (buyFromEdge (refused)) << "no purchase was refused\n" << service.getLog();
    desk.keepShot ({ 0, 0, StandaloneDesk::screenWidth, StandaloneDesk::screenHeight }, "standalone-presets-refused.png");
    EXPECT_EQ (balance(), 5);

    EXPECT_TRUE (isRunning (program)) << desk.programErrors (program);
}
