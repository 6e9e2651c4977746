#pragma once

#include <juce_core/juce_core.h>

/** What the browser asks the web service for: the words, the filters and the page.

    Each API_Adaptor keeps one as its current query; the browser edits it in place and runs a
    search with a copy, and the next-page request advances it. How each field becomes a form field
    is fixed by the search operations of API_Adaptor.
*/
struct SearchQuery
{
    /** What a search asks for. */
    enum Kind
    {
        clipsAndClipPacks   = 0,
        clipPacks           = 1,
        presetsAndPresetPacks = 2,
        presetPacks         = 3
    };

    juce::String text;              // the search words ("search")
    juce::String secondaryText;     // kept with the query, sent by no request
    juce::String platform;          // product name of preset searches, platform of the clip-pack search
    juce::String artistName;        // "artist" when artistId is -1
    int artistId = -1;
    juce::String genre;
    juce::String packName;          // "pack_name" when packId is -1
    int packId = -1;
    float rangeLow = 0.0f;          // kept with the query, sent by no request
    float rangeHigh = 100.0f;
    float bpmLow = 0.0f;
    float bpmHigh = 0.0f;
    juce::String type;
    bool searchOnline = true;       // the browser sends the web search only when set
    bool searchLocal = true;        // the browser searches the local library when set
    bool ownedOnly = false;
    int page = 1;
    int pageCount = 1;              // pages of the last reply; gates "page" and the next page
    int kind = clipsAndClipPacks;
};
