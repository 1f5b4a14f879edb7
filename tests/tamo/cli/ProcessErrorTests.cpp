// A damaged speech model names the file that is damaged: the one its load
// stopped at, whatever the digests say of the model set's other files.
#include "tamo/cli/ProcessError.h"
#include "tamo/core/FailureText.h"
#include "tamo/engines/SpeechEngines.h"

#include "platform/text/UnicodeProperties.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/speech_bundles/SpeechBundles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// What a digest check of the test model set reports: test bundles never hold
// the published files, so it names a file the damage never touched.
constexpr const char* untouchedFile = "Decoder.mlmodelc/analytics/coremldata.bin";

std::string damagedModelMessage(const fs::path& folder, const std::string& digestFile, const std::string& failure) {
    return tamo::ProcessError::speechModelDamaged(folder, digestFile, false, failure).what();
}

std::string damagedHead(const fs::path& folder, const std::string& file) {
    return "the speech model in " + folder.string() + " is damaged: " + file + " does not hold the model set's content (";
}

void overwriteWithRandomBytes(const fs::path& file) {
    std::mt19937 random(7);
    std::string bytes(512, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ProcessError, ADamagedSpeechModelFileIsNamedByItsFailedLoad) {
    for (const std::string damaged : {"Encoder.mlmodelc/metadata.json", "Encoder.mlmodelc/model.mil",
                                      "Decoder.mlmodelc/model.mil", "parakeet_vocab.json"}) {
        SCOPED_TRACE(damaged);
        coreml::testing::TemporaryFolder home;
        const fs::path folder = home.path() / "speech";
        testsupport::speech_bundles::writeRecogniser(folder);
        overwriteWithRandomBytes(folder / damaged);
        std::string failure;
        try {
            tamo::SpeechEngines().loadWords(folder);
            ADD_FAILURE() << "the damaged model loaded";
        } catch (const std::exception& error) {
            failure = tamo::FailureText::of(error);
        }
        const std::string message = damagedModelMessage(folder, untouchedFile, failure);
        EXPECT_TRUE(message.starts_with(damagedHead(folder, damaged))) << message;
        // What a parser quotes of the random bytes is written escaped.
        EXPECT_TRUE(platform::text::isValidUTF8(message)) << message;
        EXPECT_EQ(std::count_if(message.begin(), message.end(), [](char c) { return c >= 0 && c < 0x20; }), 0)
            << message;
        EXPECT_NE(message.find("; delete the folder and start tamo without arguments once to fetch it again"),
                  std::string::npos)
            << message;
    }
}

TEST(FailureText, BytesThatCannotBeShownAreEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain text", "plain text"},
        {"caf\xC3\xA9 \xE6\xBC\xA2", "caf\xC3\xA9 \xE6\xBC\xA2"},  // whole characters stay
        {"last read: '\x8F\xFF'", "last read: '\\x8F\\xFF'"},
        {"cut \xE6\xBC", "cut \\xE6\\xBC"},                        // a character's start without its end
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"line\nbreak\x7F", "line\\x0Abreak\\x7F"},
        // C1 controls and the marks that reorder what follows, byte by byte;
        // their neighbours stay.
        {"next\xC2\x85line \xC2\x9B" "31m \xC2\xA0kept", "next\\xC2\\x85line \\xC2\\x9B" "31m \xC2\xA0kept"},
        {"a\xE2\x80\xAE" "cba\xE2\x80\xAA \xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\xA9\xE2\x80\xAF",
         "a\\xE2\\x80\\xAE" "cba\\xE2\\x80\\xAA \\xE2\\x81\\xA6x\\xE2\\x81\\xA9 \xE2\x80\xA9\xE2\x80\xAF"},
        // A backslash of the text is doubled: "\x41" there is no escaped byte.
        {"path C:\\x41", "path C:\\\\x41"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(tamo::FailureText::readable(text), shown) << text;
}

TEST(ProcessError, TheDigestCheckNamesTheFileWhenTheFailureNamesNoneInTheFolder) {
    coreml::testing::TemporaryFolder home;
    const fs::path folder = home.path() / "speech";
    fs::create_directories(folder / "Encoder.mlmodelc");
    std::ofstream(folder / "Encoder.mlmodelc" / "model.mil") << "x";
    const fs::path elsewhere = home.path() / "other" / "model.mil";
    struct Case {
        const char* name;
        std::string failure;
        std::string blamed;
    };
    const std::vector<Case> cases{
        {"no path", "cannot load offline", untouchedFile},
        {"a path outside the folder", elsewhere.string() + ": not valid", untouchedFile},
        {"a file the folder does not hold", (folder / "Joint.mlmodelc/model.mil").string() + ": missing", untouchedFile},
        {"the bundle, then its file", (folder / "Encoder.mlmodelc").string() + ": " +
                                          (folder / "Encoder.mlmodelc/model.mil").string() + ": line 1: bad",
         "Encoder.mlmodelc/model.mil"},
        {"the bundle alone", "cannot load " + (folder / "Encoder.mlmodelc/").string() + " (no coremldata.bin)",
         "Encoder.mlmodelc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = damagedModelMessage(folder, untouchedFile, c.failure);
        EXPECT_EQ(message, damagedHead(folder, c.blamed) + c.failure +
                               "); delete the folder and start tamo without arguments once to fetch it again");
    }
}

}  // namespace
