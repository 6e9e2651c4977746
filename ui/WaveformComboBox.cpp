/*
 * Shows a generator's waveforms as icons and draws the selected one large in the chooser. A timer
 * compares the generator's parameters with cached copies; a difference redraws the previews,
 * directly when the generator is at rest and through a worker thread otherwise. Either way the
 * paths land in previewPaths and rebuildItems turns them into entries. Finished table renders
 * reach the same path through the manager's change message.
 */
#include "ui/WaveformComboBox.h"
#include "ui/PanelDrawing.h"
#include "ui/StyleSheet.h"

#include <cmath>

WaveformComboBox::WaveformComboBox (const juce::String& name)
    : QM_IconComboBox (name),
      manager (WavetableManager::getInstance())
{
    manager->addChangeListener (this);
    startTimer (timerMs);
}

WaveformComboBox::~WaveformComboBox()
{
    // Every source of callbacks is detached while the members they use still exist.
    stopTimer();
    cancelPendingUpdate();
    manager->removeChangeListener (this);
    masterReference.clear();
}

void WaveformComboBox::queueAllAlgorithms()
{
    // addJob skips names already rendered or queued, so calling this repeatedly adds no
    // duplicates.
    for (int k = 0; k < WavetableManager::numAlgorithms; ++k)
        manager->addJob ({ WavetableManager::getTableName (k), k });
}

void WaveformComboBox::setWaveGenerator (WaveGenerator::Ptr newGenerator)
{
    if (newGenerator == generator)
        return;

    generator = newGenerator;
    queueAllAlgorithms();
    // For the next five ticks, about 165 ms at 33 ms each, timerCallback redraws without comparing
    // parameters.
    settleTicks = 5;
    renderPreviews (0);
}

//==============================================================================
std::array<juce::Path, 5> WaveformComboBox::renderPreviewPaths (WaveGenerator* g, int width, int height)
{
    std::array<juce::Path, 5> paths;

    if (width <= 0 || height <= 0 || g == nullptr)
        return paths;

    const int n = previewSampleCount (width);
    const float W = (float) width, H = (float) height;
    juce::AudioBuffer<float> buffer;

    for (int k = 0; k < 5; ++k)
    {
        g->renderAlgorithm (buffer, n, k);
        const float* data = buffer.getReadPointer (0);
        auto& path = paths[(size_t) k];

        path.startNewSubPath (0.0f, 0.0f);

        for (int i = 1; i < n; ++i)
        {
            float v = data[i];
            // One NaN or infinite sample would spoil the path's bounds, which paint scales by, so
            // it becomes zero.
            v = std::isfinite (v) ? juce::jlimit (-100.0f, 100.0f, v) : 0.0f;
            // Up is negative y: at height 100 a sample of 1 lands at -45. With n steps across W
            // the last sample falls one step short of the right edge, and the closing line covers
            // the rest.
            path.lineTo ((float) i / (float) n * W, -v * 0.45f * H);
        }

        path.lineTo (W, 0.0f);
        keepFlatPreviewFlat (path);
    }

    return paths;
}

void WaveformComboBox::keepFlatPreviewFlat (juce::Path& path)
{
    const auto bounds = path.getBounds();

    // A path 200 wide and 0.05 high gets an upright from -10 to 10. Its bounds are then 20 high,
    // so stretching them to the chooser leaves the ripple tiny. An exactly flat path has zero
    // height and is left alone.
    if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f && bounds.getHeight() < 0.1f)
    {
        path.startNewSubPath (0.0f, -0.05f * bounds.getWidth());
        path.lineTo (0.0f, 0.05f * bounds.getWidth());
    }
}

void WaveformComboBox::renderPreviews (int width)
{
    if (getWidth() == 0 || getHeight() == 0)
        return;

    previewPaths = renderPreviewPaths (generator.get(), width > 0 ? width : getWidth(), getHeight());
    rebuildItems();
}

