// What the content service keeps: its data folder is its owner's alone, a replaced file is gone
// (also from its old address), what a killed service left half written is removed at the next
// start, text and numbers come back exactly as they were taken (what cannot is refused), and an
// e-mail address names one account whatever its letter case.

#include "ContentService.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using testhelpers::ContentService;
using testhelpers::RawConnection;
using Catalogue = ContentService::TestCatalogue;
using Reply = ContentService::Reply;

namespace
{
    // Turns a link from a reply into a path that get() takes, by dropping the service's base
    // address in front of it. A path stays usable when the service comes back on another port. A
    // link without the current base address gives an empty string, so take the path while the
    // service that sent the link is still running.
    juce::String pathOf (const ContentService& service, const juce::var& link)
    {
        return link.toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false);
    }

    /** How many of the service's kept files hold exactly these bytes. */
    int filesHolding (const ContentService& service, const std::string& bytes)
    {
        // Counts matches rather than stopping at the first, so that a caller can tell one kept
        // copy from two. The walk goes into subfolders, the spool in files/incoming included.
        int n = 0;

        for (auto& f : service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true))
        {
            // Read as raw bytes, because the pictures compared here hold zero bytes and other
            // values that reading as text could cut or change.
            std::ifstream in (f.getFullPathName().toStdString(), std::ios::binary);
            n += std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>()) == bytes ? 1 : 0;
        }

        return n;
    }

    /** A preset document whose bytes differ with the round. */
    std::string presetDocument (const std::string& name, int round)
    {
        // The round goes into an attribute of its own, so the name stays the same while the bytes
        // change: round 2 of "Again" is <Preset name="Again" round="2"><asset/></Preset>. The name
        // goes in unescaped and must hold no markup.
        return "<Preset name=\"" + name + "\" round=\"" + std::to_string (round) + "\"><asset/></Preset>";
    }

    /** Runs SQL on a stopped service's store (as another program, or an older version, would have
        left it). */
    bool runSql (const ContentService& service, const std::string& sql)
    {
        // Several statements may be given, separated by semicolons. They run in order up to the
        // first that fails, and without a transaction in the SQL those before it stay done. Stop
        // the service first, so that it neither holds a lock on the store nor misses the change.
        sqlite3* db = nullptr;
        auto path = service.getDataFolder().getChildFile ("store.db").getFullPathName().toStdString();
        // sqlite3_open creates a missing store instead of failing, so a wrong path shows up as a
        // missing table when the SQL runs.
        auto ok = sqlite3_open (path.c_str(), &db) == SQLITE_OK && sqlite3_exec (db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;

        // SQLite hands out a handle even when opening fails, and it carries the message. It is
        // null only when there was no memory for one. The failure is recorded here, and the
        // returned false lets the caller stop.
        if (! ok && db != nullptr)
            ADD_FAILURE() << sqlite3_errmsg (db);

        sqlite3_close (db);
        return ok;
    }

    /** The first row a query finds in a stopped service's store, its columns as text. */
    std::vector<juce::String> firstRow (const ContentService& service, const std::string& sql)
    {
        // Gives an empty vector when the store can't be opened, the SQL is wrong or no row
        // matches, and records a test failure in each case. Callers must check the size before
        // they index the columns, which come in the order of the SELECT.
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        std::vector<juce::String> row;
        auto path = service.getDataFolder().getChildFile ("store.db").getFullPathName().toStdString();

        // Opened for reading, so a missing store is an error here and not a new empty file. The
        // conditions run left to right, and each needs what the one before it set up.
        if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2 (db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step (statement) == SQLITE_ROW)
        {
            // The text belongs to the statement and goes away when that is finalized, so it is
            // copied into the row here.
            for (int i = 0; i < sqlite3_column_count (statement); ++i)
                row.push_back (juce::String::fromUTF8 (reinterpret_cast<const char*> (sqlite3_column_text (statement, i)),
                                                       sqlite3_column_bytes (statement, i)));
        }
        else if (db != nullptr)
        {
            ADD_FAILURE() << sqlite3_errmsg (db);
        }

        // The statement has to go before the connection: sqlite3_close refuses to close while one
        // is still open. Both calls accept null, so the failed paths can end here too.
        sqlite3_finalize (statement);
        sqlite3_close (db);
        return row;
    }

    /** Text whose characters take one to four bytes each, so that a cut at any number of bytes
        could fall inside one. */
    juce::String mixedWidthText (int characters)
    {
        // One round of the pattern is "a", "ä", "€" and a drum: 1 + 2 + 3 + 4 = 10 bytes for 4
        // characters.
        const juce::String pattern = juce::String ("a") + juce::String (juce::CharPointer_UTF8 ("\xc3\xa4\xe2\x82\xac\xf0\x9f\xa5\x81"));
        // The division rounds down, so one more copy makes sure there is enough to cut from. For
        // 601 characters, 601 / 4 + 1 = 151 copies give 604, cut back to 601. substring counts
        // characters, not bytes.
        return juce::String::repeatedString (pattern, characters / 4 + 1).substring (0, characters);
    }
}

