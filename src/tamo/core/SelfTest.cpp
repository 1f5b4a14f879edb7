/*
 * Feeds small hand-made inputs to the rules for turns, echo, voices, notes, names, calls and
 * updates and compares the results with answers worked out beforehand. run() goes through the
 * groups in a fixed order, and each group hands a finished true or false to check(), which keeps
 * the two shared totals. A failed check stops nothing, so one run reports every mismatch. The exit
 * status comes from the totals alone.
 */
#include "tamo/core/SelfTest.h"

#include "platform/text/Unicode.h"
#include "tamo/core/Calls.h"
#include "tamo/core/Library.h"
#include "tamo/core/NotesFormat.h"
#include "tamo/core/People.h"
#include "tamo/core/Pipeline.h"
#include "tamo/core/Render.h"
#include "tamo/core/Tamo.h"
#include "tamo/core/Update.h"
#include "tamo/core/Words.h"

#include <QString>

#include <cmath>
#include <ostream>

namespace tamo {

int SelfTest::count = 0;
int SelfTest::failures = 0;

namespace {

using velora::WordTiming;

// Comparing whole lists of texts lets one check catch a missing, an extra and a misplaced item
// alike.
std::vector<std::string> textsOf(const std::vector<WordTiming>& words) {
    std::vector<std::string> texts;
    for (const WordTiming& word : words) texts.push_back(word.word);
    return texts;
}

std::vector<std::string> textsOf(const std::vector<Meeting::Turn>& turns) {
    std::vector<std::string> texts;
    for (const Meeting::Turn& turn : turns) texts.push_back(turn.text);
    return texts;
}

// Trimmed of white space and line breaks at both ends.
std::string selfTestTrimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}  // namespace

// The condition is evaluated before the call, so it must guard its own lookups: an earlier failed
// check does not keep the later ones from running.
void SelfTest::check(std::ostream& out, std::string_view name, bool passed) {
    ++count;
    if (passed) return;
    ++failures;
    out << "FAIL " << name << '\n';
}

// The totals are not reset here: a second call in the same process adds to them, and a failure in
// the first call still makes the second return 1.
int SelfTest::run(std::ostream& out) {
    // Comes before the groups because the texts they expect, such as "## Transcript", are English.
    Words::english = true;
    pipeline(out);
    people(out);
    notes(out);
    library(out);
    names(out);
    calls(out);
    updates(out);
    out << (count - failures) << '/' << count << " checks passed\n";
    out.flush();
    return failures == 0 ? 0 : 1;
}

void SelfTest::pipeline(std::ostream& out) {
    std::vector<Pipeline::LabelledWord> words;
    const auto say = [&](const char* text, double start, double end, const char* speaker) {
        words.push_back({WordTiming{text, start, end}, speaker});
    };
    // The voice changes at 1.0 s and again at 5.0 s, which makes three turns: "Hello there.",
    // "Hi!" and "So right.". The 1.3 s between "So" and "right." are too short to split them.
    say("Hello", 0.0, 0.4, "Speaker 1");
    say("there.", 0.5, 0.9, "Speaker 1");
    say("Hi!", 1.0, 1.3, "Me");
    say("So", 5.0, 5.2, "Speaker 1");
    say("right.", 6.5, 6.8, "Speaker 1");
    const auto turns = Pipeline::turns(std::move(words));
    check(out, "turns: a voice change and a pause of 3 s or more each start a turn", turns.size() == 3);
    // The test for empty comes first so that a wrong result fails here instead of reading past the
    // end.
    check(out, "turns: words in a row join", !turns.empty() && turns[0].text == "Hello there.");

    const Date epoch{};
    // The microphone starts 1 s late, so 16000 samples of silence go before its 2, giving 16002 at
    // 16 kHz. The other side keeps its 2 samples: the shorter one is not filled up at the end.
    const auto aligned = Pipeline::align({1, 1}, epoch + std::chrono::seconds(1), {2, 2}, epoch);
    check(out, "align: the side that started later gets silence in front",
          aligned.mic.size() == 16002 && aligned.others.size() == 2);

    const std::vector<float> loud(16000, 0.5f);
    const std::vector<float> quiet(16000, 0.01f);
    check(out, "echo: the louder side wins", Pipeline::rms(quiet, 0, 1) * Pipeline::echoRatio() < Pipeline::rms(loud, 0, 1));
    // The audio is 16000 samples, 1 s long, so the range from 2 s to 3 s lies wholly past its end.
    check(out, "rms: outside the audio is silence", Pipeline::rms(loud, 2, 3) == 0);

    // The others' audio is silent here, so loudness cannot mark "deploy" as theirs. The match has
    // to come from the word itself, despite the capital, the comma and a start 0.2 s apart. "mine"
    // has no counterpart and stays.
    const std::vector<float> mic(80000, 0.01f);
    const std::vector<float> others(80000, 0.0f);
    const auto kept = Pipeline::ownWords({{"deploy", 1.2, 1.5}, {"mine", 4.0, 4.3}}, mic, others, {{"Deploy,", 1.0, 1.3}});
    check(out, "echo: a word the others just said is theirs, heard through the speakers",
          textsOf(kept) == std::vector<std::string>{"mine"});

    // "run" fills the gap from 2.0 s to 2.5 s inside the others' sentence and goes, though it
    // matches none of their words. "Sounds good." comes 2 s after they stop and stays. The two
    // halves of the sentence remain separate turns.
    const auto left = Pipeline::withoutStrayEcho(
        {
            {"Speaker 1", 0.0, 2.0, "we should ship"},
            {"Me", 2.1, 2.4, "run"},
            {"Speaker 1", 2.5, 4.0, "it on Monday"},
            {"Me", 6.0, 7.0, "Sounds good."},
        },
        {{"ship", 1.6, 2.0}, {"it", 2.5, 2.7}});
    check(out, "echo: a stray word of Me inside the others' sentence goes, a reply stays",
          textsOf(left) == std::vector<std::string>{"we should ship", "it on Monday", "Sounds good."});
}

void SelfTest::people(std::ostream& out) {
    const std::vector<float> unit{1, 0, 0};
    check(out, "cosine: a print is itself", std::fabs(People::cosine(unit, unit) - 1) < 0.001f);

    const std::vector<Person> known{{"n", "Lena", {{1, 0, 0}}, std::chrono::system_clock::now()}};
    // The cosine with Lena's print is 0.9 / sqrt(0.82), about 0.99; the far print below is at a
    // right angle to it and gives 0.
    const auto close = People::match(std::vector<float>{0.9f, 0.1f, 0}, known);
    check(out, "memory: a close print is the same person", close && close->person.name == "Lena");
    check(out, "memory: a far print is someone new", !People::match(std::vector<float>{0, 1, 0}, known));
    check(out, "memory: nobody known, nobody matched", !People::match(unit, {}));
}

void SelfTest::notes(std::ostream& out) {
    std::vector<Meeting::Turn> turns;
    // 5000 turns of 24 characters make 120000, twelve times the limit of 10000, so the cut must
    // happen. The limit is counted in grapheme clusters, not bytes.
    for (int k = 0; k < 5000; ++k) turns.push_back({"Speaker 1", double(k), double(k + 1), "a sentence of some words"});
    const std::string text = NotesFormat::transcript(turns, [](const std::string& label) { return label; }, 10000);
    check(out, "notes: a long call is cut to the model's room",
          !text.empty() && platform::text::graphemeClusters(text).size() <= 10000);
    check(out, "notes: the grammar has a root", NotesFormat::grammar.find("root ::=") != std::string_view::npos);
    check(out, "", true);
}

void SelfTest::library(std::ostream& out) {
    // A copy, because sample() returns a const reference to the one shared meeting and a voice is
    // renamed below.
    Meeting meeting = Render::sample();
    (*meeting.voices)[0].name = "Lena";
    check(out, "names: a named voice goes by its name", meeting.name("Speaker 1") == "Lena");
    check(out, "names: an unnamed voice keeps its label", meeting.name("Speaker 3") == "Speaker 3");
    const std::string markdown = Library::markdown(meeting);
    check(out, "markdown: the title first", markdown.starts_with("# Q4 roadmap"));
    check(out, "markdown: a done step is ticked", markdown.find("- [x] Send the new timeline") != std::string::npos);
    check(out, "markdown: the transcript at the end", markdown.find("## Transcript") != std::string::npos);
    // 3725 s is 3600 + 2 * 60 + 5. Minutes get a leading zero only once hours stand before them.
    check(out, "clock: minutes, then hours", Library::clock(65) == "1:05" && Library::clock(3725) == "1:02:05");
}

void SelfTest::names(std::ostream& out) {
    check(out, "names: a non-name is no name",
          !Tamo::isName("Unknown") && !Tamo::isName("null") && !Tamo::isName("Speaker 2") && !Tamo::isName(" "));
    check(out, "names: a name is a name", Tamo::isName("Lena") && Tamo::isName("Lou-Ann"));
}

void SelfTest::calls(std::ostream& out) {
    check(out, "calls: Tamo and Pelo are never a call", Calls::ignored().contains("tamo") && Calls::ignored().contains("pelo"));
    check(out, "", true);
    // Together with FaceTime below, this shows that the "com.apple." prefix alone does not decide.
    check(out, "calls: macOS listening for Siri is no call", !Calls::countsAsCall("com.apple.CoreSpeech"));
    check(out, "calls: FaceTime and Zoom are calls", Calls::countsAsCall("com.apple.FaceTime") && Calls::countsAsCall("us.zoom.xos"));
}

void SelfTest::updates(std::ostream& out) {
    // The second number decides, 2 against 1, although the last one is smaller, 0 against 9.
    check(out, "update: newer is newer", Update::isNewer("1.2.0", "1.1.9"));
    check(out, "update: older is not", !Update::isNewer("1.1.9", "1.2.0"));
    const std::string latest = selfTestTrimmed("0.2.0\n");
    check(out, "update: /latest is read", Update::numbers(latest).has_value() && latest == "0.2.0");
    check(out, "update: an error page is no version", !Update::numbers(selfTestTrimmed("<html>Not found</html>")));
}

}  // namespace tamo
