#pragma once

#include "content/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ImageBox.h"

/**
    The "NEWS" page of the account window: the maker's current news, fetched once when the list is
    made, as a column of items with a picture, a headline, a body text and, when the item has one,
    an action button that opens a web page or downloads and installs a content archive (".zip").
    A request that comes back unanswered (or refused) leaves the list empty and says so; the news
    is asked for again every few seconds until the service answers.
*/
class NewsList : public ColorShiftingComponent,
                 public juce::ChangeListener,
                 private juce::Timer
{
public:
    class NewsItem : public ColorShiftingComponent,
                     public juce::Button::Listener
    {
    public:
        explicit NewsItem (const juce::ValueTree& entry);
        ~NewsItem() override;

        const juce::ValueTree& getEntry() const noexcept    { return entry; }
        ImageBox& getImageBox() noexcept                    { return imageBox; }

        /** Opens the action's page, or downloads its archive through the content library. */
        void buttonClicked (juce::Button*) override;

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::TextButton actionButton;

    private:
        juce::ValueTree entry;
        ImageBox imageBox;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsItem)
    };

    NewsList();
    ~NewsList() override;

    int getNumItems() const noexcept                        { return items.size(); }
    NewsItem* getItem (int index) const noexcept            { return items[index]; }
    API_Adaptor& getClient() noexcept                       { return *client; }

    /** What the list says while it has no news: that the service cannot be reached, or its
        refusal; empty otherwise. */
    const juce::String& getServiceProblem() const noexcept  { return serviceProblem; }

    /** Where item `index` lies in a list of that width: items are a width / 2.5 high, stacked. */
    static juce::Rectangle<int> getItemBounds (int index, int listWidth);

    /** Where the problem is written: the top of the list. */
    juce::Rectangle<int> getProblemArea() const             { return { 10, 10, juce::jmax (0, getWidth() - 20), 40 }; }

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr const char* unreachableText = "The news service cannot be reached. Checking again every few seconds...";
    static constexpr int retryMs = 2000;

private:
    void timerCallback() override;
    void requestNews();

    std::unique_ptr<API_Adaptor> client;
    juce::OwnedArray<NewsItem> items;
    juce::String serviceProblem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsList)
};