//==============================================================================
TEST (ServiceStore, TheDataFolderAndEveryFileInItAreTheOwnersAlone)
{
    ContentService service;
    // A fatal check, since every later request needs a running service. The log tells why it did
    // not come up.
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();

    // A file of every kind the service keeps: seeded ones, uploads, a picture, a crash log.
    ASSERT_EQ (service.upload ("clip/upload_audio/", {}, { { "audio_file", "a.wav", "audio/wav", ContentService::makeWav (0.05) } }, user.token).status, 200);
    ASSERT_EQ (service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product } },
                               { { "preset_file", "p.fx", "text/xml", ContentService::makePresetFile ("Mine") } }, user.token).status, 200);
    ASSERT_EQ (service.upload ("registration/upload_profile_image/", {}, { { "profile_image", "me.png", "image/png", ContentService::makePng() } }, user.token).status, 200);
    // Sent without a token: a crash report is taken from someone who is not signed in.
    ASSERT_EQ (service.upload ("crashlogs/report_crash/", {}, { { "crash_file", "log", "text/plain", "a crash" } }).status, 200);

    const auto data = service.getDataFolder().getFullPathName().toStdString();

    // Checks the folder as it is at the time of the call, so it can run once before and once after
    // the restart. A failed ASSERT in it leaves the lambda, not the test, which goes on to the
    // next step.
    auto expectPrivate = [&] (const char* when)
    {
        SCOPED_TRACE (when);
        int files = 0;
        // The data folder is put in by hand, because the iterator yields what is inside a folder
        // but not the folder itself.
        std::vector<std::string> paths { data };

        for (auto& entry : std::filesystem::recursive_directory_iterator (data))
            paths.push_back (entry.path().string());

        for (auto& path : paths)
        {
            // lstat looks at the entry itself, so a symbolic link would be judged by its own mode
            // and not by that of its target.
            struct stat info {};
            ASSERT_EQ (lstat (path.c_str(), &info), 0) << path;
            // 077 masks the rights of the group and of others. 0700 and 0600 leave 0, while 0755
            // leaves 055 and 0644 leaves 044, which fail.
            EXPECT_EQ (info.st_mode & 077, 0u) << path << " is open to others: " << std::oct << (info.st_mode & 0777);
            files += S_ISREG (info.st_mode) ? 1 : 0;
        }

        // Keeps the loop from passing on a nearly empty folder. Folders don't count, just regular
        // files.
        EXPECT_GT (files, 10);
    };

    expectPrivate ("as the service made them");

    // As a folder made with "mkdir -p" and a log opened by a shell leave them: open to everyone.
    service.stop();
    // The modes are loosened while the service is stopped, so it is the next start that has to
    // tighten them again, for what exists already and not just for what it creates.
    chmod (data.c_str(), 0755);
    chmod ((data + "/store.db").c_str(), 0644);
    chmod ((data + "/files").c_str(), 0755);

    // Folders get the execute bits as well, without which nobody could enter them. Files get 0644.
    for (auto& entry : std::filesystem::recursive_directory_iterator (data + "/files"))
        chmod (entry.path().c_str(), entry.is_directory() ? 0755 : 0644);

    juce::File (data + "/service.log").replaceWithText ("started\n");
    // Set outright, since the mode a newly written file gets depends on the umask of whoever runs
    // the tests.
    chmod ((data + "/service.log").c_str(), 0644);

    ASSERT_TRUE (service.start()) << service.getLog();
    expectPrivate ("after a start on a folder others could read");
}

