/*
 * Sets the product versions in the account tree beside those the service reports, draws both as a
 * table and opens product pages in the browser. A change message from the client brings a reply,
 * which becomes either the versions table or a problem text; a timer repaints and asks again while
 * there is no table. paint does more than draw: it creates the buttons of a row when it first
 * meets it, deletes installers no longer needed and makes the panel taller. openProductPage waits
 * for one page at a time, and a page that does not open has its address shown instead.
 */
#include "browser/UpdatePanel.h"
#include "framework/DataRoot.h"
#include "framework/SystemBrowser.h"
#include "ui/StyleSheet.h"

namespace
{
    const char* const productNameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

    const juce::Colour downloadColour { 0xffffa500 };
    const juce::Colour updateColour { 0xff008000 };
    const juce::Colour updateHighlight { 0xff9acd32 };
    const juce::Colour upToDateColour { 0xffd3d3d3 };
}

UpdatePanel::UpdatePanel (juce::ValueTree accountTree)
{
    removeOldInstallers (DataRoot::getUpdatesFolder(), juce::RelativeTime::days (installerMaxAgeDays),
                         juce::Time::getCurrentTime());

    // A ValueTree copy refers to the same data, so a product merged into that tree later shows at
    // the next paint.
    account = accountTree;
    client.addChangeListener (this);
    client.requestCurrentVersions();

    // The address is for reading and copying only.
    addressField.setReadOnly (true);
    addressField.setCaretVisible (true);
    addressField.setSelectAllWhenFocused (true);
    addChildComponent (addressField);

    setSize (panelWidth, panelHeight);
    startTimer (66);
}

UpdatePanel::~UpdatePanel()
{
    // The timer goes first, as its callback makes requests; the listener is removed before
    // client.stop, so that a change message from the stopping client cannot reach a panel half
    // destroyed.
    stopTimer();
    client.removeChangeListener (this);
    client.stop();
}

//==============================================================================
juce::String UpdatePanel::reduceProductName (const juce::String& product)
{
    // "My-Product 2" becomes "MyProduct2", which serves both as the child's type in the account
    // and as the last part of the page address.
    return product.retainCharacters (productNameCharacters);
}

juce::String UpdatePanel::getProductPageBase()
{
    return API_Adaptor::getBaseAddress() + "products/";
}

juce::String UpdatePanel::productPageFor (const juce::String& product)
{
    return getProductPageBase() + reduceProductName (product);
}

bool UpdatePanel::isInstalled (const juce::String& product) const
{
    const auto type = reduceProductName (product);
    // A name with no permitted characters reduces to nothing and is turned away before the lookup,
    // since a tree type must not be empty.
    return type.isNotEmpty() && account.getChildWithName (type).isValid();
}

float UpdatePanel::installedVersion (const juce::String& product) const
{
    const auto type = reduceProductName (product);

    if (type.isEmpty())
        return 0.0f;

    // A missing child or property reads as empty text and so as 0.0; isInstalled is what tells a
    // missing product from a missing version. Versions are plain decimals: "1.25" ranks below
    // "1.3".
    return account.getChildWithName (type).getProperty ("version").toString().getFloatValue();
}

juce::File UpdatePanel::installerFileFor (const juce::String& downloadAddress)
{
    auto path = juce::URL (downloadAddress).getSubPath();
    // The last part is cut off before its escapes are undone, so "a%2Fb.pkg" first becomes
    // "a/b.pkg" and then, with the slash removed, "ab.pkg".
    auto name = juce::URL::removeEscapeChars (path.fromLastOccurrenceOf ("/", false, false));

    // Whatever the address holds, the result stays a plain name inside "Updates".
    name = juce::File::createLegalFileName (name);

    // These would name the Updates folder itself or its parent, and the next step deletes a folder
    // it is given.
    if (name.isEmpty() || name == "." || name == "..")
        return {};

    auto file = DataRoot::getUpdatesFolder().getChildFile (name);

    if (file.isDirectory())
        file.deleteRecursively();

    return file;
}

