// The waveform chooser: previews of the generator's waves as they sound, redrawn as it changes,
// and its entries and size.

#include "ControlTestKit.h"
#include "SharedDataHolder.h"

#include "ui/WaveformComboBox.h"

using namespace controltest;

TEST (WaveformChooser, PreviewsUseTwiceTheWidthInSamplesAndAtLeast64)
{
    EXPECT_EQ (WaveformComboBox::previewSampleCount (100), 200);
    EXPECT_EQ (WaveformComboBox::previewSampleCount (20), 64);
    EXPECT_EQ (WaveformComboBox::previewSampleCount (32), 64);

    // A path less than 0.1 high gains an upright at x 0; one 0.1 high or more nothing.
    juce::Path nearlyFlat;
    nearlyFlat.startNewSubPath (0.0f, 0.0f);
    nearlyFlat.lineTo (50.0f, 0.02f);
    nearlyFlat.lineTo (100.0f, 0.0f);
    WaveformComboBox::keepFlatPreviewFlat (nearlyFlat);
    EXPECT_EQ (nearlyFlat.getBounds(), juce::Rectangle<float> (0.0f, -5.0f, 100.0f, 10.0f));

    juce::Path wave;
    wave.startNewSubPath (0.0f, 0.0f);
    wave.lineTo (100.0f, 0.1f);
    WaveformComboBox::keepFlatPreviewFlat (wave);
    EXPECT_FLOAT_EQ (wave.getBounds().getHeight(), 0.1f);
}

TEST (WaveformChooser, EntriesAreTheGeneratorsFiveWavesAndNoise)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    WaveformComboBox chooser ("wave");

    // Taller than half its width it becomes exactly half as tall.
    chooser.setSize (120, 90);
    EXPECT_EQ (chooser.getHeight(), 60);
    ASSERT_EQ (chooser.getNumItems(), 6);

    // Without a generator the five previews are empty, the noise entry is not.
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE (chooser.getPreviewPaths()[(size_t) k].isEmpty()) << k;

    WaveGenerator::Ptr generator (new WaveGenerator());
    chooser.setWaveGenerator (generator);
    ASSERT_EQ (chooser.getNumItems(), 6);

    for (int k = 0; k < 5; ++k)
    {
        const auto bounds = chooser.getPreviewPaths()[(size_t) k].getBounds();
        EXPECT_FLOAT_EQ (bounds.getWidth(), 120.0f) << k;
        EXPECT_NEAR (bounds.getHeight(), 0.9f * 60.0f, 3.0f) << k;
        EXPECT_EQ (chooser.getItemId (k), k + 1);
    }

    EXPECT_EQ (chooser.getItemId (5), 6);

    // Every entry, the noise one included, paints without trouble.
    for (int k = 0; k < 6; ++k)
    {
        chooser.setSelectedIndex (k, false);
        EXPECT_GT (pixelsDiffering (snapshot (chooser), juce::Image (juce::Image::ARGB, 120, 60, true)), 0) << k;
    }
}

TEST (WaveformChooser, ASoundingGeneratorsChangesRedrawThePreviewsOnAWorker)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    WaveformComboBox chooser ("wave");
    chooser.setSize (100, 50);
    WaveGenerator::Ptr generator (new WaveGenerator());
    chooser.setWaveGenerator (generator);

    // Let the settling ticks pass.
    for (int i = 0; i < 6; ++i)
        chooser.timerCallback();

    const auto before = chooser.getPreviewPaths()[4].toString();

    // The skew moves: the next tick starts one worker, which hands back new previews.
    generator->setSkew (0.6f);
    chooser.timerCallback();
    EXPECT_TRUE (chooser.isPreviewBusy());
    chooser.timerCallback();   // nothing changed since: no second worker
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! chooser.isPreviewBusy(); }, 5000));
    EXPECT_NE (chooser.getPreviewPaths()[4].toString(), before);
    EXPECT_FLOAT_EQ (chooser.cachedSkew, 0.6f);

    // A tone offset is applied to the generator's pitch ratio.
    generator->setVolume (0.0f);   // at rest: drawn at once
    generator->setToneOffset (12.0f);
    chooser.timerCallback();
    EXPECT_FLOAT_EQ (generator->getToneRatio(), 2.0f);
    EXPECT_FLOAT_EQ (chooser.cachedToneOffset, 12.0f);
    EXPECT_FALSE (chooser.isPreviewBusy());
}