//==============================================================================
TEST (ServiceStore, AReplacedFileIsNoLongerServedAndIsRemoved)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();

    // This clip does two jobs: it creates the pack whose artwork is replaced below, and its own
    // file has to outlive all the replacements.
    auto clip = service.upload ("clip/upload_audio/", { { "pack", "Mine" } }, { { "audio_file", "a.wav", "audio/wav", ContentService::makeWav (0.05) } }, user.token);
    ASSERT_EQ (clip.status, 200) << clip.describe();
    auto packId = juce::String ((int) clip["pack_id"]);
    // Stored as round 0, so that round 1 already is a change of its file.
    auto preset = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product }, { "shared", "0" } },
                                  { { "preset_file", "u.fx", "text/xml", presetDocument ("Updated", 0) } }, user.token);
    ASSERT_EQ (preset.status, 200) << preset.describe();
    auto presetId = juce::String ((int) preset["preset"]["id"]);

    /** Sends the round's file; its link from the reply. */
    struct Case
    {
        const char* what;
        // Makes the content for a round. It must differ from round to round, because the old and
        // the new file are told apart on disk by their bytes.
        std::function<std::string (int round)> bytes;
        // Sends those bytes and returns the link in the reply, or a void value when the reply has
        // none, which the check for "media/" then catches.
        std::function<juce::var (const std::string& bytes)> send;
    };

    // Fixes the size and returns a function of the round, which shifts the colour: round 1 gives
    // 0xff152535 and round 3 gives 0xff1f2f3f. Picture and artwork need different sizes. With the
    // same one, round 3 of both would be the same bytes, and the count of files holding them would
    // be 2 instead of 1.
    auto png = [] (int size) { return [size] (int round) { return ContentService::makePng (juce::Colour ((juce::uint32) (0xff102030u + (juce::uint32) round * 0x50505u)), size); }; };

    // Two ways of replacing are covered: the first case gives no id, so its second and third
    // upload have to find the preset by its name, while the changed preset and the pack are named
    // by id. The lambdas hold references to the locals above and must not outlive this test.
    const Case cases[] {
        { "a preset uploaded again under its name", [] (int round) { return presetDocument ("Again", round); }, [&] (const std::string& bytes)
          {
              auto reply = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product } },
                                           { { "preset_file", "a.fx", "text/xml", bytes } }, user.token);
              return reply["preset"]["download_link"];
          } },
        { "a private preset's file changed", [] (int round) { return presetDocument ("Updated", round); }, [&] (const std::string& bytes)
          {
              // The id is that of the preset stored above with "shared" set to 0.
              auto reply = service.upload ("presets/update/", { { "id", presetId } }, { { "preset_file", "u.fx", "text/xml", bytes } }, user.token);
              return reply["preset"]["download_link"];
          } },
        { "a profile picture", png (16), [&] (const std::string& bytes)
          {
              auto reply = service.upload ("registration/upload_profile_image/", {}, { { "profile_image", "me.png", "image/png", bytes } }, user.token);
              return reply["profile_image"];
          } },
        { "a pack's artwork", png (24), [&] (const std::string& bytes)
          {
              auto reply = service.upload ("clips/pack/update/", { { "id", packId } }, { { "pack_image", "art.png", "image/png", bytes } }, user.token);
              return reply["image_link"];
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::pair<juce::String, std::string>> rounds;

        // All three rounds are sent before anything is checked, so the first file has to stay gone
        // through a further replacement as well.
        for (int round = 1; round <= 3; ++round)
        {
            auto bytes = c.bytes (round);
            auto link = pathOf (service, c.send (bytes));
            // An error reply or a link to somewhere else stops here, before its path could be
            // taken for one that rightly gives 404.
            ASSERT_TRUE (link.startsWith ("media/")) << round;
            rounds.push_back ({ link, bytes });
        }

        for (size_t i = 0; i < rounds.size(); ++i)
        {
            auto latest = i + 1 == rounds.size();
            // Asked with the owner's token, so that a 404 can't come from a missing sign-in.
            auto reply = service.get (rounds[i].first, {}, user.token);
            EXPECT_EQ (reply.status, latest ? 200 : 404) << "round " << i + 1;
            // A 404 alone would also fit a file that is merely no longer linked, so the disk is
            // searched too. With three rounds, the expected counts are 0, 0 and 1.
            EXPECT_EQ (filesHolding (service, rounds[i].second), latest ? 1 : 0) << "round " << i + 1;

            if (latest)
            {
                // Compared inside EXPECT_TRUE, which keeps raw picture bytes out of the message
                // when it fails.
                EXPECT_TRUE (reply.bytes == rounds[i].second);
            }
        }
    }

    // What was not replaced stays: the clip and the seeded catalogue's own files.
    EXPECT_EQ (service.get (pathOf (service, clip["download_link"]), {}, user.token).status, 200);
    auto pack = service.get ("presets/get_pack/", { { "id", juce::String (Catalogue::freePresetPackId) } });
    EXPECT_EQ (service.get (pathOf (service, pack["image_link"])).status, 200);
}

