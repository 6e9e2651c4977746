// The XY pad: two parameters moved by one drag, the coordinate maps, the two off-screen images
// and when the picture is rendered or frozen.

#include "ControlTestKit.h"
#include "ParamTestProcessor.h"
#include "SharedDataHolder.h"

#include "ui/XY_Graph.h"

using namespace controltest;

namespace
{
    // Stands in for the real drawing: it counts how often the pad asks for a picture and gives a
    // plain one to compare, so the tests can check when rendering happens without depending on
    // what the graph looks like.
    struct CountingPad : public XY_Graph
    {
        using XY_Graph::XY_Graph;

        void drawGraph() override
        {
            ++renders;
            // Only the back image is filled, so a single render leaves the other image untouched
            // until the pad swaps or copies.
            getBackImage().clear (getBackImage().getBounds(), juce::Colours::red);
        }

        int renders = 0;
    };

    // Finds the parameter by address, not by name or value. A parameter the processor doesn't hold
    // gives -1, the same index the tests below pass for "no parameter".
    int indexOf (InternalPlugin& p, MidiParam* param)
    {
        for (int i = 0; i < p.getNumParams(); ++i)
            if (p.getParam (i) == param)
                return i;

        return -1;
    }
}

TEST (XYPad, BindsTheProcessorsParametersByIndex)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    ParamTestProcessor p;
    const int cutoff = indexOf (p, p.cutoff), drive = indexOf (p, p.drive);

    CountingPad bound (&p, cutoff, drive);
    EXPECT_EQ (bound.xParam.get(), p.cutoff);
    EXPECT_EQ (bound.yParam.get(), p.drive);

    // A negative x index leaves both axes unbound, even though the y index given here is the one
    // that bound above.
    CountingPad unbound (&p, -1, drive);
    EXPECT_EQ (unbound.xParam.get(), nullptr);
    EXPECT_EQ (unbound.yParam.get(), nullptr);

    // An index past the last parameter costs only its own axis: x stays bound.
    CountingPad beyond (&p, cutoff, 10000);
    EXPECT_EQ (beyond.xParam.get(), p.cutoff);
    EXPECT_EQ (beyond.yParam.get(), nullptr);

    EXPECT_FALSE (bound.infoButton.isVisible());
    EXPECT_TRUE (bound.infoButton.getToggleState());
}

TEST (XYPad, CoordinatesGrowUpwards)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    CountingPad pad (nullptr, -1, -1);
    // Unequal sides, so a map that used the width for the height would give a different number.
    pad.setSize (200, 100);

    EXPECT_FLOAT_EQ (pad.xToValue (50.0f), 0.25f);
    EXPECT_FLOAT_EQ (pad.xToValue (-10.0f), 0.0f);
    // y is measured from the top, so 25 of 100 gives 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ (pad.yToValue (25.0f), 0.75f);
    // Below the bottom edge the sum would be 1 - 3 = -2, which is held at 0.
    EXPECT_FLOAT_EQ (pad.yToValue (300.0f), 0.0f);
    EXPECT_FLOAT_EQ (pad.valueToX (0.5f), 100.0f);
    EXPECT_FLOAT_EQ (pad.valueToY (0.25f), 75.0f);   // three quarters of the way down
    EXPECT_FLOAT_EQ (pad.valueToY (2.0f), 0.0f);
}

