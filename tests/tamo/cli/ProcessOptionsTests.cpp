/*
 * Checks the two ends of a processing run without running one: how the argument list becomes
 * options, and what text is written from the results. The parsing cases go through
 * ProcessOptions::parse, which hands back an empty value when no input is left. The output cases
 * build turns, timings, prints or notes in memory and compare the returned strings, either byte
 * for byte or, where only the values matter, after parsing them as JSON. No case depends on
 * another or touches a file.
 */
#include "tamo/cli/ProcessOptions.h"
#include "tamo/cli/ProcessOutputs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

using tamo::Meeting;
using tamo::ProcessOptions;
namespace outputs = tamo::process_outputs;

// Each known option is removed together with its value, and the first argument still left becomes
// the input. Nothing left over is rejected, so a second file is ignored and an unknown "--unknown"
// becomes the input itself. The value of --notes is passed on as typed, "FAST" included. --words
// drops empty pieces but keeps blanks: "x,,y," gives x and y, "a, b" gives "a" and " b".
TEST(ProcessOptions, OptionsComeOutInOrderAndTheFirstOtherArgumentIsTheInput) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::optional<std::string> mic;
        std::string notes;
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        {{"call.wav"}, "call.wav", std::nullopt, "fast", {}, "out"},
        {{"a.wav", "--out"}, "a.wav", std::nullopt, "fast", {}, "out"},  // no value: "--out" stays, ignored
        {{"--mic", "m.wav", "a.wav"}, "a.wav", "m.wav", "fast", {}, "out"},
        {{"a.wav", "b.wav"}, "a.wav", std::nullopt, "fast", {}, "out"},
        {{"a.wav", "--words", "x,,y,"}, "a.wav", std::nullopt, "fast", {"x", "y"}, "out"},
        {{"a.wav", "--words", "a, b"}, "a.wav", std::nullopt, "fast", {"a", " b"}, "out"},
        {{"--notes", "FAST", "a.wav", "--out", "res/x"}, "a.wav", std::nullopt, "FAST", {}, "res/x"},
        // An option given twice: its second occurrence is left in the list.
        {{"--out", "x", "--out", "y", "a.wav"}, "--out", std::nullopt, "fast", {}, "x"},
        // "--out" is taken first, so it may take "--mic" as its value.
        {{"a.wav", "--out", "--mic", "m.wav"}, "a.wav", std::nullopt, "fast", {}, "--mic"},
        {{"--unknown", "a.wav"}, "--unknown", std::nullopt, "fast", {}, "out"},
    };
    for (const Case& c : cases) {
        const auto options = ProcessOptions::parse(c.arguments);
        // Must be an ASSERT: the lines below dereference the result. The label takes the first
        // argument, so a case with an empty list cannot go in this table.
        ASSERT_TRUE(options) << c.arguments.front();
        EXPECT_EQ(options->input, c.input) << c.arguments.front();
        EXPECT_EQ(options->mic, c.mic) << c.arguments.front();
        EXPECT_EQ(options->notes, c.notes) << c.arguments.front();
        EXPECT_EQ(options->words, c.words) << c.arguments.front();
        EXPECT_EQ(options->out, c.out) << c.arguments.front();
    }
}

// Options that use up the whole list leave no input, just as an empty list does. The label is the
// argument count: 0, 2 or 4.
TEST(ProcessOptions, NoInputLeftIsAUsageError) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--out", "x"}, {"--mic", "m", "--notes", "none"}}) {
        EXPECT_FALSE(ProcessOptions::parse(arguments)) << arguments.size();
    }
    EXPECT_EQ(ProcessOptions::usage,
              "usage: tamo --process <others> [--mic <file>] [--notes fast|precise|none] [--words <a,b,...>] [--out <dir>]\n");
}

