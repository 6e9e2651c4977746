#pragma once

#include "browser/UserImageBox.h"
#include "ui/ColorShiftingComponent.h"

#include <array>

/**
    A person of the service: picture, name, headline and web address, read from the person's record
    (a user's, or a producer's, whose label name stands in for the name). On the signed-in user's
    own record the three fields can be edited: leaving one keeps the change in the account and
    sends it to the service.
*/
class UserInfoBox : public ColorShiftingComponent,
                    public juce::TextEditor::Listener,
                    public juce::ChangeListener
{
public:
    /** Asks the service for that person's record (nothing for ids of 0 or less). */
    explicit UserInfoBox (int userId);
    ~UserInfoBox() override;

    /** Shows a record: "label_name" (else "name"), "headline" and "url", each "-" when absent, and
        the picture of its "id". */
    void applyInfo (const juce::ValueTree& record);

    /** The fields can be edited only on the signed-in user's own record; the headline and address
        show when editable or not empty. */
    void updateEditability();

    /** Whether the shown record is the signed-in user's own. */
    bool isOwnRecord() const;

    /** A person's editable fields, in the order of the name, headline and address editors: the
        key the account keeps each under, and the service's. */
    struct Field { const char* accountKey; const char* serviceKey; };
    static constexpr Field fields[] = { { "user_name", "name" }, { "userHeadline", "headline" }, { "userURL", "url" } };

    /** The field an editor shows, given the name, headline and address editors in that order;
        null for any other editor. */
    static const Field* fieldOf (const juce::TextEditor& editor, const std::array<const juce::TextEditor*, 3>& editorsInFieldOrder);

    const juce::ValueTree& getRecord() const noexcept       { return record; }
    UserImageBox& getImageBox() noexcept                    { return imageBox; }
    API_Adaptor& getClient() noexcept                       { return *client; }

    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::unique_ptr<API_Adaptor> client;
    juce::ValueTree record;
    UserImageBox imageBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoBox)
};
