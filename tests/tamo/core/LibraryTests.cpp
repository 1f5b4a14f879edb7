/*
 * Exercises the store that keeps each meeting as a folder with a meeting.json, on the real file
 * system under a temporary home. The tests take records through creation, listing, saving,
 * dropping audio and deletion, and compare the files left behind as well as the values returned. A
 * meeting is identified by its folder's name, so an id inside a record cannot lead an operation
 * elsewhere. A shared list of callbacks announces changes, and the fixture counts them to tell
 * which operations report one. The last tests cover the clock text and the Markdown export.
 */
#include "tamo/core/Library.h"

#include "TestHome.h"
#include "platform/error/FileError.h"
#include "tamo/core/Log.h"
#include "tamo/core/Words.h"
#include "velora/shared/DecodingError.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <regex>

namespace {

namespace fsys = std::filesystem;
using tamo::Date;
using tamo::InternetDate;
using tamo::Library;
using tamo::Meeting;
using tamo::testing::fixture;
using tamo::testing::readFile;
using tamo::testing::writeFile;
using namespace std::chrono_literals;

unsigned modeOf(const fsys::path& path) {
    // Zeroed so that a path which cannot be examined gives mode 0, which matches none of the modes
    // expected here.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray special bit
    // fails a comparison with 0700 too.
    return info.st_mode & 07777;
}

// Keeps the order of the list, so one comparison covers both which meetings are listed and how
// they are sorted.
std::vector<std::string> idsOf(const std::vector<Meeting>& meetings) {
    std::vector<std::string> ids;
    for (const Meeting& meeting : meetings) ids.push_back(meeting.id);
    return ids;
}

// The added one stands for a last line without a newline: "a\n\nb" has two newlines and counts as
// three lines.
std::size_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; }

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Markdown tests compare English headings and labels word for word, so the language is
        // fixed here.
        tamo::Words::english = true;
        // The list belongs to the class and outlives the fixture. TearDown has to clear it, or a
        // later change would call into a destroyed test object.
        Library::onChange.push_back([this] { ++changes; });
    }
    void TearDown() override { Library::onChange.clear(); }

    // A meeting folder holding `text` as its meeting.json.
    fsys::path storeRaw(const std::string& name, const std::string& text) {
        // Writes past the Library, so that any text can be stored as a record and no change is
        // counted.
        const fsys::path folder = Library::root() / name;
        fsys::create_directories(folder);
        writeFile(folder / "meeting.json", text);
        return folder / "meeting.json";
    }

    // Built before SetUp runs, so the store already lies inside the temporary home when a test
    // first uses it.
    tamo::testing::TestHome home;
    int changes = 0;
};

TEST_F(LibraryTest, NewMeetingMakesAnOwnerOnlyFolderAndItsFirstRecord) {
    // The 123 ms should appear in the id, which counts milliseconds, but not in the stored date,
    // which holds whole seconds.
    const Date start = *InternetDate::parse("2026-03-05T14:07:09Z") + 123ms;
    const Meeting meeting = Library::newMeeting("Zoom", start);
    EXPECT_TRUE(std::regex_match(meeting.id, std::regex(R"(^\d{13}-[0-9a-f]{8}$)"))) << meeting.id;
    // 14:07:09Z on 5 March 2026 is 1772719629 s after 1970, and the 123 ms follow as the last
    // three digits.
    EXPECT_TRUE(meeting.id.starts_with("1772719629123-"));
    EXPECT_EQ(meeting.status, Meeting::Status::recording);
    EXPECT_EQ(meeting.app, "Zoom");
    EXPECT_EQ(changes, 1);

    const fsys::path folder = *Library::folder(meeting.id);
    EXPECT_EQ(folder, home.data() / "Tamo" / "Meetings" / meeting.id);
    // The folders made on the way are checked as well, since each of them must be closed to other
    // users and not just the innermost.
    for (const fsys::path& created : {home.data(), home.data() / "Tamo", Library::root(), folder}) {
        EXPECT_EQ(modeOf(created), 0700u) << created;
    }
    EXPECT_EQ(modeOf(folder / "meeting.json"), 0600u);
    ASSERT_EQ(Library::all().size(), 1u);
    // Read back from disk, so the 123 ms are gone.
    EXPECT_EQ(Library::all()[0].startedAt, *InternetDate::parse("2026-03-05T14:07:09Z"));
    // The same start gives the same thirteen digits, so the suffix has to tell the two apart. An
    // empty application name is accepted.
    EXPECT_NE(Library::newMeeting("", start).id, meeting.id);
}