TEST (ServiceStore, WhatAKilledServiceLeftHalfWrittenIsRemovedAtItsNextStart)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();
    auto kept = service.upload ("clip/upload_audio/", {}, { { "audio_file", "kept.wav", "audio/wav", ContentService::makeWav (0.05) } }, user.token);
    ASSERT_EQ (kept.status, 200);
    auto keptPath = pathOf (service, kept["download_link"]);     // the port changes with the restart

    // An upload half received when the service is killed: its part stays in the spool.
    const auto spool = service.getDataFolder().getChildFile ("files/incoming");
    // The body opens with this boundary behind two dashes. The closing one, with two more dashes
    // after it, is left out, so the upload stays unfinished.
    const std::string boundary = "----half";
    const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"audio_file\"; filename=\"half.wav\"\r\n"
                             "Content-Type: audio/wav\r\n\r\n" + ContentService::makeWav (0.5);
    // Lives until the end of the test, so the connection is not closed from this side before the
    // service is killed.
    RawConnection upload (service.getPort());
    ASSERT_TRUE (upload.send ("POST /clip/upload_audio/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + user.token.toStdString()
                              + "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\nContent-Length: 2000000\r\n\r\n" + head));

    // send() can return before the service has written anything, so this waits for the part to
    // appear, for at most 500 * 10 ms = 5 seconds. The check after it fails if none came.
    for (int i = 0; i < 500 && spool.getNumberOfChildFiles (juce::File::findFiles) == 0; ++i)
        juce::Thread::sleep (10);

    ASSERT_EQ (spool.getNumberOfChildFiles (juce::File::findFiles), 1);
    // Killed, not stopped, so the service gets no chance to tidy up on its way out.
    service.kill();

    // And a file stored without its record ever being written.
    auto stray = service.getDataFolder().getChildFile ("files/ab/ab" + juce::String::repeatedString ("0", 30));
    // Placed after the kill, so it is the next start that first meets the file. It lies in a
    // subfolder, which the clean-up has to go into.
    ASSERT_TRUE (stray.getParentDirectory().createDirectory());
    ASSERT_TRUE (stray.replaceWithText ("a file nothing refers to"));

    ASSERT_TRUE (service.start()) << service.getLog();
    // Checked with no waiting: the clean-up has to be done by the time start() returns.
    EXPECT_EQ (spool.getNumberOfChildFiles (juce::File::findFiles), 0);
    EXPECT_FALSE (stray.exists());

    // Everything with a record is still there.
    auto clip = service.get (keptPath, {}, user.token);
    EXPECT_EQ (clip.status, 200);
    // Relies on makeWav giving the same bytes for the same length each time. The preset check
    // below relies on makePresetFile in the same way.
    EXPECT_TRUE (clip.bytes == ContentService::makeWav (0.05));
    auto download = service.get ("presets/download_preset/", { { "preset_name", Catalogue::freePreset }, { "product_name", Catalogue::product } });
    EXPECT_EQ (download.status, 200);
    EXPECT_EQ (download.bytes, ContentService::makePresetFile (Catalogue::freePreset, Catalogue::freePresetPack));
}

//==============================================================================
TEST (ServiceStore, NumbersOutOfTheirRangeAreRefusedAndNoReplyHoldsNull)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();

    // The tempo goes out as text, so that values no number type would carry reach the service as
    // written.
    auto uploadWithTempo = [&] (const juce::String& bpm, const juce::String& title)
    {
        return service.upload ("clip/upload_audio/", { { "title", title }, { "bpm", bpm } },
                               { { "audio_file", "t.wav", "audio/wav", ContentService::makeWav (0.05) } }, user.token);
    };

    // Each fails in its own way. 1e309 is beyond the largest double (about 1.8e308) and becomes
    // infinity when parsed. 0x1p400 is a valid hexadecimal float, finite but about 2.6e120. -5 and
    // 1000 are plain numbers outside the range, and 12abc starts with a number but does not end
    // with it.
    for (auto* bpm : { "inf", "-inf", "1e309", "nan", "-5", "1000", "12abc", "0x1p400" })
    {
        auto reply = uploadWithTempo (bpm, "Tempo");
        EXPECT_EQ (reply.status, 400) << bpm << ": " << reply.describe();
        // The message has to name the field, which shows that the tempo was refused and not
        // something else in the upload.
        EXPECT_TRUE (reply.error().contains ("bpm")) << reply.error();
    }

    auto kept = uploadWithTempo ("120.5", "Tempo");
    ASSERT_EQ (kept.status, 200) << kept.describe();
    // 120.5 has an exact binary form, so comparing with == is sound here.
    EXPECT_EQ ((double) kept["bpm"], 120.5);

    // Limits of a search are treated differently from an uploaded tempo: infinite ones are
    // answered with 200, not refused.
    for (auto& fields : std::vector<ContentService::Fields> { { { "search", "Tempo" } }, { { "search", "" }, { "bpm_low", "inf" }, { "bpm_high", "1e309" } } })
    {
        auto search = service.post ("audioclip/search_audio/", fields);
        ASSERT_EQ (search.status, 200);
        // JSON has no way to write infinity or NaN, and writers often put null instead. The raw
        // text is searched, so a title with "null" in it would fail this too.
        EXPECT_FALSE (search.body.contains ("null")) << search.body;
    }

    // The refused uploads carried the same title, so finding a single clip also shows that none of
    // them was stored.
    auto found = service.post ("audioclip/search_audio/", { { "search", "Tempo" } });
    ASSERT_EQ (found["clips"].size(), 1);
    EXPECT_EQ ((double) found["clips"][0]["bpm"], 120.5);
}

