#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "content/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"

#include <functional>
#include <memory>

/** The question asked before anything is bought with the account's balance: it names the item,
    its price and the balance (and what is left after), and spends nothing until "Buy" is pressed.

    It covers the component it is shown over (the browser, or the program's page), darkening it,
    and holds its question in a box in the middle. "Buy" sends the purchase through the content
    library's client, so that the library and every browser hear of it; the box then says
    "Buying..." until the service answers. Bought, it goes; refused, or with no answer from the
    service, it says why and offers "Close". "Cancel" (or Escape) ends it with nothing spent.

    It deletes itself when it ends, and with the component it covers.
*/
class PurchaseConfirmation : public ColorShiftingComponent,
                             public juce::Button::Listener,
                             private juce::ValueTree::Listener,
                             private juce::ComponentListener
{
public:
    /** What is offered: a clip, a preset or a pack, by its service id, with its title and price. */
    struct Offer
    {
        API_Adaptor::Purchase what = API_Adaptor::Purchase::preset;
        int id = -1;
        juce::String title;
        int price = 0;

        /** Something to pay for: an id and a price. */
        bool isValid() const noexcept   { return id > 0 && price > 0; }

        /** The offer of a result item (a clip when it has "title", else a preset); invalid for an
            item that is free, owned or unknown to the service. */
        static Offer forItem (const juce::ValueTree& item);

        /** The offer of a pack entry; invalid for a pack that is free, owned or unknown. */
        static Offer forPack (const juce::ValueTree& pack);
    };

    /** Called once the question ends, with whether the item was bought. */
    using Done = std::function<void (bool bought)>;

    /** Asks over host. While a question is open there, that one stays and is brought to the front
        (nothing else is asked); it is returned either way. */
    static PurchaseConfirmation* ask (juce::Component& host, const Offer& offer, Done onDone = {});

    /** The question open over a component, if any. */
    static PurchaseConfirmation* findOver (const juce::Component& host);

    ~PurchaseConfirmation() override;

    /** "Buy" and "Cancel" (or "Close" once there is nothing left to decide). */
    void buy();
    void cancel();

    /** The lines shown: what is asked (or said), and the balance. */
    juce::String getQuestion() const;
    juce::String getBalanceLine() const;

    /** Asking, buying (waiting for the service), or finished without a purchase (a message shown). */
    enum class State { asking, buying, failed };
    State getState() const noexcept     { return state; }

    const Offer& getOffer() const noexcept  { return offer; }

    /** "10 credits", "1 credit". */
    static juce::String credits (double amount);

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override {}   // the darkened area keeps its clicks

    juce::TextButton buyButton { "Buy" }, cancelButton { "Cancel" };

    static constexpr int boxWidth = 380, boxHeight = 150;

private:
    PurchaseConfirmation (juce::Component& host, const Offer& offer, Done onDone);

    juce::Rectangle<int> getBoxArea() const;
    void finish (bool bought);
    void showState();
    bool isSignedIn() const;
    juce::var getBalance() const;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void componentMovedOrResized (juce::Component&, bool, bool) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component::SafePointer<juce::Component> host;
    Offer offer;
    Done onDone;
    State state = State::asking;
    juce::String message;       // the outcome when it failed
    juce::ValueTree account;
    std::unique_ptr<API_Adaptor> balanceClient;
    bool finished = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PurchaseConfirmation)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PurchaseConfirmation)
};
