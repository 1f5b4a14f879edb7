/*
 * Checks how a voice print is matched with known people and how those people are kept in a JSON
 * file. Matching works on a probe and a list in memory; the store tests go through People and then
 * look at the file itself. Reading leaves the file alone: records that do not read are skipped and
 * logged, and the next write first puts the damaged file aside under a dated name. The damage
 * tests therefore read, then write, then look at the folder, flushing the log before they search
 * it.
 */
#include "tamo/core/People.h"

#include "TestHome.h"
#include "tamo/core/Log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <regex>

namespace {

namespace fsys = std::filesystem;
using tamo::People;
using tamo::Person;
using tamo::testing::readFile;
using tamo::testing::writeFile;

// Gives three components even when c is left out. Prints of unequal length have similarity 0, so
// those meant to be compared need the same length.
std::vector<float> print(float a, float b, float c = 0) { return {a, b, c}; }

// The date is fixed, so two people built from the same arguments are equal, and a person read back
// from the file can be compared as a whole.
Person person(const std::string& id, const std::string& name, std::vector<std::vector<float>> prints) {
    return {id, name, std::move(prints), *tamo::InternetDate::parse("2026-03-05T14:07:09Z")};
}

// A print whose cosine with [1, 0] is `similarity`.
std::vector<float> atSimilarity(float similarity) {
    // The squares add up to 1, so the vector has length 1 and its first component is the cosine:
    // 0.6 gives [0.6, 0.8]. The argument must lie between -1 and 1, or the root is not a number.
    return {similarity, std::sqrt(1 - similarity * similarity)};
}

// The folder must exist, or the iterator throws. Its order is unspecified, so the tests use
// copies[0] only after checking that there is exactly one.
std::vector<fsys::path> damagedCopies(const fsys::path& folder) {
    std::vector<fsys::path> copies;
    for (const auto& entry : fsys::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("people.json.damaged-")) copies.push_back(entry.path());
    }
    return copies;
}

TEST(PeopleCosine, EdgeCases) {
    struct Case {
        std::vector<float> a, b;
        float expected;
    };
    // Unequal lengths, a zero vector and two empty ones give 0; dividing by their length of zero
    // would give not a number. [3, 4] with [4, 3] is 24 / (5 * 5) = 0.96.
    const Case cases[] = {
        {{0.3f, -2, 5}, {0.3f, -2, 5}, 1},
        {{1, 0}, {0, 1}, 0},
        {{1, 0}, {-1, 0}, -1},
        {{1, 2, 3}, {1, 2, 3, 4}, 0},
        {{0, 0, 0}, {1, 2, 3}, 0},
        {{}, {}, 0},
        {{3, 4}, {4, 3}, 0.96f},
    };
    for (const Case& c : cases) EXPECT_NEAR(People::cosine(c.a, c.b), c.expected, 1e-6);
}

TEST(PeopleMatch, TakesTheBestPersonFromThresholdOn) {
    const std::vector<float> probe{1, 0};
    EXPECT_FALSE(People::match(probe, {}));
    EXPECT_FALSE(People::match(probe, {person("A", "Lena", {atSimilarity(0.59f)})}));
    // A similarity of 0.6 is enough and 0.59 is not, so the threshold itself belongs to the
    // matches.
    const auto atThreshold = People::match(probe, {person("A", "Lena", {{0.6f, 0.8f}})});
    ASSERT_TRUE(atThreshold);
    EXPECT_EQ(atThreshold->person.id, "A");
    EXPECT_FLOAT_EQ(atThreshold->similarity, 0.6f);

    // A person counts by their best print: Omar's 0.62 is below both of Lena's, but his 0.9 wins.
    // Someone without prints takes no part and does no harm to the others.
    const auto best = People::match(probe, {person("A", "Lena", {atSimilarity(0.7f), atSimilarity(0.65f)}),
                                           person("B", "Omar", {atSimilarity(0.62f), atSimilarity(0.9f)}),
                                           person("C", "Ida", {})});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->person.id, "B");
    EXPECT_NEAR(best->similarity, 0.9f, 1e-5);

    // Both prints have cosine 1 with the probe, since length does not matter. On a tie the person
    // earlier in the list is kept.
    const auto tie = People::match(probe, {person("A", "Lena", {{2, 0}}), person("B", "Omar", {{1, 0}})});
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->person.id, "A");
    EXPECT_FALSE(People::match(probe, {person("C", "Ida", {})}));
    EXPECT_FALSE(People::match(probe, {person("D", "Kim", {{1, 0, 0}})}));  // other length
}

class PeopleStoreTest : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so the store starts out empty and no test
    // sees the people of another.
    tamo::testing::TestHome home;
};