TEST (ServiceStore, TextThatIsNotUtf8IsRefusedAndTextThatIsComesBackExactly)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();
    // The catalogue has files of its own from the start, so the later check compares with this
    // count and not with zero.
    const auto filesBefore = service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true).size();

    // httplib's item lists field, content, file name and type in that order, while this takes the
    // name before the content. Everything stays std::string, so malformed bytes reach the request
    // unchanged.
    auto file = [] (const char* field, const std::string& name, const std::string& bytes)
    {
        return httplib::MultipartFormData { field, bytes, name, "application/octet-stream" };
    };

    // With no file name, httplib sends the item as an ordinary form field.
    auto text = [] (const char* field, const std::string& value)
    {
        return httplib::MultipartFormData { field, value, "", "" };
    };

    const auto product = text ("product_name", Catalogue::product);

    struct Case { const char* what; std::string path; httplib::MultipartFormDataItems items; };

    // C0 AF and E0 80 AF are longer spellings of "/", ED A0 80 is the surrogate U+D800, F4 90 80
    // 80 would be U+110000, C3 28 lacks its second byte, and FF and a lone 80 start no character.
    // "&#xD800;" is plain ASCII, so it is caught once the XML is read, not in the bytes. The
    // literal is split before "b" because a hex escape would swallow that letter as another digit.
    const Case uploads[] {
        { "a preset with an overlong \"/\"", "presets/upload_preset/", { product, file ("preset_file", "p.fx", "<Preset name=\"a\xC0\xAF" "b\"><asset/></Preset>") } },
        { "a preset with a surrogate", "presets/upload_preset/", { product, file ("preset_file", "p.fx", "<Preset name=\"a\xED\xA0\x80\"><asset/></Preset>") } },
        { "a preset naming a surrogate", "presets/upload_preset/", { product, file ("preset_file", "p.fx", "<Preset name=\"a&#xD800;\"><asset/></Preset>") } },
        { "a preset beyond U+10FFFF", "presets/upload_preset/", { product, file ("preset_file", "p.fx", "<Preset name=\"a\xF4\x90\x80\x80\"><asset/></Preset>") } },
        { "a crash log with C0 80", "crashlogs/report_crash/", { file ("crash_file", "log", "crashed \xC0\x80 here") } },
        { "a preset's comments", "presets/upload_preset/", { product, text ("comments", "\xC3\x28"), file ("preset_file", "p.fx", presetDocument ("Fine", 1)) } },
        { "a clip's title", "clip/upload_audio/", { text ("title", "Kick \xE0\x80\xAF"), file ("audio_file", "k.wav", ContentService::makeWav (0.05)) } },
        { "a clip's file name", "clip/upload_audio/", { file ("audio_file", "k\xFF.wav", ContentService::makeWav (0.05)) } },
        { "a crash report's product", "crashlogs/report_crash/", { text ("product_name", "\x80"), file ("crash_file", "log", "a crash") } },
    };

    for (auto& c : uploads)
    {
        // The rest of each request is well formed and the token is sent with it, so the bad text
        // is what is left to refuse.
        auto reply = service.uploadBytes (c.path, c.items, user.token);
        EXPECT_EQ (reply.status, 415) << c.what << ": " << reply.describe();
    }

    struct Form { const char* what; std::string path; httplib::Params fields; };

    // ED BF BF is the last surrogate, U+DFFF. F8 opens a five-byte form that UTF-8 does not have,
    // and C1 BF is a two-byte spelling of U+007F, which fits in one byte.
    const Form forms[] {
        { "a session report", "usage/start_session/", { { "product_name", "Groove \xC0\x80" } } },
        { "an error e-mail", "send_error_email/", { { "subject", "\xED\xBF\xBF" } } },
        { "a headline", "registration/set_user_info/", { { "headline", "\xF8\x88\x80\x80\x80" } } },
        { "a new account's name", "customer/register/", { { "email", "bytes@example.com" }, { "password", "a long password" }, { "user_name", "\xC1\xBF" } } },
    };

    for (auto& f : forms)
    {
        auto reply = service.postBytes (f.path, f.fields, user.token);
        EXPECT_EQ (reply.status, 415) << f.what << ": " << reply.describe();
    }

    // Nothing of it was kept.
    EXPECT_EQ (service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true).size(), filesBefore);
    EXPECT_EQ (service.post ("customer/get_info/", {}, user.token)["headline"].toString(), "");
    // Just the name was malformed, but the whole registration has to be refused: its address and
    // password must not open an account.
    EXPECT_EQ (service.signIn ("bytes@example.com", "a long password"), "");

    // Text beyond ASCII comes back as it was sent.
    const juce::String name = juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83 \xf0\x9f\xa5\x81");
    // The same text travels by two routes, as a form field and as an attribute in the uploaded
    // document, and has to survive both.
    auto preset = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product }, { "comments", name } },
                                  { { "preset_file", "g.fx", "text/xml", "<Preset name=\"" + name.toStdString() + "\"><asset/></Preset>" } }, user.token);
    ASSERT_EQ (preset.status, 200) << preset.describe();
    EXPECT_EQ (preset["preset"]["name"].toString(), name);
    EXPECT_EQ (preset["preset"]["comments"].toString(), name);
}