int UpdatePanel::removeOldInstallers (const juce::File& folder, juce::RelativeTime maxAge, juce::Time now)
{
    if (! folder.isDirectory())
        return 0;

    int removed = 0;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.pkg;*.exe"))
    {
        // The earlier date counts, so a file created 40 days ago and changed 2 days ago is 40 days
        // old.
        const auto made = juce::jmin (file.getCreationTime(), file.getLastModificationTime());

        if (now - made > maxAge && file.deleteFile())
            ++removed;
    }

    return removed;
}

//==============================================================================
void UpdatePanel::timerCallback()
{
    // A service that did not answer is asked again after a pause, not at every tick.
    const bool pausing = serviceProblem.isNotEmpty() && juce::Time::getMillisecondCounter() - failedAt < (juce::uint32) retryMs;

    // Asks only while there is no table; the tests for a running or queued request keep the ticks,
    // 66 ms apart, from piling up requests.
    if (versions.getNumChildren() == 0 && ! client.isConnectionRunning() && client.getNumQueuedRequests() == 0 && ! pausing)
        client.requestCurrentVersions();

    repaint();
}

void UpdatePanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &client)
        return;

    client.purgeOldResponses();

    if (client.getNumResponses() == 0)
        return;

    const auto last = client.getLastResponse();
    auto reply = last.tree;

    // Blank text is taken as no answer and starts the pause in timerCallback. A refusal does the
    // same, and both leave a table loaded earlier in place. Text that gave no tree matches none of
    // the branches.
    if (last.text.trim().isEmpty())
    {
        serviceProblem = unreachableText;
        failedAt = juce::Time::getMillisecondCounter();
    }
    else if (const auto refusal = reply.getProperty ("error_message").toString(); refusal.isNotEmpty())
    {
        serviceProblem = "The update service refused: " + refusal;
        failedAt = juce::Time::getMillisecondCounter();
    }
    else if (reply.isValid())
    {
        versions = reply;

        if (versions.getNumChildren() > 0)
            serviceProblem.clear();
    }

    repaint();
}

juce::ValueTree UpdatePanel::getInstalledProducts() const
{
    juce::ValueTree rows ("installed");
    const juce::String ownName (API_Adaptor::productDisplayName);

    for (const auto& entry : account)
    {
        if (! entry.hasProperty ("version"))
            continue;

        // The account keeps a product by its reduced name; this program's own is named as shown.
        const auto type = entry.getType().toString();
        // The shown name reduces to the same type again, so installedVersion still finds the entry
        // by it.
        const auto product = reduceProductName (ownName) == type ? ownName : type;
        rows.appendChild (juce::ValueTree ("row", { { "product", product } }), nullptr);
    }

    return rows;
}

juce::Rectangle<int> UpdatePanel::getProblemArea() const
{
    // Follows the rows of paintWithoutService: 34 to the first, 22 for each, then 10. Two products
    // give 34 + 44 + 10 = 88.
    return { 20, 34 + 22 * getInstalledProducts().getNumChildren() + 10, juce::jmax (0, getWidth() - 40), 36 };
}

juce::Rectangle<int> UpdatePanel::getInstalledCellArea (int row) const
{
    const auto w = (float) (getWidth() - 40) * 0.25f;
    return juce::Rectangle<float> (w + 20.0f, (float) (34 + 22 * row), w - 2.0f, 20.0f).toNearestInt();
}

void UpdatePanel::buttonClicked (juce::Button* button)
{
    // paint adds the buttons in row order, so a button's index is its row in versions; a sender
    // that is not one of them gives -1.
    const auto k = actionButtons.indexOf (dynamic_cast<juce::TextButton*> (button));

    if (k < 0)
        return;

    openProductPage (versions.getChild (k).getProperty ("product").toString(), true);
}

void UpdatePanel::openProductPage (const juce::String& product, bool hideWhenOpened)
{
    const auto page = productPageFor (product);
    // Set before the opener runs, because its answer is compared with it; asking for another page
    // changes it, and the earlier page's answer is then dropped.
    pageOpening = page;
    addressField.setVisible (false);
    note = openingNote;
    repaint();

    juce::Component::SafePointer<UpdatePanel> safeThis (this);
    const bool started = SystemBrowser::open (page, [safeThis, page, hideWhenOpened] (bool opened)
    {
        auto* panel = safeThis.getComponent();

        // Only the page the panel still waits for counts.
        if (panel == nullptr || panel->pageOpening != page)
            return;

        panel->pageOpening = {};

        if (opened)
        {
            panel->note = {};
            panel->repaint();

            if (hideWhenOpened)
                panel->setVisible (false);
        }
        else
        {
            panel->showAddressToOpen (page);
        }
    });

    if (! started)
        showAddressToOpen (page);
}

