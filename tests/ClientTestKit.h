#pragma once

// Pieces the web-service client's tests share: reading the fields a request carried in the order
// they were sent, a recorder of the notices the client shows, and a signed-in user.

#include "LocalHttpServer.h"
#include "content/API_Adaptor.h"
#include "NoticeRecorder.h"
#include "framework/UserNotice.h"

#include <mutex>
#include <vector>

namespace testhelpers
{
    /** One field of a request as sent: its name, its text and, for an attached file, its file
        name and content type. */
    struct SentField
    {
        juce::String name, value, fileName, contentType;
    };

    inline std::vector<SentField> urlEncodedFields (const juce::String& encoded)
    {
        std::vector<SentField> result;

        for (auto& pair : juce::StringArray::fromTokens (encoded, "&", {}))
            result.push_back ({ juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false)),
                                juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false)), {}, {} });

        return result;
    }

    inline std::vector<SentField> multipartFields (const juce::String& body, const juce::String& contentTypeHeader)
    {
        std::vector<SentField> result;
        const auto boundary = "--" + contentTypeHeader.fromFirstOccurrenceOf ("boundary=", false, true).unquoted();

        if (boundary.length() <= 2)
            return result;

        auto rest = body.fromFirstOccurrenceOf (boundary, false, false);

        while (rest.isNotEmpty() && ! rest.startsWith ("--"))
        {
            const auto part = rest.upToFirstOccurrenceOf ("\r\n" + boundary, false, false);
            rest = rest.fromFirstOccurrenceOf ("\r\n" + boundary, false, false);

            const auto head = part.upToFirstOccurrenceOf ("\r\n\r\n", false, false);
            SentField field;
            field.value = part.fromFirstOccurrenceOf ("\r\n\r\n", false, false);

            for (auto& line : juce::StringArray::fromLines (head))
            {
                if (line.startsWithIgnoreCase ("Content-Disposition:"))
                {
                    field.name = line.fromFirstOccurrenceOf ("name=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);

                    if (line.contains ("filename=\""))
                        field.fileName = line.fromFirstOccurrenceOf ("filename=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
                }
                else if (line.startsWithIgnoreCase ("Content-Type:"))
                {
                    field.contentType = line.fromFirstOccurrenceOf (":", false, false).trim();
                }
            }

            result.push_back (field);
        }

        return result;
    }

    /** The fields of a request in the order sent: the body's (form or multipart), else those in
        the address (a download). */
    inline std::vector<SentField> sentFields (const LocalHttpServer::Request& r)
    {
        const auto contentType = r.headers["Content-Type"];

        if (contentType.containsIgnoreCase ("multipart/form-data"))
            return multipartFields (r.body, contentType);

        if (r.body.isNotEmpty())
            return urlEncodedFields (r.body);

        return urlEncodedFields (r.path.fromFirstOccurrenceOf ("?", false, false));
    }

    /** "name=value" of each plain field, in order ("name=<file>" for an attached file). */
    inline juce::StringArray describeFields (const LocalHttpServer::Request& r)
    {
        juce::StringArray result;

        for (auto& f : sentFields (r))
            result.add (f.name + "=" + (f.fileName.isNotEmpty() ? juce::String ("<file>") : f.value));

        return result;
    }

    inline juce::String pathOf (const LocalHttpServer::Request& r)
    {
        return r.path.upToFirstOccurrenceOf ("?", false, false);
    }


    /** Makes the given tree the process's user data while it lives. */
    struct ScopedUser
    {
        explicit ScopedUser (juce::ValueTree t) : tree (t)  { API_Adaptor::setUserData (tree); }
        ~ScopedUser()                                        { API_Adaptor::setUserData (juce::ValueTree ("userData")); }

        static juce::ValueTree make (const juce::String& email, int id, const juce::String& token = {})
        {
            juce::ValueTree t ("userData");

            if (email.isNotEmpty())
                t.setProperty ("email", email, nullptr);

            if (id != -1)
                t.setProperty ("id", id, nullptr);

            if (token.isNotEmpty())
                t.setProperty ("token", token, nullptr);

            return t;
        }

        juce::ValueTree tree;
    };
}
