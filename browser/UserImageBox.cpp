/*
 * Shows one person's picture and lets the signed-in user replace their own. setUserId greys the
 * picture and asks the client for the record; the reply reaches changeListenerCallback, which
 * hands the picture's address to showPictureAt, and a finished download comes back through the
 * same callback as a file path. A click on the user's own box runs the other way, from the chooser
 * through onImageChosen to the cache file and the upload. Both paths end in the one image that
 * paint draws.
 */
#include "browser/UserImageBox.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "framework/UserNotice.h"
#include "framework/WholeFileWriter.h"
#include "ui/StyleSheet.h"

namespace
{
    bool isPictureFile (const juce::File& file)
    {
        return file.hasFileExtension (".jpg;.jpeg;.png");
    }
}

UserImageBox::UserImageBox (int)
    : shared (MySharedData::getInstance()),
      client (std::make_unique<API_Adaptor>()),
      image (juce::Image::RGB, 200, 200, true),
      cacheFile (getCacheFile())
{
    // Listening starts before setUserId below sends the first request, so its reply has a
    // receiver.
    client->addChangeListener (this);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);

    if (shared != nullptr)
    {
        setUserId (shared->getUserId());
        account = shared->getUserData();
    }
}

UserImageBox::~UserImageBox()
{
    client->removeChangeListener (this);
    chooser.reset();
    client.reset();
}

juce::File UserImageBox::getCacheFile()
{
    return DataRoot::getSettingsFolder().getChildFile ("Profile Image.jpeg");
}

bool UserImageBox::isUserInfoReply (const API_Adaptor::Response& reply)
{
    return reply.url.toString (false).contains ("registration/get_user_info");
}

void UserImageBox::setUserId (int id)
{
    // The same id again sends no second request and keeps the picture. A new box already holds -1,
    // so being given -1 stops here too.
    if (id == userId)
        return;

    userId = id;

    if (! image.isValid())
        image = juce::Image (juce::Image::RGB, 200, 200, true);

    image.clear (image.getBounds(), juce::Colour (0xff555555));
    client->getUserInfoById (id, false);
    repaint();
}

void UserImageBox::showPictureAt (const juce::String& address)
{
    if (! juce::URL::isProbablyAWebsiteURL (address))
        return;

    // Three outcomes: a file that exists is shown now, a named file that is not there yet is
    // downloaded, and an empty File does nothing.
    const auto local = client->getLocalFileForUrl (address, false);

    if (local.existsAsFile())
        setImage (juce::ImageFileFormat::loadFrom (local));
    else if (local != juce::File())
        client->downloadFileFromUrl (address);
}

void UserImageBox::setImage (const juce::Image& newImage)
{
    if (newImage.isValid())
        image = newImage;

    repaint();
}

void UserImageBox::mouseDown (const juce::MouseEvent&)
{
    repaint();

    // Without a "userId" in the account ownId is 0, which does not match the -1 of a box that
    // shows nobody, so no chooser opens.
    const int ownId = account.isValid() && account.hasProperty ("userId") ? (int) account["userId"] : 0;

    if (ownId != userId)
        return;

    chooser.reset();

    // The dialog answers later, when the box may already be deleted; the weak reference then gives
    // null and the choice is dropped.
    juce::WeakReference<UserImageBox> weakThis (this);
    auto onChosen = [weakThis] (const juce::File& file)
    {
        if (auto* box = weakThis.get())
            box->onImageChosen (file);
    };

    if (launchChooser)
    {
        launchChooser (chooserTitle, chooserFilter, onChosen);
        return;
    }

    // Kept in a member because the chooser must outlive this call: destroying it while the dialog
    // is open ends the dialog without a result.
    chooser = std::make_unique<juce::FileChooser> (chooserTitle, juce::File(), chooserFilter, true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode
                            | juce::FileBrowserComponent::canSelectFiles
                            | juce::FileBrowserComponent::canSelectDirectories,
                          [onChosen] (const juce::FileChooser& fc) { onChosen (fc.getResult()); });
}

