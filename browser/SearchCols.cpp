#include "browser/SearchCols.h"

#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"

juce::CriticalSection resultsLock;

SearchCols::SearchCols (InternalPlugin* p) : processor (p), shared (MySharedData::getInstance())
{
    if (shared != nullptr && shared->getLibraryManager() != nullptr)
        client = shared->getLibraryManager()->getLibraryAdaptor();
    results.addListener (this);
    addAndMakeVisible (packViewport);
    addAndMakeVisible (presetViewport);
    packViewport.setViewedComponent (&packColumn, false);
    presetViewport.setViewedComponent (&presetColumn, false);
}

SearchCols::~SearchCols() { results.removeListener (this); }

void SearchCols::refreshColumns() {}
void SearchCols::requestMoreIfNeeded() {}
void SearchCols::downloadContent (juce::ValueTree) {}
void SearchCols::clearColumns() { packColumn.clear(); presetColumn.clear(); }
void SearchCols::showTreeMenu (juce::ValueTree) {}
juce::PopupMenu SearchCols::makeTreeMenu (const juce::ValueTree&) { return {}; }
void SearchCols::buyItem (juce::ValueTree) {}
void SearchCols::resized() {}
void SearchCols::mouseDown (const juce::MouseEvent&) {}
void SearchCols::mouseDoubleClick (const juce::MouseEvent&) {}
void SearchCols::scrollBarMoved (juce::ScrollBar*, double) {}
void SearchCols::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}
void SearchCols::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) {}
void SearchCols::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) {}
void SearchCols::valueTreeRedirected (juce::ValueTree&) {}
bool SearchCols::isAtEnd (const juce::ScrollBar&) { return false; }
void SearchCols::fillPackFromLayout (juce::ValueTree) {}
void SearchCols::handOverFocus() {}

SearchCols::PackColumn::PackColumn() {}
SearchCols::PackColumn::~PackColumn() {}
void SearchCols::PackColumn::addPacks (juce::ValueTree) {}
void SearchCols::PackColumn::selectPack (juce::ValueTree p) { selectedPack = p; }
void SearchCols::PackColumn::clear() { items.clear(); selectedPack = {}; tileLimit = initialTileLimit; }
SearchCols::PackColumn::PackItem* SearchCols::PackColumn::getSelectedItem() const { return nullptr; }
void SearchCols::PackColumn::resized() {}
void SearchCols::PackColumn::timerCallback() { stopTimer(); }

SearchCols::PackColumn::PackItem::PackItem (juce::ValueTree p) : tree (p) {}
SearchCols::PackColumn::PackItem::~PackItem() {}
void SearchCols::PackColumn::PackItem::explorePack() {}
void SearchCols::PackColumn::PackItem::togglePackDownload() {}
void SearchCols::PackColumn::PackItem::refreshUI() {}
bool SearchCols::PackColumn::PackItem::isPackInstalled() const { return false; }
bool SearchCols::PackColumn::PackItem::isImageFileComplete (const juce::File&) { return false; }
bool SearchCols::PackColumn::PackItem::isInterestedInFileDrag (const juce::StringArray&) { return false; }
void SearchCols::PackColumn::PackItem::filesDropped (const juce::StringArray&, int, int) {}
void SearchCols::PackColumn::PackItem::paint (juce::Graphics&) {}
void SearchCols::PackColumn::PackItem::resized() {}
void SearchCols::PackColumn::PackItem::timerCallback() { stopTimer(); }
bool SearchCols::PackColumn::PackItem::isDownloading() const { return false; }
bool SearchCols::PackColumn::PackItem::isPseudoPack() const { return false; }
juce::String SearchCols::PackColumn::PackItem::getPackName() const { return {}; }
juce::String SearchCols::PackColumn::PackItem::getProcessorName() const { return {}; }
void SearchCols::PackColumn::PackItem::refreshNow() {}
void SearchCols::PackColumn::PackItem::findLocalArtwork() {}
juce::File SearchCols::PackColumn::PackItem::findLocalArtworkFolder() const { return {}; }
bool SearchCols::PackColumn::PackItem::loadArtworkFrom (const juce::File&) { return false; }

SearchCols::PresetColumn::PresetColumn() {}
SearchCols::PresetColumn::~PresetColumn() {}
void SearchCols::PresetColumn::setPresets (juce::ValueTree) {}
void SearchCols::PresetColumn::addPreset (juce::ValueTree) {}
void SearchCols::PresetColumn::clear() { items.clear(); presets = {}; }
juce::ValueTree SearchCols::PresetColumn::getItemForRow (int) const { return {}; }
void SearchCols::PresetColumn::resized() {}

SearchCols::PresetColumn::PresetItem::PresetItem (juce::ValueTree i) : tree (i) {}
SearchCols::PresetColumn::PresetItem::~PresetItem() {}
juce::URL SearchCols::PresetColumn::PresetItem::getContentUrl (const juce::ValueTree&) { return {}; }
bool SearchCols::PresetColumn::PresetItem::hasAudioExtension (const juce::File&) { return false; }
juce::String SearchCols::PresetColumn::PresetItem::getDragDescription (const juce::ValueTree&) { return {}; }
juce::StringArray SearchCols::PresetColumn::PresetItem::getTagsRightToLeft (const juce::String&) { return {}; }
bool SearchCols::PresetColumn::PresetItem::isPlayingThis() const { return false; }
void SearchCols::PresetColumn::PresetItem::mouseDown (const juce::MouseEvent&) {}
void SearchCols::PresetColumn::PresetItem::mouseDrag (const juce::MouseEvent&) {}
void SearchCols::PresetColumn::PresetItem::paint (juce::Graphics&) {}
void SearchCols::PresetColumn::PresetItem::timerCallback() { stopTimer(); }
juce::String SearchCols::PresetColumn::PresetItem::getLocalFileFor (const juce::URL&) const { return {}; }
InternalPlugin* SearchCols::PresetColumn::PresetItem::getProcessor() const { return nullptr; }
void SearchCols::rebuildColumns() {}
