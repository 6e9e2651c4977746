/*
 * Asks the news service for its entries and turns the answer into a column of clickable items. The
 * constructor registers with the client and posts the request; the reply comes back as a change
 * message. A blank reply shows a problem text and starts a timer that asks again, while any other
 * reply builds the items and ends the listening. The items' heights follow from the list's width,
 * and the list grows to hold them, so that a surrounding viewport can scroll it.
 */
#include "browser/NewsList.h"
#include "content/LibraryManager.h"
#include "framework/MySharedData.h"
#include "framework/SystemBrowser.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"

//==============================================================================
NewsList::NewsItem::NewsItem (const juce::ValueTree& entryToShow)
    : entry (entryToShow)
{
    addAndMakeVisible (imageBox);

    if (entry.hasProperty ("news_image"))
        imageBox.setImageURL (entry["news_image"].toString());

    const auto action = entry["action"].toString();
    actionButton.setButtonText (action);
    actionButton.addListener (this);
    addChildComponent (actionButton);
    // An entry without an action text gets no visible button.
    actionButton.setVisible (action.isNotEmpty());
}

NewsList::NewsItem::~NewsItem()
{
    actionButton.removeListener (this);
}

void NewsList::NewsItem::buttonClicked (juce::Button*)
{
    const auto address = entry["action_url"].toString();

    if (address.isEmpty())
        return;

    // The test looks at the file name alone and in either case, so "PACK.ZIP" counts, also with
    // parameters after it.
    if (juce::URL (address).getFileName().endsWithIgnoreCase (".zip"))
    {
        if (sharedData != nullptr)
            if (auto* library = sharedData->getLibraryManager())
                library->downloadFile (juce::URL (address));

        // An archive is not handed to the web browser, even when there is no library to take it.
        return;
    }

    SystemBrowser::open (address);
}

void NewsList::NewsItem::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const int h = getHeight(), w = getWidth();
    drawGlowBox (g, getLocalBounds().toFloat(), findColour (StyleSheet::panelColourId));

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (15.0f);
    // The picture takes a square of the item's height at the left, so text starts at h + 8. In an
    // item of 366 by 150 that is x 158 with 192 pixels of width; the headline has the top third,
    // the body the rest.
    g.drawText (entry["headline"].toString(), h + 8, 4, w - h - 24, h / 3 - 4, juce::Justification::centredLeft, true);

    g.setFont (12.5f);
    g.drawFittedText (entry["body"].toString(), h + 8, h / 3 + 4, w - h - 24, 2 * h / 3 - 8, juce::Justification::topLeft, 5);
}

void NewsList::NewsItem::resized()
{
    const int h = getHeight(), w = getWidth();
    imageBox.setBounds (8, 8, juce::jmax (0, h - 16), juce::jmax (0, h - 16));
    actionButton.setBounds (w - 110, h - 30, 100, 25);
}

//==============================================================================
NewsList::NewsList()
    : client (std::make_unique<API_Adaptor>())
{
    client->addChangeListener (this);
    requestNews();
}

NewsList::~NewsList()
{
    stopTimer();
    client->removeChangeListener (this);
    client.reset();
}

void NewsList::requestNews()
{
    client->post (API_Adaptor::makeUrl ("marketing/get_news/").withParameter ("OS", "Windows"), false);
}

void NewsList::timerCallback()
{
    // The timer fires once per blank reply; the next blank reply starts it again, so requests do
    // not pile up.
    stopTimer();
    requestNews();
}

void NewsList::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Keeps the client's store of replies small over many retries.
    if (client->getNumResponses() > 9)
        client->purgeOldResponses();

    // The pointer below points into this local copy, so it holds for this call only.
    const auto replies = client->copyResponses();
    const API_Adaptor::Response* news = nullptr;

    for (const auto& reply : replies)
    {
        if (reply.url.toString (false).contains ("marketing/get_news"))
        {
            news = &reply;
            break;
        }
    }

    if (news == nullptr)
        return;

    // No answer: the list says so and asks again in a while (the client keeps one reply of the
    // news, the newest, so an answer replaces this one).
    if (news->text.trim().isEmpty())
    {
        serviceProblem = unreachableText;
        startTimer (retryMs);
        repaint();
        return;
    }

    const auto refusal = news->tree.getProperty ("error_message").toString();
    // A refusal is an answer as well: it is shown, and no further request follows. Otherwise this
    // clears an earlier problem text.
    serviceProblem = refusal.isNotEmpty() ? "The news service refused: " + refusal : juce::String();

    removeAllChildren();
    items.clear();

    for (const auto& child : news->tree)
    {
        auto* item = items.add (new NewsItem (child));
        addAndMakeVisible (item);
    }

    // Later replies are not looked at: the list is built once.
    client->removeChangeListener (this);
    stopTimer();
    // The list's own size has not changed, so the new items must be laid out by hand.
    resized();
    repaint();
}

void NewsList::paint (juce::Graphics& g)
{
    if (serviceProblem.isEmpty())
        return;

    updateColoursFromParent();
    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (13.0f);
    g.drawFittedText (serviceProblem, getProblemArea(), juce::Justification::topLeft, 3);
}

juce::Rectangle<int> NewsList::getItemBounds (int index, int listWidth)
{
    // A list 380 wide has rows of 152: item 0 lies at y 2 and is 150 high, item 1 starts at y 154,
    // which leaves a gap of two pixels.
    const float rowHeight = (float) listWidth / 2.5f;
    return { 2, (int) ((float) index * rowHeight + 2.0f), listWidth - 14, (int) (rowHeight - 2.0f) };
}

void NewsList::resized()
{
    if (items.isEmpty())
        return;

    for (int i = 0; i < items.size(); ++i)
        items.getUnchecked (i)->setBounds (getItemBounds (i, getWidth()));

    const int bottom = items.getLast()->getBottom() + 4;

    // The list grows and does not shrink. Three items in a width of 380 end at 456, so the height
    // becomes 460. setSize runs resized again, which then finds the height sufficient and stops.
    if (getHeight() < bottom)
        setSize (getWidth(), bottom);
}