void UserImageBox::onImageChosen (const juce::File& file)
{
    if (file == juce::File())
        return;

    auto* format = juce::ImageFileFormat::findImageFormatForFileExtension (file);

    if (format == nullptr)
        return;

    auto chosen = juce::ImageFileFormat::loadFrom (file);

    if (! chosen.isValid())
        return;

    // The middle square has the shorter side: a 300 x 200 picture gives side 200 at x = (300 -
    // 200) / 2 = 50, y = 0, which is then scaled to 80 x 80.
    const int side = juce::jmin (chosen.getWidth(), chosen.getHeight());
    chosen = chosen.getClippedImage ({ (chosen.getWidth() - side) / 2, (chosen.getHeight() - side) / 2, side, side });
    image = chosen.rescaled (storedSide, storedSide, juce::Graphics::mediumResamplingQuality);

    repaint();

    // Only a picture written whole goes up; a failed write keeps the one kept before.
    auto written = juce::Result::fail ("Cannot write " + cacheFile.getFullPathName());

    // The format follows the cache file's name, not the chosen file's, so a chosen PNG is stored
    // as JPEG.
    if (auto* cacheFormat = juce::ImageFileFormat::findImageFormatForFileExtension (cacheFile))
    {
        cacheFile.getParentDirectory().createDirectory();
        WholeFileWriter out (cacheFile);

        // The new file counts only after commit. If encoding fails while the stream reports no
        // error of its own, the general message set above stands.
        if (out.openedOk() && cacheFormat->writeImageToStream (image, out))
            written = out.commit();
        else if (out.getStatus().failed())
            written = out.getStatus();
    }

    if (written.failed())
    {
        juce::Logger::writeToLog (written.getErrorMessage());
        UserNotice::show ("The picture could not be saved");
        return;
    }

    client->uploadProfileImage (cacheFile);
}

void UserImageBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto replies = client->copyResponses();

    for (int i = replies.size(); --i >= 0;)
    {
        const auto reply = replies[i];

        if (isUserInfoReply (reply))
        {
            showPictureAt (reply.tree["profile_image"].toString());
            client->removeResponse (reply);
            continue;
        }

        if (reply.url.toString (false).startsWith ("file"))
        {
            const juce::File file (reply.text);

            // The reply's text must be the full path of a picture file; other "file" replies are
            // left with the client.
            if (juce::File::isAbsolutePath (reply.text) && isPictureFile (file))
            {
                auto loaded = juce::ImageFileFormat::loadFrom (file);

                if (loaded.isValid())
                    image = loaded;

                // Removed even when the picture did not load, so a broken file is not decoded
                // again at each change.
                client->removeResponse (reply);
            }
        }
    }

    repaint();
}

void UserImageBox::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.7f));

    if (userId != -1 && image.isValid())
    {
        g.drawImageWithin (image, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::centred);
    }
    else
    {
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.setFont (13.0f);
        g.drawText ("add image", getLocalBounds(), juce::Justification::centred, false);
    }

    if (getWidth() < 8 || getHeight() < 8)
        return;

    auto top = findColour (StyleSheet::surfaceColourId);
    top = top.withBrightness (top.getBrightness() * 0.5f);
    auto bottom = findColour (StyleSheet::panelColourId).withRotatedHue (0.1f);

    const bool down = isMouseButtonDown();
    const bool over = isMouseOver();

    // A pressed button is tested first, as the mouse is usually over the box then too. A top
    // brightness of 0.4 becomes 0.56 when pressed and 0.48 when hovered; jmin caps the result at
    // 1.
    if (down || over)
    {
        top = top.withBrightness (juce::jmin (1.0f, top.getBrightness() * (down ? 1.4f : 1.2f)));
        bottom = bottom.withBrightness (juce::jmin (1.0f, bottom.getBrightness() * (down ? 1.5f : 1.25f)));
    }

    g.setGradientFill (juce::ColourGradient::vertical (top, 0.0f, bottom, (float) getHeight()));
    g.drawRect (getLocalBounds(), 2);
}