TEST_F(LibraryTest, ListsReadableMeetingsNewestFirstAndLeavesTheRestAlone) {
    storeRaw("1760600000000-0a1b2c3d", fixture("minimal.json"));
    storeRaw("1760600000009-0a1b2c3d", fixture("unknown-members.json"));
    storeRaw("1760600000005-0a1b2c3d", fixture("null-name.json"));
    storeRaw("1760600000004-0a1b2c3d", fixture("offset-date.json"));
    // These folders are named like the good ones, so only the contents of their records keep them
    // off the list.
    const std::vector<fsys::path> unreadable{
        storeRaw("1760600000001-0a1b2c3d", fixture("no-app.json")),
        storeRaw("1760600000002-0a1b2c3d", fixture("status-done.json")),
        storeRaw("1760600000003-0a1b2c3d", fixture("fractional-date.json")),
        storeRaw("1760600000007-0a1b2c3d", "{\"id\": \"trunc"),
    };
    // A folder without a record and a loose file in the root must neither be listed nor stop the
    // listing.
    fsys::create_directories(Library::root() / "1760600000008-emptyfld");
    writeFile(Library::root() / "stray.txt", "not a meeting");

    // The record in folder ...009 says "1760600000006-0a1b2c3d": it is listed
    // under the folder it was read from.
    EXPECT_EQ(idsOf(Library::all()), (std::vector<std::string>{"1760600000009-0a1b2c3d", "1760600000005-0a1b2c3d",
                                                              "1760600000004-0a1b2c3d", "1760600000000-0a1b2c3d"}));
    for (const fsys::path& file : unreadable) EXPECT_TRUE(fsys::exists(file)) << file;
    EXPECT_EQ(readFile(unreadable[0]), fixture("no-app.json"));
    // Listing only reads, so it announces no change, not even when it meets records it cannot use.
    EXPECT_EQ(changes, 0);
}