TEST (ServiceStore, TextTheServiceCutsKeepsWholeCharacters)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();
    // Leaves 600 characters in 1500 bytes, well past the limits of 40, 200 and 254 characters
    // checked below. 200 of them take 500 bytes, so a limit counted in bytes would keep 80
    // characters and fail the comparison.
    const auto text = mixedWidthText (601).substring (1);     // "ä€🥁a..." from its second character
    // 10200 characters, to pass the limit of 10000 for tags and comments.
    const auto longText = mixedWidthText (10201).substring (1);

    // As multipart fields: encoded in a form, these would pass its 8192 bytes.
    ASSERT_EQ (service.upload ("usage/start_session/", { { "user_email", text }, { "product_name", text }, { "version", text },
                                                         { "OS", text }, { "region", text } }, {}).status, 200);
    ASSERT_EQ (service.upload ("crashlogs/report_crash/", { { "product_name", text }, { "version", text }, { "OS", text }, { "user_email", text } },
                               { { "crash_file", "crashLog", "text/plain", "a crash" } }).status, 200);

    // The file name is 604 characters with its ending, so the 200 that are kept hold nothing of
    // ".wav".
    auto clip = service.upload ("clip/upload_audio/", { { "title", "Cut" }, { "type", text }, { "tags", longText } },
                                { { "audio_file", text + ".wav", "audio/wav", ContentService::makeWav (0.05) } }, user.token);
    ASSERT_EQ (clip.status, 200) << clip.describe();

    auto xmlText = [] (const juce::String& t) { return t.toStdString(); };     // no markup in it
    auto preset = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product } },
                                  { { "preset_file", "p.fx", "text/xml", "<Preset name=\"" + xmlText (text) + "\" tags=\"" + xmlText (longText)
                                                                            + "\" comments=\"" + xmlText (longText) + "\"><asset/></Preset>" } }, user.token);
    ASSERT_EQ (preset.status, 200) << preset.describe();

    // A title taken from the file's name is cut as a title is.
    auto untitled = service.upload ("clip/upload_audio/", {}, { { "audio_file", text + ".wav", "audio/wav", ContentService::makeWav (0.05) } }, user.token);
    ASSERT_EQ (untitled.status, 200) << untitled.describe();

    // The session and crash report texts are read from the store itself, which firstRow expects to
    // find stopped. The clip and preset texts come from the replies.
    service.stop();
    // Newest row first, which is the one sent above even if the table held others before.
    auto session = firstRow (service, "SELECT user_email, product_name, version, os, region FROM sessions ORDER BY id DESC");
    auto crash = firstRow (service, "SELECT product_name, version, os, user_email FROM crash_reports ORDER BY id DESC");
    // Fatal, because the table below indexes both rows and an empty one would be read out of
    // bounds.
    ASSERT_EQ (session.size(), 5u);
    ASSERT_EQ (crash.size(), 4u);

    struct Case { const char* what; juce::String kept; int characters; };

    const Case cases[] {
        { "a session's e-mail", session[0], 254 }, { "a session's product", session[1], 200 }, { "a session's version", session[2], 40 },
        { "a session's system", session[3], 200 }, { "a session's region", session[4], 200 },
        { "a crash report's product", crash[0], 200 }, { "a crash report's version", crash[1], 40 },
        { "a crash report's system", crash[2], 200 }, { "a crash report's e-mail", crash[3], 254 },
        { "a clip's type", clip["type"].toString(), 200 }, { "a clip's tags", clip["tags"].toString(), 10000 },
        { "a clip's file name", clip["filename"].toString(), 200 },
        { "a preset's name from its file", preset["preset"]["name"].toString(), 200 },
        { "a preset's tags from its file", preset["preset"]["tags"].toString(), 10000 },
        { "a preset's comments from its file", preset["preset"]["comments"].toString(), 10000 },
        { "a title from a file name", untitled["title"].toString(), 200 },
    };

    for (auto& c : cases)
    {
        // The description chooses the source: one with "tags" or "comments" in it is compared with
        // longText, any other with text. A new case has to be worded to match what was sent for
        // it.
        const auto& source = juce::String (c.what).contains ("tags") || juce::String (c.what).contains ("comments") ? longText : text;
        EXPECT_EQ (c.kept, source.substring (0, c.characters)) << c.what;
        // U+FFFD is what decoders commonly put in place of a broken character, so it would betray
        // a cut through the middle of one.
        EXPECT_FALSE (c.kept.containsChar (0xfffd)) << c.what;
    }
}

