/*
 * Puts a purchase to the user over a host component, sends it on a yes and shows the answer in the
 * same box. An offer is built from a result entry, ask() opens a question for it or returns the
 * one already open there, and the question then stands in one of three states: asking, buying or
 * failed. Changes of state end in showState(), which sets the buttons, while the text is worked
 * out afresh at each paint from state, offer and account. Closing goes through finish(), which
 * reports the result once; if the host is deleted first, nothing is reported.
 */
#include "browser/PurchaseConfirmation.h"

#include "content/LibraryManager.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

namespace
{
    // An entry without an "owned" property counts as not owned.
    bool isOwned (const juce::ValueTree& t)
    {
        return (bool) t.getProperty ("owned", false);
    }

    // Gives null when any link of the chain is missing; buy() turns that into a failed state.
    API_Adaptor* libraryClient (const std::shared_ptr<MySharedData>& shared)
    {
        auto* library = shared != nullptr ? shared->getLibraryManager() : nullptr;
        return library != nullptr ? library->getLibraryAdaptor() : nullptr;
    }
}

//==============================================================================
PurchaseConfirmation::Offer PurchaseConfirmation::Offer::forItem (const juce::ValueTree& item)
{
    Offer o;

    // The untouched offer has id -1 and price 0, so isValid() is false and callers need no
    // separate check for owned or missing entries.
    if (! item.isValid() || isOwned (item))
        return o;

    const bool clip = item.hasProperty ("title");
    o.what = clip ? API_Adaptor::Purchase::clip : API_Adaptor::Purchase::preset;
    // A missing id or price falls back to a value that isValid() rejects, so an incomplete entry
    // cannot be offered.
    o.id = item.getProperty ("id", -1);
    o.price = item.getProperty ("price", 0);
    o.title = item.getProperty (clip ? "title" : "name").toString();

    if (o.title.isEmpty())
        o.title = item.getProperty ("preset_name").toString();

    return o;
}

PurchaseConfirmation::Offer PurchaseConfirmation::Offer::forPack (const juce::ValueTree& pack)
{
    Offer o;

    if (! pack.isValid() || isOwned (pack))
        return o;

    o.what = API_Adaptor::Purchase::pack;
    o.id = pack.getProperty ("id", -1);
    o.price = pack.getProperty ("price", 0);
    o.title = pack.getProperty ("name").toString();

    if (o.title.isEmpty())
        o.title = pack.getProperty ("pack_name").toString();

    return o;
}

juce::String PurchaseConfirmation::credits (double amount)
{
    const auto whole = juce::approximatelyEqual (amount, std::round (amount));
    const auto number = whole ? juce::String ((juce::int64) std::round (amount)) : juce::String (amount, 2);
    // The whole test is needed beside the distance from 1: 1.25 is within 0.5 of it, yet must read
    // "1.25 credits".
    return number + (whole && std::abs (amount - 1.0) < 0.5 ? " credit" : " credits");
}

//==============================================================================
PurchaseConfirmation* PurchaseConfirmation::findOver (const juce::Component& host)
{
    // Looks at direct children only, which is where the constructor places a question.
    for (auto* child : host.getChildren())
        if (auto* question = dynamic_cast<PurchaseConfirmation*> (child))
            if (question->isVisible())
                return question;

    return nullptr;
}

PurchaseConfirmation* PurchaseConfirmation::ask (juce::Component& host, const Offer& offer, Done onDone)
{
    if (auto* open = findOver (host))
    {
        // The new offer and its callback are dropped here, so the caller's onDone is not called
        // for this request.
        open->toFront (true);
        return open;
    }

    // The caller gets a pointer it must not delete: the question ends its own life, by finish() or
    // with its host.
    return new PurchaseConfirmation (host, offer, std::move (onDone));
}