// A record whose "id" names another folder (a copied folder, a hand edit, a
// damaged file) is keyed on its own folder: saving and deleting it never
// touch the folder its id names.
TEST_F(LibraryTest, ARecordWhoseIdNamesAnotherFolderActsOnlyOnItsOwn) {
    const std::string victim = "1760600000000-0a1b2c3d";
    const std::string victimRecord = fixture("minimal.json");
    struct Case {
        std::string name;
        std::string id;  // the record's own "id"
    };
    // Each id would lead away from the copy if it were joined to the root as a path. An empty id
    // or "." gives the root itself, where a delete would take the whole store.
    const std::vector<Case> cases{
        {"another meeting", victim},
        {"a path out of the store", "../../victim"},
        {"an empty id", ""},
        {"the store's root", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves the other meeting behind, so each case starts from an empty
        // store.
        fsys::remove_all(Library::root());
        storeRaw(victim, victimRecord);
        writeFile(Library::root() / victim / "mic.pcm", "audio");
        const std::string copy = "1760600000001-0a1b2c3d";
        // dump quotes and escapes the id, so the record stays valid JSON whatever the case holds.
        storeRaw(copy, "{\"id\": " + nlohmann::json(c.id).dump() +
                           ", \"startedAt\": \"2026-03-05T14:07:09Z\", \"app\": \"Zoom\", \"status\": \"recording\"}");

        EXPECT_EQ(idsOf(Library::all()), (std::vector<std::string>{copy, victim}));
        auto read = Library::read(copy);
        ASSERT_TRUE(read);
        // The id handed out is the folder's name and not the text in the file. The save, the audio
        // drop and the delete below depend on this to stay inside the copy.
        EXPECT_EQ(read->id, copy);
        read->status = Meeting::Status::processing;
        Library::save(*read);
        EXPECT_EQ(Library::read(copy)->status, Meeting::Status::processing);
        Library::dropAudio(read->id);
        Library::deleteMeeting(read->id);

        EXPECT_FALSE(fsys::exists(Library::root() / copy));
        // Compared byte for byte, so even a rewrite of the other record with the same meaning
        // would fail.
        EXPECT_EQ(readFile(Library::root() / victim / "meeting.json"), victimRecord);
        EXPECT_EQ(readFile(Library::root() / victim / "mic.pcm"), "audio");
    }
    // Flushed so that lines still waiting to be written are in the file before it is read.
    tamo::Log::flush();
    const std::string log = readFile(tamo::Log::file());
    EXPECT_NE(log.find("meeting id differs from its folder"), std::string::npos) << log;
    EXPECT_NE(log.find("folder=1760600000001-0a1b2c3d"), std::string::npos) << log;
}

// A record that can't be used stays on disk as it was, is not listed, and
// the log says which file and that it was kept.
TEST_F(LibraryTest, ADamagedRecordIsKeptAndLogged) {
    // Both dates are well formed, but 64-bit nanoseconds counted from 1970 run out in 2262. They
    // have to be refused, as a wrapped value would pass for some other date.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not JSON", "{\"id\": \"trunc"},
        {"a date the clock cannot hold",
         R"({"id": "1760600000002-0a1b2c3d", "startedAt": "6026-03-05T14:07:09Z", "app": "Zoom", "status": "ready"})"},
        {"an end date the clock cannot hold",
         R"({"id": "1760600000002-0a1b2c3d", "startedAt": "2026-03-05T14:07:09Z", "endedAt": "9999-12-31T23:59:59Z",)"
         R"( "app": "Zoom", "status": "ready"})"},
    };
    int n = 0;
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The counter gives each case its own folder, so the path looked for in the log cannot be
        // one that an earlier case left there.
        const std::string folder = "176060000000" + std::to_string(n++) + "-0a1b2c3d";
        const fsys::path file = storeRaw(folder, text);
        EXPECT_TRUE(Library::all().empty());
        EXPECT_FALSE(Library::read(folder));
        EXPECT_EQ(readFile(file), text);
        tamo::Log::flush();
        const std::string log = readFile(tamo::Log::file());
        EXPECT_NE(log.find("path=" + file.string()), std::string::npos) << log;
        EXPECT_NE(log.find("kept=on disk, not listed"), std::string::npos) << log;
        fsys::remove_all(file.parent_path());
    }
}

TEST_F(LibraryTest, AMissingRootListsNothing) { EXPECT_TRUE(Library::all().empty()); }

TEST_F(LibraryTest, SaveReplacesTheRecordAndRunsTheCallbacksInOrder) {
    Meeting meeting = Library::newMeeting("Zoom", std::chrono::system_clock::now());
    std::vector<int> order;
    Library::onChange.push_back([&] { order.push_back(1); });
    Library::onChange.push_back([&] { order.push_back(2); });
    meeting.status = Meeting::Status::ready;
    meeting.turns = {{"Me", 1, 2, "Hello"}};
    Library::save(meeting);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // One change comes from newMeeting and one from the save.
    EXPECT_EQ(changes, 2);
    const fsys::path file = *Library::folder(meeting.id) / "meeting.json";
    EXPECT_EQ(Meeting::decode(readFile(file)).turns, meeting.turns);
    EXPECT_EQ(modeOf(file), 0600u);
    // Exactly one entry: saving must leave no temporary file beside meeting.json.
    EXPECT_EQ(std::distance(fsys::directory_iterator(file.parent_path()), fsys::directory_iterator()), 1);
}

TEST_F(LibraryTest, AFailedSaveKeepsThePreviousFileAndRunsNoCallback) {
    Meeting meeting = Library::newMeeting("Zoom", std::chrono::system_clock::now());
    const fsys::path file = *Library::folder(meeting.id) / "meeting.json";
    const std::string before = readFile(file);
    // newMeeting has already counted one change; from zero, the check at the end sees the failed
    // saves only.
    changes = 0;

    // JSON has no way to write NaN, so encoding the record throws, and the file must still hold
    // its old text.
    meeting.timings = {{"words", std::nan("")}};
    EXPECT_THROW(Library::save(meeting), velora::EncodingError);
    EXPECT_EQ(readFile(file), before);

    Meeting elsewhere = meeting;
    // Cleared so that the missing folder is the only reason left for the second save to fail.
    elsewhere.timings.reset();
    elsewhere.id = "1760600000000-deadbeef";  // no folder
    EXPECT_THROW(Library::save(elsewhere), platform::FileError);
    // Saving does not make the folder, so a late save cannot bring back a meeting that was
    // deleted.
    EXPECT_FALSE(fsys::exists(Library::root() / elsewhere.id));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(std::distance(fsys::directory_iterator(file.parent_path()), fsys::directory_iterator()), 1);
}