TEST (ServiceStore, AnUntitledUploadsLongFileNameMakesNoLongTitle)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();
    const auto name = juce::String::repeatedString ("Long ", 12000);      // 60000 characters

    for (int i = 0; i < 3; ++i)
    {
        auto clip = service.upload ("clip/upload_audio/", { { "pack", "Long Names" } },
                                    { { "audio_file", name + juce::String (i) + ".wav", "audio/wav", ContentService::makeWav (0.05) } }, user.token);
        ASSERT_EQ (clip.status, 200) << clip.describe();
        // "Long " is 5 characters, so the title is 40 of them and ends in a space, which has to be
        // kept. The number at the end of each file name is cut off, and the three clips share one
        // title.
        EXPECT_EQ (clip["title"].toString(), name.substring (0, 200));
    }

    auto found = service.post ("audioclip/search_audio/", { { "pack_name", "Long Names" } });
    ASSERT_EQ (found["clips"].size(), 3);
    // Three full names would come to 180000 characters. The titles take 600, and the rest of the
    // 8000 is room for the other fields.
    EXPECT_LT (found.body.length(), 8000) << "a search of three such clips";
}

TEST (ServiceStore, SearchesIgnoreLetterCaseBeyondAsciiAlsoInRowsStoredBefore)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();
    auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };

    // Title, tags and pack each get a capital beyond ASCII, so that a search can be tried on each.
    // The literals are split after \x9c because "b" would otherwise be read as a further hex
    // digit.
    ASSERT_EQ (service.upload ("clip/upload_audio/", { { "title", utf8 ("\xc3\x84rger Loop") }, { "tags", utf8 ("\xc3\x9c" "bung") },
                                                      { "pack", utf8 ("Proberaum \xc3\x9c" "bungen") } },
                               { { "audio_file", "a.wav", "audio/wav", ContentService::makeWav (0.05) } }, user.token).status, 200);
    ASSERT_EQ (service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product }, { "pack", utf8 ("S\xc3\xbc\xc3\x9f" "e Sachen") } },
                               { { "preset_file", "s.fx", "text/xml", utf8 ("<Preset name=\"Stra\xc3\x9f" "e Groove\"><asset/></Preset>").toStdString() } },
                               user.token).status, 200);

    // A title an earlier version stored, put in as it would have left it.
    service.stop();
    // Written past the service, so nothing the service may prepare for searching when it stores a
    // title has been done for this one. The uploaded clip must not be number 1, as its title is
    // searched for below.
    ASSERT_TRUE (runSql (service, "UPDATE clips SET title = '\xc3\x96ltank Hit' WHERE id = 1;"));
    ASSERT_TRUE (service.start()) << service.getLog();

    struct Case { const char* path; const char* search; const char* list; const char* key; juce::String found; };

    // "übung" has to find the clip by its tag, since the title lacks the word. "ß" folds to "ss",
    // so "STRASSE" finds "Straße" and "süsse" finds "Süße". The expected names keep the spelling
    // they were stored with: folding is for comparing, not for what is returned.
    const Case cases[] {
        { "audioclip/search_audio/", "\xc3\xa4rger", "clips", "title", utf8 ("\xc3\x84rger Loop") },
        { "audioclip/search_audio/", "\xc3\x84RGER", "clips", "title", utf8 ("\xc3\x84rger Loop") },
        { "audioclip/search_audio/", "\xc3\xbc" "bung", "clips", "title", utf8 ("\xc3\x84rger Loop") },
        { "audioclip/search_audio/", "\xc3\xb6ltank", "clips", "title", utf8 ("\xc3\x96ltank Hit") },
        { "audioclip/search_audio/", "\xc3\x96LTANK HIT", "clips", "title", utf8 ("\xc3\x96ltank Hit") },
        { "clip/search_packs/", "\xc3\xbc" "bungen", "packs", "name", utf8 ("Proberaum \xc3\x9c" "bungen") },
        { "presets/get_presets/", "STRASSE", "presets", "name", utf8 ("Stra\xc3\x9f" "e Groove") },
        { "presets/get_presets/", "stra\xc3\x9f" "e", "presets", "name", utf8 ("Stra\xc3\x9f" "e Groove") },
        { "presets/search_packs/", "S\xc3\x9c\xc3\x9f" "E", "packs", "name", utf8 ("S\xc3\xbc\xc3\x9f" "e Sachen") },
        { "presets/search_packs/", "s\xc3\xbc" "sse", "packs", "name", utf8 ("S\xc3\xbc\xc3\x9f" "e Sachen") },
    };

    for (auto& c : cases)
    {
        auto reply = service.post (c.path, { { "search", utf8 (c.search) }, { "product_name", Catalogue::product } });
        ASSERT_EQ (reply.status, 200) << c.path << " " << c.search;
        auto list = reply[c.list];
        // Exactly one hit: this fails a search that finds nothing and also one that ignores the
        // word and returns the whole catalogue.
        ASSERT_EQ (list.size(), 1) << c.path << " " << c.search << ": " << reply.body;
        EXPECT_EQ (list[0][c.key].toString(), c.found) << c.search;
    }

    // A word found in nothing still finds nothing.
    EXPECT_EQ (service.post ("audioclip/search_audio/", { { "search", utf8 ("\xc3\xa4rgerlich") } })["clips"].size(), 0);
}

