// The picture box: local files and downloads, scaling to the shorter side, and the loading dots.

#include "ControlTestKit.h"
#include "LocalHttpServer.h"
#include "SharedDataHolder.h"

#include "framework/DataRoot.h"
#include "ui/ImageBox.h"

using namespace controltest;
using testhelpers::LocalHttpServer;

namespace
{
    juce::MemoryBlock pngOf (int w, int h, juce::Colour c)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        image.clear (image.getBounds(), c);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    juce::File writePng (const juce::String& name, int w, int h)
    {
        auto file = testhelpers::testHome().getChildFile (name);
        const auto data = pngOf (w, h, juce::Colours::orange);
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }
}

TEST (ImageBox, ALocalPictureIsLoadedOnceAndScaledToTheShorterSide)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    ImageBox box;
    box.setSize (300, 100);
    EXPECT_EQ (box.getImage().getWidth(), 400);   // blank, transparent at first

    const auto file = writePng ("square.png", 40, 40);
    box.setImageURL (file.getFullPathName());
    ASSERT_TRUE (box.getImage().isValid());
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 100, 100));

    // Tiled along the longer side: the right third shows the picture too.
    const auto painted = snapshot (box);
    EXPECT_GT (painted.getPixelAt (250, 50).getRed(), painted.getPixelAt (250, 50).getBlue());

    // The same address again loads nothing.
    file.deleteFile();
    box.setImageURL (file.getFullPathName());
    EXPECT_TRUE (box.getImage().isValid());

    // A relative path only changes the stored address; an empty one empties the box.
    box.setImageURL ("pictures/cat.png");
    EXPECT_EQ (box.getImageAddress(), "pictures/cat.png");
    EXPECT_TRUE (box.getImage().isValid());

    box.setImageURL ({});
    EXPECT_FALSE (box.getImage().isValid());
    EXPECT_FALSE (box.getScaledImage().isValid());
    bool self = true, children = true;
    box.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

TEST (ImageBox, APictureFromTheWebArrivesThroughItsDownload)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    LocalHttpServer server ([] (const LocalHttpServer::Request& r)
    {
        LocalHttpServer::Reply reply;

        if (r.path.endsWith (".txt"))
        {
            reply.body.append ("hello", 5);
            reply.contentType = "text/plain";
        }
        else
        {
            reply.body = pngOf (30, 60, juce::Colours::green);
            reply.contentType = "image/png";
        }

        return reply;
    });
    ASSERT_TRUE (server.isListening());

    ImageBox box;
    box.setSize (120, 120);

    // Capital extensions count; the picture arrives, is shown and its reply taken.
    box.setImageURL (server.getBaseAddress() + "news/pic.PNG");
    EXPECT_FALSE (box.getImage().isValid());
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return box.getImage().isValid(); }, 10000));
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 120, 240));
    EXPECT_EQ (box.getClient().getNumResponses(), 0);

    // Already on disk: another box shows it without fetching it again.
    const auto requests = server.getRequests().size();
    ImageBox again;
    again.setImageURL (server.getBaseAddress() + "news/pic.PNG");
    EXPECT_TRUE (again.getImage().isValid());
    EXPECT_EQ (server.getRequests().size(), requests);

    // A download of anything else stays in the client and changes nothing shown.
    box.getClient().downloadFileFromUrl (server.getBaseAddress() + "news/readme.txt");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return box.getClient().getNumResponses() == 1; }, 10000));
    testhelpers::pumpMessages (50);
    EXPECT_EQ (box.getClient().getNumResponses(), 1);
    EXPECT_EQ (box.getImage().getWidth(), 30);
}

TEST (ImageBox, LoadingDotsGrowFromTwoToFour)
{
    EXPECT_EQ (ImageBox::loadingDots (0), "..");
    EXPECT_EQ (ImageBox::loadingDots (333), "..");
    EXPECT_EQ (ImageBox::loadingDots (334), "...");
    EXPECT_EQ (ImageBox::loadingDots (999), "....");
}