TEST(ProcessOutputs, RttmLinesWithThreeDecimalsAndOneTokenPerField) {
    struct Case {
        const char* name;
        std::string fileId;
        std::vector<Meeting::Turn> turns;
        std::string expected;
    };
    // The second number is a duration, end minus start: 15.25 - 12.5 gives 2.750, and a turn of
    // 0.0004 s is still written, as 0.000. Blanks separate the fields, so those inside the file id
    // or a speaker's label become underscores.
    const Case cases[] = {
        {"no turns", "call", {}, "\n"},
        {"one turn", "call", {{"Me", 12.5, 15.25, "hi"}}, "SPEAKER call 1 12.500 2.750 <NA> <NA> Me <NA> <NA>\n"},
        {"blanks", "team call", {{"Speaker 1", 1.0, 3.5, "a"}, {"Me", 4.0, 4.0004, "b"}},
         "SPEAKER team_call 1 1.000 2.500 <NA> <NA> Speaker_1 <NA> <NA>\n"
         "SPEAKER team_call 1 4.000 0.000 <NA> <NA> Me <NA> <NA>\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(outputs::rttm(c.fileId, c.turns), c.expected) << c.name;
}

TEST(ProcessOutputs, FileIdIsTheNameWithoutItsLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/a.b.wav", "a.b"}, {"call.wav", "call"}, {"rec/call", "call"}, {"../x y.flac", "x y"},
    };
    for (const auto& [input, id] : cases) EXPECT_EQ(outputs::fileId(input), id) << input;
}

TEST(ProcessOutputs, JsonFilesArePrettyWithSortedKeys) {
    tamo::Pipeline::Result result;
    result.turns = {{"Speaker 1", 0.5, 1.25, "hello there"}};
    result.speakers = {"Speaker 1"};
    // Given out of order, and with a whole number, to show that keys are sorted and that 2 is
    // written as 2.0.
    result.timings = {{"words", 0.5}, {"nemotron", 2}};
    EXPECT_EQ(outputs::transcript("rec/a.wav", 2.5, result),
              "{\n"
              "  \"audio\": \"rec/a.wav\",\n"
              "  \"seconds\": 2.5,\n"
              "  \"speakers\": [\n    \"Speaker 1\"\n  ],\n"
              "  \"timings\": {\n    \"nemotron\": 2.0,\n    \"words\": 0.5\n  },\n"
              "  \"turns\": [\n    {\n      \"end\": 1.25,\n      \"speaker\": \"Speaker 1\",\n"
              "      \"start\": 0.5,\n      \"text\": \"hello there\"\n    }\n  ]\n"
              "}");
    // Prints keep the float's own shortest form.
    EXPECT_EQ(outputs::voices({{"Speaker 2", {0.1f, -2.5f}}, {"Speaker 1", {}}}),
              "{\n  \"Speaker 1\": [],\n  \"Speaker 2\": [\n    0.1,\n    -2.5\n  ]\n}");
    EXPECT_EQ(outputs::voices({}), "{}");
}

// Turn times are sums of frame lengths, which land a hair beside the decimal
// value (0.08 × 506 is 40.480000000000004): the file says 40.48.
TEST(ProcessOutputs, TimesAreWrittenToTheMicrosecondInTheirShortestForm) {
    const double sum = 0.08 * 506;
    // Without this difference the test would pass even if nothing were rounded.
    ASSERT_NE(sum, 40.48);
    tamo::Pipeline::Result result;
    result.turns = {{"Speaker 1", sum, sum + 0.1 * 3, "hi"}};
    result.speakers = {"Speaker 1"};
    result.timings = {{"words", 1.23456789}, {"echo_likeness", double(0.61f)}};
    const auto json = nlohmann::json::parse(outputs::transcript("a.wav", 0.1 + 0.2, result));
    // Compared as text, because dump writes the shortest digits that read back as the same double;
    // a leftover error would show as extra digits.
    EXPECT_EQ(json["turns"][0]["start"].dump(), "40.48");
    EXPECT_EQ(json["turns"][0]["end"].dump(), "40.78");
    EXPECT_EQ(json["seconds"].dump(), "0.3");
    EXPECT_EQ(json["timings"]["words"].dump(), "1.234568");
    EXPECT_EQ(json["timings"]["echo_likeness"].dump(), "0.61");
    // EXPECT_EQ holds -0.0 and 0.0 equal, so the first case checks the size and not the sign. The
    // last shows that a large value keeps its fraction.
    const std::pair<double, double> cases[] = {{-0.0000004, -0.0}, {2.5, 2.5}, {1e9 + 0.25, 1e9 + 0.25}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(outputs::microseconds(value), expected) << value;
    // NaN equals nothing, itself included, so it cannot join the table above.
    EXPECT_TRUE(std::isnan(outputs::microseconds(std::nan(""))));
}

TEST(ProcessOutputs, NotesCarryTheirModelAndRoundedSeconds) {
    Meeting::Notes notes;
    notes.title = "Q4";
    notes.summary = {"Ship it"};
    // An action without a done value is written without that key, whereas the empty decisions and
    // names still appear as empty lists.
    notes.actions = {{.owner = "Me", .task = "Send", .done = std::nullopt}};
    const auto json = nlohmann::json::parse(outputs::notes(notes, "fast", 12.36));
    EXPECT_EQ(json, nlohmann::json::parse(R"({"title": "Q4", "summary": ["Ship it"], "decisions": [],
        "action_items": [{"owner": "Me", "task": "Send"}], "names": [], "_model": "fast", "_seconds": 12.4})"));
    // 0.25 is exact in binary and so a true tie: it goes up to 0.3, where rounding to even would
    // give 0.2.
    const std::pair<double, double> rounding[] = {{12.34, 12.3}, {12.36, 12.4}, {0.25, 0.3}, {0.04, 0.0}};
    for (const auto& [seconds, written] : rounding) EXPECT_DOUBLE_EQ(outputs::tenths(seconds), written) << seconds;
}

}  // namespace
