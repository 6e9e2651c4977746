#include "effects/TabbedChainEditor.h"
#include "ui/PanelDrawing.h"

#include <memory>

TabbedChainEditor::TabbedChainEditor (EffectsHost* host)
    : ControlsContainer (host)
{
    closeButton.setVisible (false);   // the window's own close button closes it

    const int n = tabButtons.size();

    for (int i = 0; i < n; ++i)
    {
        auto* b = tabButtons.getUnchecked (i);

        // A row of segments, pressed like tabs: the page changes as the button goes down.
        b->setConnectedEdges ((i > 0 ? juce::Button::ConnectedOnLeft : 0) | (i < n - 1 ? juce::Button::ConnectedOnRight : 0));
        b->setTriggeredOnMouseDown (true);
        b->setTooltip ("Show the " + b->getButtonText() + " page");
    }

    setSize (editorWidth, editorHeight);
}

TabbedChainEditor::~TabbedChainEditor() = default;

void TabbedChainEditor::showTab (int tab)
{
    auto* host = getHost();

    if (host == nullptr || tab == shownTab || ! juce::isPositiveAndBelow (tab, tabButtons.size()))
        return;

    std::unique_ptr<juce::Component> page (host->createTabComponent (tab));

    if (page == nullptr)
        return;

    naturalPageSize = page->getLocalBounds();

    if (onPageShown)
        onPageShown (*page);

    shownTab = tab;
    showControl (page.release());

    for (int i = 0; i < tabButtons.size(); ++i)
        tabButtons.getUnchecked (i)->setToggleState (i == tab, juce::dontSendNotification);

    resized();
}

void TabbedChainEditor::buttonClicked (juce::Button* b)
{
    showTab (tabButtons.indexOf (dynamic_cast<juce::TextButton*> (b)));
}

bool TabbedChainEditor::keyPressed (const juce::KeyPress&, juce::Component*)
{
    return false;
}

juce::Rectangle<int> TabbedChainEditor::getPageArea() const
{
    const int top = margin + tabHeight + margin;
    return { margin, top, juce::jmax (0, getWidth() - 2 * margin), juce::jmax (0, getHeight() - top - margin) };
}

juce::Rectangle<int> TabbedChainEditor::placePage (juce::Rectangle<int> natural) const
{
    const auto area = getPageArea();

    // A page without a size of its own takes the whole area.
    const int w = natural.getWidth() > 0 ? juce::jmin (area.getWidth(), juce::roundToInt ((float) natural.getWidth() * maxGrowth))
                                         : area.getWidth();
    const int h = natural.getHeight() > 0 ? juce::jmin (area.getHeight(), juce::roundToInt ((float) natural.getHeight() * maxGrowth))
                                          : area.getHeight();

    return area.withSizeKeepingCentre (w, h);
}

void TabbedChainEditor::resized()
{
    if (getWidth() != editorWidth || getHeight() != editorHeight)
    {
        setSize (editorWidth, editorHeight);   // the container asks for its page's width; the window stays put
        return;
    }

    DynamicControl::resized();
    resizeCorner.setVisible (false);
    closeButton.setVisible (false);

    const int n = tabButtons.size();
    const float step = n > 0 ? (float) (getWidth() - 2 * margin) / (float) n : 0.0f;

    for (int i = 0; i < n; ++i)
    {
        auto* b = tabButtons.getUnchecked (i);
        const int x = margin + juce::roundToInt ((float) i * step);
        b->setBounds (x, margin, margin + juce::roundToInt ((float) (i + 1) * step) - x, tabHeight);
        b->setVisible (true);
    }

    if (auto* page = getShownPage())
    {
        const auto place = placePage (naturalPageSize);
        page->setBounds (place);

        // Some pages keep a width of their own (a mixing strip is one strip wide) but lay out
        // their inside for the width they were given: kept in the middle, and laid out again for
        // the width they kept.
        if (page->getWidth() != place.getWidth())
        {
            page->setBounds (place.withSizeKeepingCentre (page->getWidth(), place.getHeight()));
            page->resized();
        }
    }
}

void TabbedChainEditor::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    drawFloatingTile (g, *this);
}