void UpdatePanel::showAddressToOpen (const juce::String& page)
{
    pageOpening = {};
    note = noBrowserNote;
    addressField.setText (page, false);
    addressField.setBounds (20, getNoteTop() + 40, getWidth() - 40, 24);
    addressField.setVisible (true);
    addressField.selectAll();
    // The panel may have been hidden since the page was asked for; it is shown again so that the
    // address is seen.
    setVisible (true);
    repaint();
}

int UpdatePanel::getNoteTop() const
{
    return 34 + 22 * versions.getNumChildren() + 10;
}

void UpdatePanel::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto W = getWidth();
    const auto H = getHeight();
    const auto w = (float) (W - 40) * 0.25f;
    const auto textColour = findColour (StyleSheet::mainTextColourId);

    if (versions.getNumChildren() == 0)
    {
        if (serviceProblem.isNotEmpty())
        {
            paintWithoutService (g, textColour);
            return;
        }

        // The counter modulo 1000 in steps of 250 gives one to four dots: at 620 it is 620 / 250 +
        // 1 = 3.
        const auto dots = juce::String::repeatedString (".", (int) (juce::Time::getMillisecondCounter() % 1000) / 250 + 1);
        g.setFont (15.0f);
        g.setColour (textColour);
        g.drawText (dots + checkingText + dots, 0, 0, W, H, juce::Justification::centred);
        return;
    }

    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.setColour (textColour);
    g.drawText ("Software",  juce::Rectangle<float> (20.0f, 10.0f, w, 20.0f), juce::Justification::centred);
    g.drawText ("Installed", juce::Rectangle<float> (w + 20.0f, 10.0f, w, 20.0f), juce::Justification::centred);
    g.drawText ("Available", juce::Rectangle<float> (2.0f * w + 20.0f, 10.0f, w, 20.0f), juce::Justification::centred);

    int y = 34;

    for (int i = 0; i < versions.getNumChildren(); ++i, y += 22)
    {
        const auto row = versions.getChild (i);
        const auto product = row.getProperty ("product").toString();
        const auto cellColour = findColour (StyleSheet::baseColourId).withAlpha (0.9f).withRotatedHue (0.02f * (float) i);

        auto cell = [&] (float x)
        {
            return juce::Rectangle<float> (x, (float) y, w - 2.0f, 20.0f);
        };

        g.setColour (cellColour);
        g.fillRect (cell (20.0f));

        // True the first time row i is drawn, as rows are taken in order; later paints find the
        // button and leave it.
        if (linkButtons.size() == i)
        {
            // The button keeps no address of its own, so JUCE's launcher (through a shell) never
            // runs; the page opens through the program's own.
            auto* link = linkButtons.add (new juce::HyperlinkButton (product, {}));
            link->setTooltip (productPageFor (product));
            juce::Component::SafePointer<UpdatePanel> safeThis (this);
            link->onClick = [safeThis, product]
            {
                if (auto* panel = safeThis.getComponent())
                    panel->openProductPage (product, false);
            };
            addAndMakeVisible (link);
            link->setBounds (cell (20.0f).toNearestInt());
        }

        const auto installed = isInstalled (product);
        const auto mine = installedVersion (product);
        const auto available = row.getProperty ("version").toString().getFloatValue();

        for (auto [x, value] : { std::pair<float, float> { w + 20.0f, mine }, { 2.0f * w + 20.0f, available } })
        {
            g.setColour (cellColour);
            g.fillRect (cell (x));
            g.setFont (15.0f);
            g.setColour (textColour);
            g.drawText (juce::String (value, 2), cell (x), juce::Justification::centred);
        }

        if (actionButtons.size() == i)
        {
            auto* button = actionButtons.add (new juce::TextButton ("Download"));
            button->setButtonText ("Download");
            button->setColour (juce::TextButton::buttonColourId, downloadColour);
            button->setToggleState (true, juce::dontSendNotification);
            button->addListener (this);
            addAndMakeVisible (button);
        }

        auto* button = actionButtons[i];
        // This touches the disk in each paint, and installerFileFor may remove a folder there.
        const auto installer = installerFileFor (row.getProperty ("download").toString());

        if (installed)
        {
            // Installed 1.20 with 1.30 available offers the update; a product without a version
            // counts as 0.00 and gets it too. The button is enabled again here because equal
            // versions may have disabled it in an earlier paint.
            if (mine < available)
            {
                button->setButtonText ("Get Update");
                button->setEnabled (true);
                button->setColour (juce::TextButton::buttonColourId, updateColour);
                button->setColour (StyleSheet::surfaceColourId, updateHighlight);
                button->setToggleState (true, juce::dontSendNotification);
            }
            else if (juce::approximatelyEqual (mine, available))
            {
                button->setButtonText ("Up To Date");
                button->setEnabled (false);
                button->setColour (juce::TextButton::buttonColourId, upToDateColour);
                button->setColour (StyleSheet::surfaceColourId, upToDateColour);

                // With the versions equal, the downloaded installer has no more use.
                if (installer.existsAsFile())
                    installer.deleteFile();
            }
        }
        else if (installer.existsAsFile())
        {
            button->setButtonText ("Install");
            button->setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::accentColourId));
        }
        else
        {
            button->setButtonText ("Download");
        }

        button->setBounds (cell (3.0f * w + 20.0f).toNearestInt());
    }

    if (note.isNotEmpty())
    {
        g.setFont (13.0f);
        g.setColour (textColour);
        g.drawFittedText (note, 20, getNoteTop(), W - 40, 36, juce::Justification::topLeft, 3);
        addressField.setBounds (20, getNoteTop() + 40, W - 40, 24);
    }

    y += 45;

    // With 3 rows y is 34 + 66 + 45 = 145; a note needs 110 + 40 + 24 + 10 = 184 to hold the
    // address field.
    if (note.isNotEmpty())
        y = juce::jmax (y, getNoteTop() + 40 + 24 + 10);

    // Grows the panel and does not shrink it. The new size brings another paint, where y no longer
    // exceeds H, so the growing stops there.
    if (y > H)
        setSize (W, y);
}