PurchaseConfirmation::PurchaseConfirmation (juce::Component& hostToCover, const Offer& o, Done done)
    : host (&hostToCover), offer (o), onDone (std::move (done))
{
    setName ("purchase confirmation");
    setWantsKeyboardFocus (true);

    for (auto* b : { &buyButton, &cancelButton })
    {
        b->addListener (this);
        addAndMakeVisible (*b);
    }

    if (sharedData != nullptr)
    {
        account = sharedData->getUserData();
        // ValueTree handles share their data, so changes made through another handle to the same
        // account are heard here. The listener belongs to this handle, which is why it is kept as
        // a member.
        account.addListener (this);
    }

    hostToCover.addComponentListener (this);
    hostToCover.addAndMakeVisible (this);
    setBounds (hostToCover.getLocalBounds());
    setAlwaysOnTop (true);
    toFront (true);
    showState();

    // The balance named is the service's, not what this program last heard: it may have been
    // spent elsewhere since. Asked through a client of its own, so that a slow answer never
    // holds up the purchase itself.
    if (isSignedIn())
    {
        balanceClient = std::make_unique<API_Adaptor>();
        balanceClient->refreshBalance();
    }
}

PurchaseConfirmation::~PurchaseConfirmation()
{
    account.removeListener (this);

    // Null when the host went first; otherwise the host would keep a pointer to a deleted
    // listener.
    if (auto* h = host.getComponent())
        h->removeComponentListener (this);
}

//==============================================================================
bool PurchaseConfirmation::isSignedIn() const
{
    return sharedData != nullptr && sharedData->isLoggedIn();
}

juce::var PurchaseConfirmation::getBalance() const
{
    return account.isValid() ? account.getProperty ("balance") : juce::var();
}

juce::String PurchaseConfirmation::getQuestion() const
{
    const auto item = "\"" + offer.title + "\"";
    const auto price = credits (offer.price);

    // Comes before the state, so a signed-out user sees this line even after a failed purchase.
    if (! isSignedIn())
        return item + " costs " + price + ". Sign in (My Account in the menu) to buy it.";

    switch (state)
    {
        case State::asking:  return "Buy " + item + " for " + price + "?";
        case State::buying:  return "Buying " + item + " for " + price + "...";
        case State::failed:  break;
    }

    return message;
}

juce::String PurchaseConfirmation::getBalanceLine() const
{
    if (! isSignedIn())
        return {};

    const auto balance = getBalance();

    // Without this check an unknown balance would convert to 0 and read as not enough.
    if (balance.isVoid() || balance.toString().isEmpty())
        return "Your balance is being looked up.";

    const double have = balance;

    // For information only: showState() enables "Buy" without looking at the balance.
    if (state == State::asking && have < offer.price)
        return "Your balance: " + credits (have) + ", not enough for this.";

    // With 25 credits and a price of 10 this reads "25 credits (15 credits after buying)".
    if (state == State::asking)
        return "Your balance: " + credits (have) + " (" + credits (have - offer.price) + " after buying).";

    return "Your balance: " + credits (have) + ".";
}

void PurchaseConfirmation::showState()
{
    // While buying, neither button shows; signed out or failed, only "Close" does.
    const bool asking = state == State::asking && isSignedIn();
    buyButton.setVisible (asking);
    buyButton.setEnabled (asking);
    cancelButton.setVisible (state != State::buying);
    cancelButton.setButtonText (asking ? "Cancel" : "Close");
    // The layout depends on which buttons are visible, so it must be redone even though the size
    // is unchanged.
    resized();
    repaint();
}

//==============================================================================
void PurchaseConfirmation::buy()
{
    // Also stops a second click or Return from sending the purchase twice, as the state has left
    // asking by then.
    if (state != State::asking || ! isSignedIn())
        return;

    auto* client = libraryClient (sharedData);

    if (client == nullptr)
    {
        message = "The store cannot be reached from here: nothing was bought.";
        state = State::failed;
        showState();
        return;
    }

    juce::WeakReference<PurchaseConfirmation> weak (this);

    // The reply must come after this method has returned, since the state set below would
    // overwrite one set by the reply, and on the message thread, since it changes components.
    const bool sent = client->purchaseInBackground (offer.what, offer.id, [weak] (const API_Adaptor::PurchaseOutcome& outcome)
    {
        auto* self = weak.get();

        if (self == nullptr)
            return;

        if (outcome.bought)
        {
            self->finish (true);
            return;
        }

        if (! outcome.answered)
            self->message = "The store did not answer, so nothing was bought. Try again once it can be reached.";
        else
            self->message = "Nothing was bought: " + (outcome.message.isNotEmpty() ? outcome.message : juce::String ("the store refused."));

        self->state = State::failed;
        self->showState();
    });

    if (! sent)
    {
        // No callback follows when nothing was sent, so the question has to leave asking here.
        message = "A purchase of \"" + offer.title + "\" is under way already.";
        state = State::failed;
    }
    else
    {
        state = State::buying;
    }

    showState();
}