TEST_F(LibraryTest, IdsThatAreNotOneFolderNameAreRefused) {
    // This is where "../x" leads from the Meetings folder, so an id joined without a check would
    // cost this file.
    const fsys::path outside = home.data() / "Tamo" / "x";
    fsys::create_directories(outside);
    writeFile(outside / "mic.pcm", "keep");
    for (const char* id : {"", ".", "..", "../x", "a/b", "/etc"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Library::folder(id));
        Meeting meeting;
        meeting.id = id;
        // A save has data to lose and therefore throws, while the two removals below return
        // quietly for the same ids.
        EXPECT_THROW(Library::save(meeting), platform::FileError);
        Library::dropAudio(id);
        Library::deleteMeeting(id);
    }
    EXPECT_EQ(readFile(outside / "mic.pcm"), "keep");
    // Deleting the id ".." would have removed this folder.
    EXPECT_TRUE(fsys::exists(Library::root().parent_path()));
}

TEST_F(LibraryTest, DropAudioRemovesOnlyTheSamplesAndDeleteRemovesTheFolder) {
    const Meeting meeting = Library::newMeeting("Zoom", std::chrono::system_clock::now());
    const fsys::path folder = *Library::folder(meeting.id);
    writeFile(folder / "mic.pcm", "m");
    writeFile(folder / "others.pcm", "o");
    writeFile(folder / "voices.json", "{}");
    changes = 0;
    Library::dropAudio(meeting.id);
    Library::dropAudio(meeting.id);  // already gone: nothing happens
    EXPECT_FALSE(fsys::exists(folder / "mic.pcm"));
    EXPECT_FALSE(fsys::exists(folder / "others.pcm"));
    EXPECT_TRUE(fsys::exists(folder / "voices.json"));
    // Dropping audio announces no change, whether or not there were samples to remove.
    EXPECT_EQ(changes, 0);

    Library::deleteMeeting(meeting.id);
    EXPECT_FALSE(fsys::exists(folder));
    EXPECT_EQ(changes, 1);
    // Deleting a meeting that is already gone does not fail, and it still runs the callbacks.
    Library::deleteMeeting(meeting.id);
    EXPECT_EQ(changes, 2);
}