void UpdatePanel::paintWithoutService (juce::Graphics& g, juce::Colour textColour)
{
    // What is known here: the products installed and their versions, the available ones unknown.
    const auto w = (float) (getWidth() - 40) * 0.25f;
    // versions is empty here, so the rows come from the account, and no buttons are made for them.
    const auto installed = getInstalledProducts();

    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.setColour (textColour);
    g.drawText ("Software",  juce::Rectangle<float> (20.0f, 10.0f, w, 20.0f), juce::Justification::centred);
    g.drawText ("Installed", juce::Rectangle<float> (w + 20.0f, 10.0f, w, 20.0f), juce::Justification::centred);
    g.drawText ("Available", juce::Rectangle<float> (2.0f * w + 20.0f, 10.0f, w, 20.0f), juce::Justification::centred);

    for (int i = 0; i < installed.getNumChildren(); ++i)
    {
        const auto product = installed.getChild (i).getProperty ("product").toString();
        const auto y = (float) (34 + 22 * i);
        const auto cellColour = findColour (StyleSheet::baseColourId).withAlpha (0.9f).withRotatedHue (0.02f * (float) i);
        const juce::String texts[] { product, juce::String (installedVersion (product), 2), "?" };

        for (int column = 0; column < 3; ++column)
        {
            // Columns start at 20, 20 + w and 20 + 2w; getInstalledCellArea uses the same sums for
            // the middle one, so both must change together.
            const juce::Rectangle<float> cell ((float) column * w + 20.0f, y, w - 2.0f, 20.0f);
            g.setColour (cellColour);
            g.fillRect (cell);
            g.setFont (15.0f);
            g.setColour (textColour);
            g.drawText (texts[column], cell, juce::Justification::centred, true);
        }
    }

    g.setFont (13.0f);
    g.setColour (textColour);
    g.drawFittedText (serviceProblem, getProblemArea(), juce::Justification::topLeft, 3);
}