void PurchaseConfirmation::cancel()
{
    // A purchase already sent cannot be called back, so the question stays until its answer comes.
    if (state != State::buying)
        finish (false);
}

void PurchaseConfirmation::finish (bool bought)
{
    if (finished)
        return;

    finished = true;
    // Moved to a local so that the call below does not depend on the member. Deletion is left for
    // later because this often runs inside a click of one of the question's own buttons.
    auto done = std::move (onDone);
    deleteAsynchronously();

    if (done != nullptr)
        done (bought);
}

void PurchaseConfirmation::buttonClicked (juce::Button* b)
{
    if (b == &buyButton)
        buy();
    else if (b == &cancelButton)
        cancel();
}

bool PurchaseConfirmation::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        cancel();
        return true;
    }

    // With "Buy" hidden, Return is left unhandled and passes on to the parent.
    if (key == juce::KeyPress::returnKey && buyButton.isVisible())
    {
        buy();
        return true;
    }

    return false;
}

//==============================================================================
void PurchaseConfirmation::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property != juce::Identifier ("balance") && property != juce::Identifier ("id"))
        return;

    // The account may change on another thread (a reply merged there).
    juce::WeakReference<PurchaseConfirmation> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* self = weak.get())
            self->showState();
    });
}

void PurchaseConfirmation::componentMovedOrResized (juce::Component& c, bool, bool wasResized)
{
    // A mere move of the host changes nothing, as these bounds are in the host's own coordinates.
    if (wasResized && &c == host.getComponent())
        setBounds (c.getLocalBounds());
}

void PurchaseConfirmation::componentBeingDeleted (juce::Component& c)
{
    // Its question goes with the component it covers; nothing was decided.
    c.removeComponentListener (this);
    // Cleared before the delete so that the destructor leaves the dying host alone.
    host = nullptr;
    finished = true;
    onDone = nullptr;
    delete this;
}

//==============================================================================
juce::Rectangle<int> PurchaseConfirmation::getBoxArea() const
{
    // Keeps 4 pixels free on each side in a small host: 300 wide gives a box of 292, not 380.
    return juce::Rectangle<int> (juce::jmin (boxWidth, getWidth() - 8), juce::jmin (boxHeight, getHeight() - 8))
               .withCentre (getLocalBounds().getCentre());
}

void PurchaseConfirmation::resized()
{
    auto buttons = getBoxArea().reduced (14).removeFromBottom (26);
    const int w = 100;

    // "Buy" takes the right end and pushes the other button left; when it is hidden, "Close" takes
    // that place.
    if (buyButton.isVisible())
    {
        buyButton.setBounds (buttons.removeFromRight (w));
        buttons.removeFromRight (10);
    }

    cancelButton.setBounds (buttons.removeFromRight (w));
}

void PurchaseConfirmation::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.fillAll (juce::Colours::black.withAlpha (0.55f));

    const auto box = getBoxArea();
    g.setColour (findColour (StyleSheet::baseColourId).brighter (0.08f));
    g.fillRoundedRectangle (box.toFloat(), 6.0f);
    g.setColour (findColour (StyleSheet::accentColourId).withAlpha (0.8f));
    // The half-pixel inset keeps the one-pixel outline wholly inside the box.
    g.drawRoundedRectangle (box.toFloat().reduced (0.5f), 6.0f, 1.0f);

    auto text = box.reduced (14);
    // Leaves room for the 26-pixel button row and a gap of 8.
    text.removeFromBottom (34);

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    // Taking the top strip also shrinks text, so the balance line below gets the rest: of 88
    // pixels in a full-size box, 52 go to the question and 36 remain.
    g.drawFittedText (getQuestion(), text.removeFromTop (text.getHeight() * 3 / 5), juce::Justification::centredLeft, 3);

    g.setColour (findColour (StyleSheet::mainTextColourId).withAlpha (0.8f));
    g.setFont (juce::Font (13.0f));
    g.drawFittedText (getBalanceLine(), text, juce::Justification::centredLeft, 2);
}