//==============================================================================
TEST (ServiceAccounts, AnEmailAddressNamesOneAccountWhateverItsLetterCase)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    // One password for every account, so later sign-ins differ in the address alone.
    auto registerAs = [&] (const juce::String& email)
    {
        return service.post ("customer/register/", { { "email", email }, { "password", "a long password" } });
    };

    const auto first = utf8 ("\xc3\x84rger.\xc3\x96l@Example.io");     // Ärger.Öl@Example.io
    auto made = registerAs (first);
    ASSERT_EQ (made.status, 200) << made.describe();

    // One spelling in small letters and one in capitals. ASCII folding alone would leave "Ä" and
    // "ä" apart and let a second account in, where 409 is expected.
    for (auto* other : { "\xc3\xa4rger.\xc3\xb6l@example.io", "\xc3\x84RGER.\xc3\x96L@EXAMPLE.IO" })
        EXPECT_EQ (registerAs (utf8 (other)).status, 409) << other;

    // Full case folding: "ß" is "ss".
    ASSERT_EQ (registerAs (utf8 ("Stra\xc3\x9f" "e@example.io")).status, 200);
    EXPECT_EQ (registerAs ("STRASSE@example.io").status, 409);

    // Signed in under any spelling, the account keeps the address as it was given.
    auto signedIn = service.post ("customer/login/", { { "email", utf8 ("\xc3\xa4rger.\xc3\xb6l@EXAMPLE.io") }, { "password", "a long password" } });
    ASSERT_EQ (signedIn.status, 200) << signedIn.describe();
    // The same id shows that the other spelling reached the first account and did not open a new
    // one.
    EXPECT_EQ ((int) signedIn["id"], (int) made["id"]);
    EXPECT_EQ (signedIn["email"].toString(), first);

    // A store of an earlier version kept two accounts that only such case told apart: it still
    // opens, each account signs in under its own spelling and no third one is made.
    service.stop();
    // The index goes first, as SQLite will not drop a column that an index uses. Both rows copy
    // the password hash of the first account, so its password opens them as well, and the balances
    // 7 and 9 tell them apart later.
    ASSERT_TRUE (runSql (service, "DROP INDEX users_by_email_key; ALTER TABLE users DROP COLUMN email_key;"
                                  "INSERT INTO users (email, user_name, password_hash, balance, created) "
                                  "  SELECT '\xc3\xb6laf@example.io', 'Olaf', password_hash, 7, 0 FROM users WHERE id = " + std::to_string ((int) made["id"]) + ";"
                                  "INSERT INTO users (email, user_name, password_hash, balance, created) "
                                  "  SELECT '\xc3\x96laf@example.io', 'Olaf', password_hash, 9, 0 FROM users WHERE id = " + std::to_string ((int) made["id"]) + ";"));
    ASSERT_TRUE (service.start()) << service.getLog();

    for (auto& account : std::vector<std::pair<const char*, int>> { { "\xc3\xb6laf@example.io", 7 }, { "\xc3\x96laf@example.io", 9 } })
    {
        auto reply = service.post ("customer/login/", { { "email", utf8 (account.first) }, { "password", "a long password" } });
        ASSERT_EQ (reply.status, 200) << reply.describe();
        // Both addresses fold to the same text, so the exact spelling has to decide. A service
        // that took the first match would return one balance for both.
        EXPECT_EQ ((int) reply["balance"], account.second);
        EXPECT_EQ (reply["email"].toString(), utf8 (account.first));
    }

    // "ÖLAF" equals neither stored address letter for letter, so the refusal has to come from the
    // folded comparison, even though two accounts already share that folded form.
    EXPECT_EQ (registerAs (utf8 ("\xc3\x96LAF@example.io")).status, 409);
    // The account from before the table was changed still signs in.
    EXPECT_EQ (service.post ("customer/login/", { { "email", first }, { "password", "a long password" } }).status, 200);
}
