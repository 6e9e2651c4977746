#pragma once

#include "content/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ImageBox.h"

/**
    The "NEWS" page of the account window: the maker's current news, fetched once when the list is
    made, as a column of items with a picture, a headline, a body text and, when the item has one,
    an action button that opens a web page or downloads and installs a content archive (".zip").
    An unanswered or refused request leaves the list empty.
*/
class NewsList : public ColorShiftingComponent,
                 public juce::ChangeListener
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

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void resized() override;

private:
    std::unique_ptr<API_Adaptor> client;
    juce::OwnedArray<NewsItem> items;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsList)
};