TEST_F(PeopleStoreTest, RememberFindsByIdThenByNameInAnyCaseElseAppends) {
    EXPECT_TRUE(People::all().empty());
    const Person lena = People::remember("Lena", print(1, 0), std::nullopt);
    // A new id has the form of a UUID in capital hex digits.
    EXPECT_TRUE(std::regex_match(lena.id, std::regex("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")));
    const Person omar = People::remember("Omar", std::nullopt, std::nullopt);
    EXPECT_TRUE(omar.prints.empty());

    // The id finds Lena although the name differs, so the name is replaced and the print is added
    // to hers.
    const Person renamed = People::remember("Lena Hartl", print(0, 1), lena.id);
    EXPECT_EQ(renamed.id, lena.id);
    const Person respelled = People::remember("OMAR", print(0, 0, 1), std::nullopt);
    EXPECT_EQ(respelled.id, omar.id);
    // An id that nobody has does not create a person: the search goes on by name. Without a print,
    // the stored ones stay as they are.
    const Person unknownId = People::remember("lena hartl", std::nullopt, std::string("no-such-id"));
    EXPECT_EQ(unknownId.id, lena.id);

    const std::vector<Person> stored = People::all();
    ASSERT_EQ(stored.size(), 2u);
    // The last spelling given is the one stored, even where it served only to find the person. The
    // order of the list stays that of first entry.
    EXPECT_EQ(stored[0].name, "lena hartl");
    EXPECT_EQ(stored[0].prints, (std::vector<std::vector<float>>{print(1, 0), print(0, 1)}));
    EXPECT_EQ(stored[1].name, "OMAR");
    EXPECT_EQ(stored[1].prints, (std::vector<std::vector<float>>{print(0, 0, 1)}));
}

TEST_F(PeopleStoreTest, ASeventhPrintPushesOutTheOldest) {
    std::string id;
    // The first component numbers the prints. After seven calls, all finding Lena by name, 1 is
    // gone and 2 to 7 remain, oldest first.
    for (int k = 1; k <= 7; ++k) id = People::remember("Lena", print(float(k), 0), std::nullopt).id;
    const Person stored = People::all().at(0);
    ASSERT_EQ(stored.prints.size(), 6u);
    EXPECT_EQ(stored.prints.front()[0], 2.0f);
    EXPECT_EQ(stored.prints.back()[0], 7.0f);
    const Person unchanged = People::remember("Lena", std::nullopt, id);
    EXPECT_EQ(unchanged.prints, stored.prints);
}

TEST_F(PeopleStoreTest, TheFileIsCompactOwnerOnlyWithShortestFloats) {
    People::setAll({person("A", "Lena", {{0.1f, -2.5f, 1e-7f}})});
    const std::string text = readFile(People::file());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Floats are written with the fewest digits that read back as the same float; widened to
    // double, 0.1f would appear as 0.10000000149011612. The comparison at the end shows that
    // nothing is lost.
    EXPECT_NE(text.find("[[0.1,-2.5,1e-07]]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"lastHeard\":\"2026-03-05T14:07:09Z\""), std::string::npos);
    struct stat info {};
    ::stat(People::file().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(People::all(), (std::vector<Person>{person("A", "Lena", {{0.1f, -2.5f, 1e-7f}})}));
}

TEST_F(PeopleStoreTest, ForgetDropsEveryEntryWithTheId) {
    // setAll stores the list as given, repeated ids included, so forget has to go through all of
    // it and not stop at the first hit.
    People::setAll({person("A", "Lena", {}), person("B", "Omar", {}), person("A", "Lena again", {})});
    People::forget("A");
    ASSERT_EQ(People::all().size(), 1u);
    EXPECT_EQ(People::all()[0].id, "B");
    const std::string before = readFile(People::file());
    People::forget("missing");
    EXPECT_EQ(readFile(People::file()), before);
}

TEST_F(PeopleStoreTest, ADamagedStoreIsKeptAsideBeforeTheNextWriteWithItsReadableRecordsStillKnown) {
    const fsys::path folder = People::file().parent_path();
    fsys::create_directories(folder);
    // The first record has no lastHeard and does not read; the second is complete.
    const std::string damaged =
        R"([{"id":"A","name":"Lena","prints":[[1,0]]},{"id":"B","name":"Omar","prints":[],"lastHeard":"2026-03-05T14:07:09Z"}])";
    writeFile(People::file(), damaged);
    ASSERT_EQ(People::all().size(), 1u);
    EXPECT_EQ(People::all()[0].name, "Omar");
    EXPECT_TRUE(damagedCopies(folder).empty());  // reading changes nothing

    // This write would drop Lena's record from the store for good, so the old file is put aside
    // first, byte for byte.
    People::remember("Ida", std::nullopt, std::nullopt);
    const auto copies = damagedCopies(folder);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), damaged);
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex(R"(people\.json\.damaged-\d{8}T\d{6}Z)")));
    const auto kept = People::all();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "Omar");
    EXPECT_EQ(kept[1].name, "Ida");
    EXPECT_EQ(damagedCopies(folder).size(), 1u);  // the rewritten file reads whole

    writeFile(People::file(), "not json");
    // Nobody has this id, yet the damaged file is still set aside. Both copies may be made within
    // the same second, so the time in the name alone cannot keep them apart.
    People::forget("x");
    EXPECT_EQ(damagedCopies(folder).size(), 2u);  // a second damaged copy does not replace the first
}