TEST(LibraryClock, MinutesBelowAnHourThenHours) {
    // Fractions are cut and not rounded, so 59.9 stays 0:59 and 3599.9 stays below the hour. 3725
    // is 3600 + 2 * 60 + 5, and minutes take two digits once an hour stands before them. Negative
    // times and NaN give 0:00.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},      {59.9, "0:59"},     {65, "1:05"},    {754, "12:34"}, {3599, "59:59"}, {3599.9, "59:59"},
        {3600, "1:00:00"}, {3725, "1:02:05"}, {7384, "2:03:04"}, {-3, "0:00"}, {std::nan(""), "0:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(Library::clock(seconds), text) << seconds;
}

TEST_F(LibraryTest, MarkdownOfABareMeetingIsThreeLines) {
    Meeting meeting;
    meeting.app = "Zoom";
    meeting.startedAt = std::chrono::system_clock::now();
    meeting.endedAt = meeting.startedAt + 59s;
    const std::string text = Library::markdown(meeting);
    // The title, an empty line and the date line, with no newline at the end.
    EXPECT_EQ(lineCount(text), 3u);
    EXPECT_TRUE(text.starts_with("# Call on Zoom\n\n"));
    // Whole minutes cut toward zero, no minimum.
    EXPECT_TRUE(text.ends_with(" \u00B7 0 min")) << text;

    // 59.6 seconds from late in one second to early in another.
    meeting.startedAt = *InternetDate::parse("2026-03-05T14:07:09Z") + 900ms;
    // This runs from 14:07:09.9 to 14:08:09.5. Cutting both times to whole seconds before
    // subtracting would give 60 s and thus 1 min, so the exact difference has to be cut instead.
    meeting.endedAt = meeting.startedAt + 59600ms;
    EXPECT_TRUE(Library::markdown(meeting).ends_with(" \u00B7 0 min")) << Library::markdown(meeting);

    meeting.endedAt.reset();
    // Without an end, the duration runs to the moment passed as the second argument: 185 s is 3
    // min and 5 s, written as 3.
    EXPECT_TRUE(Library::markdown(meeting, meeting.startedAt + 185s).ends_with(" \u00B7 3 min"));
}

TEST_F(LibraryTest, MarkdownDurationOfTheWidestSpanOfDates) {
    Meeting meeting;
    meeting.startedAt = *InternetDate::parse("1678-01-01T00:00:00Z");
    meeting.endedAt = *InternetDate::parse("2261-12-31T23:59:59Z");
    // 584 years with 141 leap days, less a second, in whole minutes.
    const std::int64_t minutes = ((584LL * 365 + 141) * 86400 - 1) / 60;
    // The span is about 1.84e19 ns, twice what a signed 64-bit count can hold, so the minutes
    // cannot come from a plain difference in nanoseconds.
    EXPECT_TRUE(Library::markdown(meeting).ends_with(" \u00B7 " + std::to_string(minutes) + " min"));
    // With the dates exchanged the span is negative. Cutting toward zero gives the same number
    // with a minus sign, while rounding down would give one minute more.
    std::swap(meeting.startedAt, *meeting.endedAt);
    EXPECT_TRUE(Library::markdown(meeting).ends_with(" \u00B7 -" + std::to_string(minutes) + " min"))
        << Library::markdown(meeting);
}

TEST_F(LibraryTest, MarkdownWritesVoicesNotesAndTranscriptInOrder) {
    Meeting meeting;
    meeting.app = "Zoom";
    meeting.startedAt = std::chrono::system_clock::now();
    meeting.endedAt = meeting.startedAt + 3725s;
    // Only the first voice has a name in its second member, so the text shows "Lena" for it and
    // keeps "Speaker 2" for the other, whose "Omar" must not appear.
    meeting.voices = {{"Speaker 1", "Lena", std::nullopt, std::nullopt, std::nullopt},
                      {"Speaker 2", std::nullopt, std::nullopt, "Omar", std::nullopt}};
    // The empty member after the title leaves the Summary heading with nothing under it. A step is
    // ticked when its last member is true, and one without a value stays open.
    meeting.notes = Meeting::Notes{"Plan", {}, {"Ship"}, {{"Me", "Book", std::nullopt}, {"Speaker 1", "Send", true}},
                                   std::nullopt};
    meeting.turns = {{"Speaker 1", 4, 8, "Hello."}, {"Me", 3725, 3726, "Bye."}};
    const std::string text = Library::markdown(meeting);
    // The date line changes with the moment of the run, so the exact comparison starts behind it;
    // " min\n" is five characters long, hence the + 5 below.
    const std::size_t dateEnd = text.find(" min\n");
    ASSERT_NE(dateEnd, std::string::npos);
    EXPECT_TRUE(text.starts_with("# Plan\n\n"));
    // "Lena" replaces "Speaker 1" in the steps and the transcript as well. The two spaces after
    // each time are a Markdown line break, which puts the words below the speaker.
    EXPECT_EQ(text.substr(dateEnd + 5),
              "Lena, Speaker 2\n"
              "\n## Summary\n"
              "\n## Decisions\n- Ship\n"
              "\n## Next steps\n- [ ] Book (Me)\n- [x] Send (Lena)\n"
              "\n## Transcript\n\n"
              "**Lena** 0:04  \nHello.\n\n"
              "**Me** 1:02:05  \nBye.\n");
    // 3725 / 60 is a little over 62, cut to 62.
    EXPECT_NE(text.find(" \u00B7 62 min\n"), std::string::npos);
}

}  // namespace
