#pragma once

// Where a preset or clip browser's controls lie in its window (which opens in the middle of the
// screen), laid out here from the same classes the program lays out, for drives of the built
// program by real X events.

#include "StandaloneDesk.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "framework/MySharedData.h"
#include "ui/SettingsWindow.h"

namespace standalonedesk
{
    struct BrowserWindowMap
    {
        juce::Rectangle<int> window;                      // the browser's window (its size)
        juce::Point<int> searchField;
        juce::Point<int> onlineSwitch;                    // "Online" beside the search field
        juce::Rectangle<int> resultsArea;

        // The first row of the right-hand column (the selected pack's list): its icon, its name
        // and its right edge that fetches or buys.
        juce::Point<int> firstRowIcon, firstRowName, firstRowEdge;
        juce::Point<int> load;                            // "Load" of the details line
        juce::Point<int> buy, cancel;                     // the purchase question's buttons

        // The pack column's left and width in the results area, and the window's scale of its content.
        int packLeft = 0, packWidth = 0;
        float scale = 1.0f;

        // Where a selected tile says the pack is on this computer, in the tile (unscaled).
        juce::Rectangle<int> presenceInTile;

        /** Where the download button of tile `index` is while that tile is the selected one (the
            tiles above it are then half as high). */
        juce::Point<int> downloadButtonOfTile (int index) const
        {
            const float w = (float) packWidth / scale;
            const float small = juce::jmin (w / 2, 200.0f), big = juce::jmin (w, 200.0f), s = juce::jmin (w / 6, 30.0f);
            const float top = (float) index * (small + 10.0f);
            return resultsArea.getPosition() + juce::Point<int> (packLeft + packWidth / 2 + juce::roundToInt (scale * (2.0f + s / 2)),
                                                                 juce::roundToInt (scale * (top + big - s - 4.0f + s / 2)));
        }

        /** The right end of the pill of tile `index`, while that tile is the selected one, that
            says the pack is on this computer (clear of its text's ends). */
        juce::Rectangle<int> presenceOfTile (int index) const
        {
            const float w = (float) packWidth / scale;
            const float small = juce::jmin (w / 2, 200.0f);
            const float top = (float) index * (small + 10.0f);
            const auto pill = presenceInTile.toFloat().withLeft ((float) presenceInTile.getRight() - 14.0f).reduced (2.0f, 4.0f);
            return (pill.withPosition (pill.getX(), top + pill.getY()) * scale).toNearestInt()
                       + resultsArea.getPosition() + juce::Point<int> (packLeft, 0);
        }

        /** The middle of tile `index` while tile 0 is the selected one. */
        juce::Point<int> tileWhileFirstSelected (int index) const
        {
            const float w = (float) packWidth / scale;
            const float small = juce::jmin (w / 2, 200.0f), big = juce::jmin (w, 200.0f);
            const float top = index == 0 ? 0.0f : big + 10.0f + (float) (index - 1) * (small + 10.0f);
            return resultsArea.getPosition() + juce::Point<int> (packLeft + packWidth / 2, juce::roundToInt (scale * (top + (index == 0 ? big : small) / 3)));
        }
    };

    /** Maps the browser of a processor as its window titled so shows it. With the details line
        shown (as it is once an item is focused) the results area is the part above it. */
    inline BrowserWindowMap mapBrowserWindow (InternalPlugin& processor, const juce::String& title, bool withDetailsLine)
    {
        BrowserWindowMap map;
        SettingsWindow window (title, new PresetBrowserLayout (&processor), 1.25f);
        auto& browser = *dynamic_cast<PresetBrowserLayout*> (window.getContent());
        auto& cols = browser.searchLayout.cols;

        map.window = window.getLocalBounds();
        map.searchField = centreOf (browser.searchLayout.searchBox, window);
        map.onlineSwitch = centreOf (browser.searchLayout.onlineButton, window);

        if (withDetailsLine)
        {
            juce::ValueTree item ("preset");
            item.setProperty ("title", "A clip", nullptr);
            browser.showProperties (item);
            map.load = centreOf (browser.properties.loadButton, window);
        }

        map.resultsArea = areaOf (cols, window);

        const auto packs = areaOf (cols.packColumn, window);
        map.packLeft = packs.getX() - map.resultsArea.getX();
        map.packWidth = packs.getWidth();
        map.scale = (float) packs.getWidth() / (float) juce::jmax (1, cols.packColumn.getWidth());

        {
            const float w = (float) cols.packColumn.getWidth();
            SearchCols::PackColumn::PackItem tile (juce::ValueTree ("pack"));
            tile.setSize (juce::roundToInt (w), juce::roundToInt (juce::jmin (w, 200.0f)));
            map.presenceInTile = tile.getPresenceArea();
        }

        // Rows are rowHeight high from the top of the right-hand column; the icon is their left square.
        auto& column = cols.presetColumn;
        const auto row = SearchCols::PresetColumn::PresetItem::rowHeight, icon = SearchCols::PresetColumn::PresetItem::iconArea;
        map.firstRowIcon = window.getLocalPoint (&column, juce::Point<int> (icon / 2, row / 2));
        map.firstRowName = window.getLocalPoint (&column, juce::Point<int> (3 * icon, row / 2));
        map.firstRowEdge = window.getLocalPoint (&column, juce::Point<int> (column.getWidth() - 8, row / 2));

        // The question as a signed-in user sees it (for a moment: this process saves no account).
        auto account = MySharedData::getInstance()->getUserData();
        account.setProperty ("id", 1, nullptr);
        PurchaseConfirmation::Offer offer;
        offer.id = 1;
        offer.price = 1;
        offer.title = "Something";

        if (auto* question = PurchaseConfirmation::ask (browser, offer))
        {
            map.buy = centreOf (question->buyButton, window);
            map.cancel = centreOf (question->cancelButton, window);
        }

        account.removeProperty ("id", nullptr);
        return map;
    }
}