// A store that does not read (a date beyond what the clock holds included:
// it would come back as another century at the next save) is kept byte for
// byte, and the log names the file and where it was kept.
TEST_F(PeopleStoreTest, ADamagedStoreIsLoggedWithWhatWasKept) {
    const fsys::path folder = People::file().parent_path();
    fsys::create_directories(folder);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not JSON", "[{\"id\""},
        {"not a list", R"({"id":"A"})"},
        {"a date the clock cannot hold", R"([{"id":"A","name":"Lena","prints":[[1,0]],"lastHeard":"9999-12-31T23:59:59Z"}])"},
    };
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    // The log is not cleared between the cases, so the expected count grows by one with each.
    // remember reads the same damaged file again but may not log it a second time, or the count of
    // the next case would be too high.
    std::size_t logged = 0;
    for (const auto& [name, damaged] : cases) {
        SCOPED_TRACE(name);
        ++logged;
        // Copies of the case before are removed, so that the single copy found later belongs to
        // this one.
        for (const fsys::path& copy : damagedCopies(folder)) fsys::remove(copy);
        writeFile(People::file(), damaged);
        EXPECT_TRUE(People::all().empty());
        tamo::Log::flush();
        std::string log = readFile(tamo::Log::file());
        EXPECT_EQ(count(log, " people unreadable error="), logged) << log;
        EXPECT_EQ(count(log, " kept=on disk, set aside at the next save path=" + People::file().string() + "\n"), logged)
            << log;

        People::remember("Ida", std::nullopt, std::nullopt);
        const auto copies = damagedCopies(folder);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(readFile(copies[0]), damaged);
        tamo::Log::flush();
        log = readFile(tamo::Log::file());
        EXPECT_NE(log.find(" people set aside kept=" + copies[0].string() + " path=" + People::file().string() + "\n"),
                  std::string::npos)
            << log;
    }
}

// One record that does not read (a date out of range, a missing field, a
// print that is not numbers) costs only that record: the others are still
// recognised, each bad record is logged with its place, and the next save
// keeps every readable person with their prints.
TEST_F(PeopleStoreTest, OnlyTheUnreadableRecordsAreSetAside) {
    fsys::create_directories(People::file().parent_path());
    const std::string stored =
        R"([{"id":"A","name":"Lena","prints":[[1,0]],"lastHeard":"2026-03-05T14:07:09Z"},)"
        R"({"id":"B","name":"Omar","prints":[[0,1]],"lastHeard":"9999-12-31T23:59:59Z"},)"
        R"({"id":"C","name":"Ida","prints":[["x"]],"lastHeard":"2026-03-05T14:07:09Z"},)"
        R"({"id":"D","prints":[[1,1]],"lastHeard":"2026-03-05T14:07:09Z"},)"
        R"({"id":"E","name":"Kim","prints":[[0.6,0.8]],"lastHeard":"2026-03-06T09:00:00Z"}])";
    writeFile(People::file(), stored);

    const auto known = People::all();
    ASSERT_EQ(known.size(), 2u);
    // The stored date is the one person() uses, so the whole record can be compared. Kim's date
    // differs, hence the name alone.
    EXPECT_EQ(known[0], person("A", "Lena", {{1, 0}}));
    EXPECT_EQ(known[1].name, "Kim");
    const auto match = People::match(std::vector<float>{1, 0}, known);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->person.name, "Lena");

    tamo::Log::flush();
    const std::string log = readFile(tamo::Log::file());
    // The spaces on both sides keep 1 from matching 10 and require further fields after the index.
    // Places count from 0 in the stored list, so the good records are 0 and 4.
    for (const char* index : {" index=1 ", " index=2 ", " index=3 "}) {
        EXPECT_NE(log.find(index), std::string::npos) << index << "\n" << log;
    }
    EXPECT_EQ(log.find(" index=0 "), std::string::npos) << log;
    EXPECT_EQ(log.find(" index=4 "), std::string::npos) << log;

    // The first write after the damage: the copy keeps all five records, while the new file holds
    // the two readable ones in their old order with Noor behind them.
    People::remember("Noor", std::vector<float>{0, 0, 1}, std::nullopt);
    const auto copies = damagedCopies(People::file().parent_path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), stored);
    const auto after = People::all();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], known[0]);
    EXPECT_EQ(after[1], known[1]);
    EXPECT_EQ(after[2].name, "Noor");
}

TEST_F(PeopleStoreTest, APrintJsonCannotHoldWritesNothing) {
    People::setAll({person("A", "Lena", {})});
    const std::string before = readFile(People::file());
    // JSON has no form for not a number. setAll does not throw here, and the file keeps Lena as
    // before, so the text has to be complete before the old file is touched.
    People::setAll({person("B", "Omar", {{std::nanf(""), 1}})});
    EXPECT_EQ(readFile(People::file()), before);
}

}  // namespace