TEST (XYPad, APressSetsBothInAGestureAndADragMovesThem)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    ParamTestProcessor p;
    CountingPad pad (&p, indexOf (p, p.cutoff), indexOf (p, p.drive));
    pad.setSize (200, 100);
    HostRecorder host (p);

    // x gives 50 / 200 = 0.25 and y gives 1 - 20 / 100 = 0.8. The press alone sets the values,
    // before any drag.
    pad.mouseDown (mouseAt (pad, { 50.0f, 20.0f }));
    EXPECT_FLOAT_EQ (p.cutoff->getNormalisedValue(), 0.25f);
    EXPECT_FLOAT_EQ (p.drive->getNormalisedValue(), 0.8f);
    EXPECT_TRUE (p.cutoff->isInGesture());
    EXPECT_TRUE (p.drive->isInGesture());

    pad.mouseDrag (mouseAt (pad, { 150.0f, 90.0f }, left(), { 50.0f, 20.0f }, true));
    EXPECT_FLOAT_EQ (p.cutoff->getNormalisedValue(), 0.75f);
    EXPECT_FLOAT_EQ (p.drive->getNormalisedValue(), 0.1f);

    pad.mouseUp (mouseAt (pad, { 150.0f, 90.0f }, {}, { 50.0f, 20.0f }, true));
    EXPECT_FALSE (p.cutoff->isInGesture());
    EXPECT_FALSE (p.drive->isInGesture());
    EXPECT_TRUE (host.events.contains ("begin " + juce::String (p.cutoff->getParameterIndex())));
    EXPECT_TRUE (host.events.contains ("end " + juce::String (p.drive->getParameterIndex())));

    // A pad without parameters ignores presses.
    CountingPad loose (nullptr, -1, -1);
    loose.setSize (100, 100);
    clickAndDrag (loose, { 10.0f, 10.0f }, { 90.0f, 90.0f });
    // With no processor to be switched off, the pad counts as editable.
    EXPECT_TRUE (loose.isEditable());
}

TEST (XYPad, ThePictureFreezesWhileTheProcessorIsOff)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    ParamTestProcessor p;
    // Unbound, but still given the processor, whose switch decides below whether the pad is
    // editable.
    CountingPad pad (&p, -1, -1);
    pad.setSize (120, 80);
    juce::Image frame (juce::Image::ARGB, 120, 80, true);

    // Editable (no parameters): every frame renders into the image not shown, then they swap.
    {
        juce::Graphics g (frame);
        pad.canvas->paintFrame (g);
    }

    EXPECT_EQ (pad.renders, 1);
    EXPECT_TRUE (pad.drawnOnce);
    EXPECT_TRUE (pad.drawIndex);

    // Switched off: no new picture, both images show the first one.
    p.intPlugEnabled->setValueInUnits (0.0f);
    EXPECT_FALSE (pad.isEditable());

    {
        juce::Graphics g (frame);
        pad.canvas->paintFrame (g);
        pad.canvas->paintFrame (g);
    }

    // The count is what shows that neither frame rendered: two swaps would also bring drawIndex
    // back to true.
    EXPECT_EQ (pad.renders, 1);
    EXPECT_TRUE (pad.drawIndex);
    // The one render filled one image only, so equal pixels mean the picture was copied to the
    // other.
    EXPECT_EQ (pixelsDiffering (pad.images[0], pad.images[1]), 0);

    // A drag still moves the parameters.
    pad.xParam = p.cutoff;
    pad.yParam = p.drive;
    // The start corner would give 0 and 1, so the halves checked next can only come from the end
    // of the drag, the middle of the 120 by 80 pad.
    clickAndDrag (pad, { 0.0f, 0.0f }, { 60.0f, 40.0f });
    EXPECT_FLOAT_EQ (p.cutoff->getNormalisedValue(), 0.5f);
    EXPECT_FLOAT_EQ (p.drive->getNormalisedValue(), 0.5f);
}

TEST (XYPad, ImagesFollowTheSizeUpToAFixedMaximum)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    CountingPad pad (nullptr, -1, -1);
    // The images exist before the pad has been given a size.
    EXPECT_EQ (pad.images[0].getWidth(), 500);

    pad.setSize (300, 200);
    EXPECT_EQ (pad.images[0].getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
    EXPECT_EQ (pad.canvas->getBounds(), pad.getLocalBounds());

    pad.setSize (30, 200);   // too narrow: the images stay, the canvas stretches them
    EXPECT_EQ (pad.images[1].getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
    EXPECT_EQ (pad.canvas->getWidth(), 30);

    pad.setSize (2000, 1000);
    // Each side is capped on its own. Keeping the pad's 2:1 proportions would have given 1280 by
    // 640.
    EXPECT_EQ (pad.images[0].getBounds(), juce::Rectangle<int> (0, 0, 1280, 720));
    EXPECT_EQ (pad.images[1].getBounds(), juce::Rectangle<int> (0, 0, 1280, 720));
}
