#pragma once

#include "editor/AudioNodeUI.h"
#include "editor/FFT_BinsGraph.h"
#include "editor/FFT_Frame_Row.h"
#include "editor/FingerprintBox.h"
#include "editor/SamplerControls.h"
#include "editor/SmokeGraph.h"
#include "editor/StepSeqViewer.h"
#include "effects/EffectPanel.h"
#include "engine/GrooveLatheProc.h"
#include "framework/MidiParam.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/CachedArtwork.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/MidiLevelIndicator.h"
#include "ui/QM_Slider.h"
#include "ui/QM_TabButton.h"

#include <functional>
#include <memory>

class SettingsWindow;

/**
    The product's own page, switching between three modes with its tabs:

    - LEARN: the spectrum graph of the current bar, the fingerprint boxes and, under them, the
      smoke graph (or the detail of one frame with "Info");
    - BUILD: the pattern grid with record, snap and MIDI export, and the selected slot's sampler;
    - MIX: a strip per sample player, the crossfade, the two equalisers' band gains (each pair of
      four with a button that opens its equaliser's page) and the two effect slots with the path
      each one processes.

    The fingerprint boxes, "refresh all" and the THRU and BEATS meters show in every mode. The
    page reads the engine on the message thread and changes it only through parameters and the
    engine's own operations; opening or closing it changes no parameter.

    The page's own drawing (panel, titles, mode lines) is kept as an image and drawn again only
    when what it shows changes, so the views that repaint over it cost one copy of its pixels.
*/

class LatheWorks_Editor : public ColorShiftingComponent,
                          public juce::Button::Listener,
                          public juce::Value::Listener,
                          public juce::ComboBox::Listener,
                          public juce::ChangeListener
{
public:
    explicit LatheWorks_Editor (GrooveLatheProc* processor);
    ~LatheWorks_Editor() override;

    /** The "Rec" toggle: a pulsing record dot and "REC". */
    class RecordButton : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;
        void paint (juce::Graphics&) override;
    };

    /** Brings visibility, toggles and the "Matching" value in line with the mode and the engine,
        then lays out (and repaints when on screen). */
    void refreshViews();

    /** Writes the pattern as a one-track MIDI file in a fresh temporary file and offers it for
        dragging out; a file that cannot be written is reported and not offered. */
    bool exportPatternAsMidi();

    /** What the last export reported: empty after a success. */
    const juce::String& getExportProblem() const noexcept   { return exportProblem; }

    /** Starts the external drag of the exported file; returns whether one started. Replaceable
        where no window system takes drags. */
    std::function<bool (const juce::StringArray&)> startExternalDrag;

    /** Where exports are written (the system's temporary folder unless set). */
    juce::File exportFolder;

    /** How often the page's own drawing was rendered (it is kept between repaints). */
    int getNumBackgroundRenders() const noexcept            { return background.getNumRenders(); }

    /** Frame index of the spectrum graph under a press at x (the frame under the cursor). */
    static int frameIndexAt (float x, float width, int numFrames);

    /** The "size" and "overlap" choices for a bar length, FFT size and hop (0 when unknown). */
    static int sizeIdFor (int samplesPerBar, int fftSize);
    static int overlapIdFor (int samplesPerBar, float hop);

    /** Opens the page of equaliser 0 ("Thru") or 1 ("Beats") in a window over the screen; a window
        already open on it is brought forward instead. It closes when the equaliser goes. */
    SettingsWindow* openEqualiserPage (int equaliser);

    /** The window title of an equaliser's page. */
    static juce::String equaliserTitle (int equaliser);

    /** Opens the product's whole effect chain (a row per slot, the two panels' slots first) in a
        window over the screen, titled chainTitle; one already open is brought forward. */
    SettingsWindow* openEffectsChain();

    static constexpr const char* chainTitle = "Effects Chain";

    enum class Mode { learn, build, mix };
    Mode getMode() const;
    void setMode (Mode);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button*) override             { resized(); }
    void valueChanged (juce::Value&) override               {}
    void comboBoxChanged (juce::ComboBox*) override         {}

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;

    GrooveLatheProc* processor;
    std::shared_ptr<MySharedData> sharedState;
    juce::OwnedArray<FingerprintBox> fingerprintBoxes;
    juce::OwnedArray<QM_Slider> parameterSliders;
    FFT_BinsGraph binsGraph;
    SmokeGraph smokeGraph;
    FFT_Frame_Row frameRow;
    StepSeqViewer stepGrid;
    std::unique_ptr<juce::TemporaryFile> midiExportFile;
    EffectPanel effectPanel1, effectPanel2;
    RecordButton recordButton { "Rec" };
    AudioLevelIndicator thruMeter, beatsMeter;
    QM_TabButton learnTab { "LEARN" }, buildTab { "BUILD" }, mixTab { "MIX" };
    QM_TabButton spectrumTab { "Spectrum" }, thresholdsTab { "Thresholds" }, infoTab { "Info" };
    juce::DrawableButton refreshAllButton { "refresh all", juce::DrawableButton::ImageFitted },
                         snapButton { "snap to grid", juce::DrawableButton::ImageFitted },
                         getMidiButton { "get midi", juce::DrawableButton::ImageFitted };
    juce::TextButton fx1ThruButton { "Thru" }, fx1BeatsButton { "Beats" }, fx2ThruButton { "Thru" }, fx2BeatsButton { "Beats" };
    juce::TextButton thruEqButton { "Thru EQ" }, beatsEqButton { "Beats EQ" };
    juce::TextButton chainButton { "Effects Chain" };
    juce::ComboBox sizeBox, overlapBox, windowBox;
    MidiParam matchingParam { "Matching", { 0.0f, 1.0f } },
              varianceParam { "Variance", { 0.0f, 1.0f } },
              thresholdParam { "Threshold", { 0.0f, 1.0f } };
    QM_Slider matchingSlider, varianceSlider, thresholdSlider;
    juce::OwnedArray<AudioNodeUI> sampleStrips;
    SamplerControls samplerControls;
    QM_Slider crossfadeSlider;
    MidiLevelIndicator midiMeter;

private:
    void selectTab (QM_TabButton& tab);
    void selectSubTab (QM_TabButton& tab);
    void recolourSlots();
    void updateAnalysisChoices();
    void showFrameFromGraph (float x);
    void showSlotFingerprint (int slot);
    int numSlots() const;
    int numFrames() const;
    bool isTransportPlaying() const;
    juce::Colour sectionColour() const;
    juce::Rectangle<float> titleBand() const;
    void layOutLearn (int w, int h);
    void layOutBuild (int w, int h);
    void layOutMix (int w, int h);
    juce::uint64 getBackgroundKey();
    void paintBackground (juce::Graphics&);

    juce::String exportProblem;
    CachedArtwork background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LatheWorks_Editor)
};