void WaveformComboBox::rebuildItems()
{
    if (getWidth() == 0 || getHeight() == 0)
        return;

    // Frees the slot claimed in timerCallback, so the next parameter change can start a worker.
    previewBusy = false;

    // Read before the entries are cleared, then put back once all six exist again.
    const int selection = getSelectedIndex();
    clearItems();

    for (int k = 0; k < 5; ++k)
    {
        juce::DrawablePath entry;
        entry.setPath (previewPaths[(size_t) k]);
        entry.setStrokeFill (juce::Colours::lightgrey.withAlpha (0.75f));
        entry.setFill (juce::Colours::lightgrey.withAlpha (0.0f));
        entry.setStrokeThickness (2.0f);
        addIconItem (entry, k + 1, {});
    }

    juce::DrawablePath noise;

    // Under another look and feel the noise entry has an empty path but is still added, so index 5
    // exists.
    if (auto* style = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        noise.setPath (style->noiseIcon.getPath());

    noise.setStrokeFill (juce::Colours::lightgrey);
    noise.setFill (juce::Colours::transparentBlack);
    noise.setStrokeThickness (1.5f);
    addIconItem (noise, 6, {});

    setSelectedIndex (selection, false);
    repaint();
}

juce::Path WaveformComboBox::getEntryPath (int index) const
{
    if (juce::isPositiveAndBelow (index, 5))
        return previewPaths[(size_t) index];

    if (index == 5)
        if (auto* style = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
            return style->noiseIcon.getPath();

    return {};
}

//==============================================================================
void WaveformComboBox::timerCallback()
{
    if (generator == nullptr)
        return;

    if (settleTicks > 0)
    {
        --settleTicks;

        // While a worker is busy with a sounding generator, the tick only counts down.
        if (generator->isAtRest() || ! previewBusy.load())
            renderPreviews (0);

        return;
    }

    const float depth = generator->getOvertoneDepth();
    const float skew = generator->getSkew();
    const float offset = generator->getToneOffset();

    if (depth == cachedOvertoneDepth && skew == cachedSkew && offset == cachedToneOffset)
        return;

    cachedOvertoneDepth = depth;
    cachedSkew = skew;

    if (offset != cachedToneOffset)
    {
        cachedToneOffset = offset;
        generator->setToneOffset (offset);   // the pitch ratio follows the offset
        generator->refresh();
    }

    if (generator->isAtRest())
    {
        renderPreviews (0);
        return;
    }

    // The exchange tests and claims the slot in one step; startPreviewWorker gives it back if
    // there is no area to draw.
    if (! previewBusy.exchange (true))
        startPreviewWorker();
}

void WaveformComboBox::startPreviewWorker()
{
    const int w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
    {
        previewBusy = false;
        return;
    }

    // The chooser may be deleted while the worker runs. The result is delivered on the message
    // thread, where this pointer reads null in that case and the paths are dropped.
    juce::Component::SafePointer<WaveformComboBox> safeThis (this);
    // This counted reference keeps the generator alive until the worker is done, even if another
    // one is chosen meanwhile.
    WaveGenerator::Ptr g (generator);

    juce::Thread::launch ([safeThis, g, w, h]
    {
        auto paths = renderPreviewPaths (g.get(), w, h);

        juce::MessageManager::callAsync ([safeThis, paths]
        {
            if (auto* chooser = safeThis.getComponent())
            {
                chooser->previewPaths = paths;
                chooser->rebuildItems();
            }
        });
    });
}

void WaveformComboBox::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == manager.get())
        renderPreviews (0);
}

void WaveformComboBox::resized()
{
    if (getHeight() > getWidth() / 2)
    {
        // Height is held to half the width: 200 by 150 becomes 200 by 100. setSize calls resized
        // again, and that nested call does the remaining work.
        setSize (getWidth(), getWidth() / 2);
        return;
    }

    // Previews cannot be built at zero size, so the first real size builds them here.
    if (getNumItems() == 0)
    {
        renderPreviews (0);
        queueAllAlgorithms();
    }

    repaint();
}

void WaveformComboBox::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const int w = getWidth(), h = getHeight();

    if (w < 10 || h < 10)
        return;

    drawPanelGradient (g, *this);

    if (getNumItems() == 0 || w < 10 || h < 6 || ! juce::isPositiveAndBelow (getSelectedIndex(), getNumItems()))
        return;

    auto path = getEntryPath (getSelectedIndex());
    const auto bounds = path.getBounds();

    if (bounds.isEmpty())
        return;

    // Stretches the path's bounds to the full width and to 6 pixels from top and bottom: at height
    // 60 it spans y 6 to 54, whatever the waveform's own amplitude.
    path.applyTransform (juce::AffineTransform::fromTargetPoints (bounds.getTopLeft(), { 0.0f, 6.0f },
                                                                  bounds.getTopRight(), { (float) w, 6.0f },
                                                                  bounds.getBottomLeft(), { 0.0f, (float) h - 6.0f }));
    fillGraphPath (g, *this, path, (float) (h / 2));
}
