/*
 * Turns an address into a picture and holds it twice: as loaded, and scaled to the box, which is
 * the copy paint tiles. A file already on disk is loaded at once; for a web address without one a
 * download starts, and the change callback later picks the picture out of the client's responses.
 * Code that replaces the loaded picture has to call resized afterwards, because paint looks at the
 * scaled copy alone.
 */
#include "ui/ImageBox.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"
#include "framework/MySharedData.h"

namespace
{
    bool isPictureFile (const juce::File& file)
    {
        return file.hasFileExtension (".jpg;.jpeg;.png");
    }
}

ImageBox::ImageBox()
    : shared (MySharedData::getInstance()),
      client (std::make_unique<API_Adaptor>()),
      image (createImageWithoutBackup (juce::Image::ARGB, 400, 80, true, juce::NativeImageType()))
{
    setInterceptsMouseClicks (false, false);
    client->addChangeListener (this);
}

ImageBox::~ImageBox()
{
    // The listener goes first, while the client still exists, so no change message can reach a box
    // that is being destroyed.
    client->removeChangeListener (this);
    client.reset();
}

void ImageBox::setImageURL (const juce::String& address)
{
    // Setting the same address again returns here, so it neither rereads the file nor restarts a
    // download.
    if (address == imageAddress)
        return;

    imageAddress = address;

    if (address.isEmpty())
    {
        image = {};
    }
    else if (juce::URL::isProbablyAWebsiteURL (address))
    {
        const auto local = client->getLocalFileForUrl (address, false);

        if (local.existsAsFile())
        {
            image = juce::ImageFileFormat::loadFrom (local);
        }
        else
        {
            // The old picture is dropped so that paint can show the dots until
            // changeListenerCallback brings the new one.
            client->downloadFileFromUrl (address);
            image = {};
        }
    }
    else if (juce::File::isAbsolutePath (address))
    {
        image = juce::ImageFileFormat::loadFrom (juce::File (address));
    }

    resized();
    repaint();
}

void ImageBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (client->getNumResponses() > 9)
        client->purgeOldResponses();

    for (const auto& reply : client->copyResponses())
    {
        if (! reply.url.toString (false).startsWith ("file"))
            continue;

        const juce::File file (reply.text);

        // If several replies pass this test, the last one wins, as each overwrites the picture
        // before.
        if (juce::File::isAbsolutePath (reply.text) && isPictureFile (file))
        {
            image = juce::ImageFileFormat::loadFrom (file);
            client->removeResponse (reply);
        }
    }

    resized();
    repaint();
}

void ImageBox::resized()
{
    const int w = getWidth(), h = getHeight();

    if (! image.isValid() || w <= 0 || h <= 0)
    {
        scaledImage = {};
        return;
    }

    // The shorter sides are matched whichever way they lie: a 320 x 160 picture in a 200 x 80 box
    // gets s = 80 / 160 = 0.5 and becomes 160 x 80, repeated across the width. The lower limits of
    // 1 prevent a division by zero and an empty target size.
    const float s = (float) juce::jmin (w, h) / (float) juce::jmax (1, juce::jmin (image.getWidth(), image.getHeight()));
    const int sw = juce::jmax (1, (int) ((float) image.getWidth() * s));
    const int sh = juce::jmax (1, (int) ((float) image.getHeight() * s));
    scaledImage = image.rescaled (sw, sh, juce::Graphics::highResamplingQuality);
}

juce::String ImageBox::loadingDots (int millisecondOfSecond)
{
    // 0 to 333 ms give k = 0, 334 to 667 give 1 and the rest 2, so two, three or four dots show.
    const int k = juce::jlimit (0, 2, millisecondOfSecond / 334);
    return ".." + juce::String::repeatedString (".", k);
}

void ImageBox::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const int w = getWidth(), h = getHeight();
    g.fillAll (findColour (StyleSheet::panelColourId));

    if (scaledImage.isValid())
    {
        g.setTiledImageFill (scaledImage, 0, 0, 1.0f);
        g.fillRect (getLocalBounds());
    }
    else if (client->isConnectionRunning())
    {
        const int ms = juce::Time::getCurrentTime().getMilliseconds();
        const int k = juce::jlimit (0, 2, ms / 334);
        const auto text = findColour (StyleSheet::mainTextColourId);
        // The dots brighten with their number: the factor is 0.7, then about 0.77, then about
        // 0.83.
        g.setColour (text.withBrightness (text.getBrightness() * (0.7f + 0.2f * (float) k / 3.0f)));
        g.setFont (20.0f);
        g.drawFittedText (loadingDots (ms), juce::Rectangle<int> (0, 0, w, 2 * h / 3), juce::Justification::centred, 1);
    }

    drawLightShading (g, *this);
}
