#pragma once

#include "content/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"

/**
    The "GET UPDATES" page of the account window: one row per product of the maker with the
    installed and the available version and a button whose caption tells the state ("Get Update",
    "Up To Date", "Install", "Download"). A row's button or product name opens the product's page,
    which the service serves, in the system web browser; the page goes once the browser is up.
    When no browser can be opened the page stays, says so and shows the page's address to open by
    hand.

    The versions come from the service ("updates/get_all_current_versions/") through a client of
    the panel's own; until a reply holds rows the panel shows " Checking Online " and asks again
    whenever its client is idle. A service that does not answer (or refuses) is said as soon as
    the request comes back empty, with the products installed here and their versions, and asked
    again every few seconds until it answers. Old installers are cleared out of the data root's
    "Updates" folder when the panel is made.
*/
class UpdatePanel : public ColorShiftingComponent,
                    public juce::Button::Listener,
                    public juce::DeletedAtShutdown,
                    public juce::ChangeListener,
                    public juce::Timer
{
public:
    /** The account tree ("userData"): a child whose type is a product's reduced name holds that
        product's installed "version". */
    explicit UpdatePanel (juce::ValueTree accountTree);
    ~UpdatePanel() override;

    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    //==============================================================================
    /** A product name with everything but letters, digits and "_" taken out ("My Synth 2!" gives
        "MySynth2"): the type of its entry in the account tree and the end of its page address. */
    static juce::String reduceProductName (const juce::String& product);

    /** Where the service serves the products' pages: its address followed by "products/". */
    static juce::String getProductPageBase();

    /** The product's page: the page base followed by the reduced name. */
    static juce::String productPageFor (const juce::String& product);

    /** Whether the account holds an entry for the product, and its "version" (0 without one). */
    bool isInstalled (const juce::String& product) const;
    float installedVersion (const juce::String& product) const;

    /** The installer a "download" address would leave in the data root's "Updates" folder: the
        address's last path element, unescaped. A folder of that name in the way is deleted first;
        an address without a name gives no file. */
    static juce::File installerFileFor (const juce::String& downloadAddress);

    /** Deletes "*.pkg" and "*.exe" files anywhere under the folder that are older than maxAge,
        counted from the earlier of their creation and modification times (this platform's
        "creation" time is the last change of the file's status, which a copy or a permission
        change renews). Returns how many were deleted. */
    static int removeOldInstallers (const juce::File& folder, juce::RelativeTime maxAge, juce::Time now);

    /** The versions reply as the panel shows it; invalid until one arrived. */
    const juce::ValueTree& getVersions() const noexcept          { return versions; }
    int getNumRows() const noexcept                              { return actionButtons.size(); }
    juce::TextButton* getActionButton (int row) const            { return actionButtons[row]; }
    juce::HyperlinkButton* getLinkButton (int row) const         { return linkButtons[row]; }
    API_Adaptor& getClient() noexcept                            { return client; }

    /** What the panel says of the service while it has no versions: that it cannot be reached,
        or its refusal; empty otherwise. */
    const juce::String& getServiceProblem() const noexcept       { return serviceProblem; }

    /** Where the problem is written, under the rows of the products installed here. */
    juce::Rectangle<int> getProblemArea() const;

    /** The cell of row `row` that shows the version installed here. */
    juce::Rectangle<int> getInstalledCellArea (int row) const;

    /** The products this account lists as installed here, as rows without an available version:
        what the panel shows while the service cannot say more. */
    juce::ValueTree getInstalledProducts() const;

    /** What the panel says after a click ("" when nothing), and the address it shows to open by
        hand (hidden unless no browser could be opened). */
    const juce::String& getNote() const noexcept                 { return note; }
    juce::TextEditor& getAddressField() noexcept                 { return addressField; }

    static constexpr const char* openingNote = "Opening the product's page in your web browser...";
    static constexpr const char* noBrowserNote = "No web browser could be opened. To get it, open this address in a web browser "
                                                 "(installing one, or the xdg-utils package, lets this page open it for you):";
    static constexpr const char* checkingText = " Checking Online ";
    static constexpr const char* unreachableText = "The update service cannot be reached. Checking again every few seconds...";
    static constexpr int retryMs = 2000;
    static constexpr int installerMaxAgeDays = 3;
    static constexpr int panelWidth = 500, panelHeight = 550;

private:
    /** Opens a product's page; once the browser is up the panel goes (for a row's button) or
        stays as it was (for the product's name); without a browser it says why not. */
    void openProductPage (const juce::String& product, bool hideWhenOpened);
    void showAddressToOpen (const juce::String& page);

    /** Where the note and the address go: under the rows. */
    int getNoteTop() const;

    /** The rows and the problem while the service has given no versions. */
    void paintWithoutService (juce::Graphics&, juce::Colour textColour);

    juce::ValueTree account;
    juce::ValueTree versions;
    juce::OwnedArray<juce::HyperlinkButton> linkButtons;
    juce::OwnedArray<juce::TextButton> actionButtons;
    API_Adaptor client;
    juce::String note, pageOpening;
    juce::String serviceProblem;
    juce::uint32 failedAt = 0;
    juce::TextEditor addressField { "pageAddress" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePanel)
};
