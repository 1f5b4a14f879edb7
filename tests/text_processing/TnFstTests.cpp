/*
 * Calls the C function nemo_tn_fst on short texts and checks both the text that comes back and
 * which embedded grammars the call left built. tnFstCall handles the C memory, and
 * tnFstBuiltGrammars takes a snapshot of the build state, which belongs to the process and
 * outlives a single test. The two first-use tests therefore skip themselves once a grammar is
 * built, while the argument test compares snapshots from before and after its calls.
 */
#include "text_processing/fst/embedded_grammar.h"
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace text_processing::fst {
namespace {

// The result of the C function as a string, none for NULL.
std::optional<std::string> tnFstCall(const char* text, const char* language) {
    // The text is copied before the buffer goes back through nemo_free_string, so no test holds a
    // pointer into C memory.
    char* result = nemo_tn_fst(text, language);
    if (result == nullptr) return std::nullopt;
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

struct TnFstStatic {
    const char* language;
    Role role;
};

// Snapshots list grammars in this order, so the expected lists in the first-use tests must follow
// it. Only en and hi have a post entry.
const TnFstStatic tnFstStatics[] = {
    {"de", Role::classify}, {"de", Role::verbalize}, {"en", Role::classify}, {"en", Role::verbalize},
    {"en", Role::post},     {"es", Role::classify},  {"es", Role::verbalize}, {"fr", Role::classify},
    {"fr", Role::verbalize}, {"hi", Role::classify}, {"hi", Role::verbalize}, {"hi", Role::post},
    {"ja", Role::classify}, {"ja", Role::verbalize}, {"zh", Role::classify}, {"zh", Role::verbalize},
};

std::vector<std::string> tnFstBuiltGrammars() {
    std::vector<std::string> built;
    for (const auto& entry : tnFstStatics) {
        if (grammarIsBuilt(entry.language, entry.role)) {
            // The role is written as its number: the German classifier gives "de/0", its
            // verbaliser "de/1".
            built.push_back(std::string(entry.language) + "/" + std::to_string(static_cast<int>(entry.role)));
        }
    }
    return built;
}

TEST(TnFstArguments, RefusesCodesAndTextsItCannotTakeWithoutLoadingAnyGrammar) {
    struct Case {
        const char* text;
        const char* language;
    };
    // "caf\xC3" ends inside a UTF-8 sequence and 0xFF occurs in no UTF-8 text. "EN" and "En" show
    // that codes are not folded to lower case.
    const Case cases[] = {
        {"hello", "eng"}, {"hello", ""},       {"hello", "e"},        {"hello", "d\xff"},
        {"hello", "EN"},  {"hello", "En"},     {"hello", "xx"},       {nullptr, "en"},
        {"hello", nullptr}, {nullptr, nullptr}, {"caf\xC3", "en"},    {"\xFF", "de"},
    };
    const std::vector<std::string> builtBefore = tnFstBuiltGrammars();
    for (const auto& c : cases) {
        // A std::string must not be built from a null pointer, so null cases are traced under a
        // printable name.
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + (c.language ? c.language : "(null)"));
        EXPECT_EQ(tnFstCall(c.text, c.language), std::nullopt);
    }
    EXPECT_EQ(tnFstBuiltGrammars(), builtBefore);
}

TEST(TnFstGermanFirstUse, BuildsExactlyTheGermanClassifierAndVerbaliser) {
    if (!tnFstBuiltGrammars().empty()) GTEST_SKIP() << "first use needs a fresh process; ctest runs each test alone";
    EXPECT_EQ(tnFstCall("Hallo, Welt!", "de"), "Hallo, Welt!");
    EXPECT_EQ(tnFstBuiltGrammars(), (std::vector<std::string>{"de/0", "de/1"}));
    EXPECT_FALSE(grammarIsBuilt("en", Role::post));
    EXPECT_EQ(de::CLASSIFY.buildCount(), 1);
    EXPECT_EQ(tnFstCall("noch einmal", "de"), "noch einmal");
    // The count stays at 1 after a second text, so the grammar was reused, not rebuilt.
    EXPECT_EQ(de::CLASSIFY.buildCount(), 1);
}

TEST(TnFstHindiFirstUse, TwoThreadsAtOnceBuildEachGrammarOnceAndBothGetText) {
    if (!tnFstBuiltGrammars().empty()) GTEST_SKIP() << "first use needs a fresh process; ctest runs each test alone";
    const char* text = "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 (\xE0\xA4\xA6\xE0\xA5\x81)";
    // Neither thread goes on until both have arrived, which brings the two first calls as close
    // together as possible.
    std::latch start(2);
    std::optional<std::string> results[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop changes it; each thread writes only its own
        // slot, so results needs no lock.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            results[t] = tnFstCall(text, "hi");
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(results[0], text);
    EXPECT_EQ(results[1], text);
    EXPECT_EQ(hi::CLASSIFY.buildCount(), 1);
    EXPECT_EQ(hi::VERBALIZE.buildCount(), 1);
    EXPECT_EQ(hi::POST.buildCount(), 1);
    EXPECT_EQ(tnFstBuiltGrammars(), (std::vector<std::string>{"hi/0", "hi/1", "hi/2"}));
}

TEST(TnFstLanguages, EveryCodeReachesItsGrammarsAndItsSeparator) {
    struct Case {
        const char* language;
        const char* text;
        const char* expected;
    };
    // Japanese and Chinese join their tokens without the space, while English trims the ends and
    // shrinks a double space to one. Empty text gives an empty string, not NULL. Literals are
    // split after \x9F because the following "e" would count as a hex digit.
    const Case cases[] = {
        {"en", "  Hello,  world (again)! ", "Hello, world (again)!"},
        {"de", "Gr\xC3\xBC\xC3\x9F" "e - alle", "Gr\xC3\xBC\xC3\x9F" "e - alle"},
        {"es", "\xC2\xBFQu\xC3\xA9 tal?", "\xC2\xBFQu\xC3\xA9 tal?"},
        {"fr", "Bonjour ; ça va ?", "Bonjour ; ça va ?"},
        {"hi", "a-b", "a-b"},
        {"ja", "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"zh", "\xE4\xBD\xA0 \xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"en", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.text);
        EXPECT_EQ(tnFstCall(c.text, c.language), c.expected);
    }
}

}  // namespace
}  // namespace text_processing::fst
