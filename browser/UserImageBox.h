#pragma once

#include "content/API_Adaptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MySharedData;

/**
    A person's picture. It asks the service for the person's record, downloads the picture the
    record names and shows it; on the signed-in user's own box a click opens an image chooser,
    and the chosen picture is cut to its middle square, kept as "Profile Image.jpeg" in the
    settings folder and uploaded as the new profile picture.
*/
class UserImageBox : public juce::Component,
                     public juce::ChangeListener
{
public:
    /** The id is not used: the box starts with the signed-in user. */
    explicit UserImageBox (int unusedUserId = -1);
    ~UserImageBox() override;

    /** Shows another person (-1: nobody): the picture is cleared and the record asked for. */
    void setUserId (int id);
    int getUserId() const noexcept                          { return userId; }

    /** Takes a chosen picture: cut to its middle square, 80 x 80, written to the cache file and
        uploaded. An empty file (a cancelled chooser) or a file that is no picture does nothing. */
    void onImageChosen (const juce::File& file);

    /** Shows the picture at a web address: at once when it was downloaded before, else once the
        download is in. A record that names its picture need not be asked for again. */
    void showPictureAt (const juce::String& address);

    /** Replaces the shown picture (the profile page hands it the cached picture). */
    void setImage (const juce::Image& newImage);
    const juce::Image& getImage() const noexcept            { return image; }

    API_Adaptor& getClient() noexcept                       { return *client; }
    const juce::FileChooser* getChooser() const noexcept    { return chooser.get(); }

    /** "Profile Image.jpeg" in the settings folder. */
    static juce::File getCacheFile();

    /** Whether a reply answers a request for a person's record (the box's, or its page's). */
    static bool isUserInfoReply (const API_Adaptor::Response& reply);

    /** Opens a chooser with that title and filter and hands its result on. Unset, the system's
        dialog is launched; tests put a stand-in here that plays the user. */
    std::function<void (const juce::String& title, const juce::String& filter, std::function<void (const juce::File&)>)> launchChooser;

    static constexpr const char* chooserTitle = "Set Profile Image";
    static constexpr const char* chooserFilter = "*.jpg, *.jpeg, *.png";
    static constexpr int storedSide = 80;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override         { repaint(); }
    void mouseEnter (const juce::MouseEvent&) override      { repaint(); }
    void mouseExit (const juce::MouseEvent&) override       { repaint(); }
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<API_Adaptor> client;
    juce::Image image;
    juce::File cacheFile;
    int userId = -1;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::ValueTree account;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UserImageBox)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserImageBox)
};
