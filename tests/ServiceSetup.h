#pragma once

// Setting a test up against the test service: programs started from the test pointed at it, an
// account signed in to it before the program starts, and what it kept of the files sent to it.

#include "ContentService.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace testhelpers
{
    /** Points the programs started while it lives at a service (they find it through the
        environment they inherit), and puts back what was there before. */
    class ScopedServiceAddress
    {
    public:
        explicit ScopedServiceAddress (const juce::String& address)
        {
            if (const char* old = std::getenv (API_Adaptor::serviceAddressVariable))
                previous = std::string (old);

            setenv (API_Adaptor::serviceAddressVariable, address.toRawUTF8(), 1);
        }

        ~ScopedServiceAddress()
        {
            if (previous.has_value())
                setenv (API_Adaptor::serviceAddressVariable, previous->c_str(), 1);
            else
                unsetenv (API_Adaptor::serviceAddressVariable);
        }

    private:
        std::optional<std::string> previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedServiceAddress)
    };

    /** Leaves the account file a sign-in leaves (the service's record and token), so that the
        program starts signed in as that user. */
    inline bool writeSignedInAccount (const ContentService::User& user)
    {
        juce::ValueTree account ("userData");
        account.setProperty ("id", user.id, nullptr);
        account.setProperty ("userId", user.id, nullptr);
        account.setProperty ("email", user.email, nullptr);
        account.setProperty ("name", user.name, nullptr);
        account.setProperty ("token", user.token, nullptr);
        return DataRoot::writeTreeFile (account, MySharedData::getUserFile(), true);
    }

    /** How many files the service keeps with exactly these bytes. */
    inline int filesKeptWith (const ContentService& service, const juce::String& text)
    {
        int n = 0;

        for (const auto& f : service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true))
            n += f.loadFileAsString() == text ? 1 : 0;

        return n;
    }
}
