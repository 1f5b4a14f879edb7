/*
 * Checks how synthesised pieces are joined into one buffer. The mark that ends the preceding text
 * decides the join: a known mark gives a pause, written as zeros at the given sample rate, and
 * without one the two pieces overlap in a crossfade.
 */
#include "velora/tts/shared/ChunkJoin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

// White space after the mark is skipped, and a text with nothing else has no pause.
TEST(ChunkJoinTests, SentenceAndClauseEndsPauseByTheirMark) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"ˈɑːɹ juː ðˈɛɹ?", 0.28}, {"wˈaʊ!", 0.24},  {"ðə ˈɛnd.", 0.22}, {"wˈeɪt\u2026", 0.22},
        {"fˈɜːst;", 0.16},        {"nˈoʊt:", 0.13}, {"wˈʌn,  \t", 0.09}, {"ɪnðə mˈɪdəl ", std::nullopt},
        {"", std::nullopt},       {" \n ", std::nullopt},
    };
    for (const auto& [chunk, seconds] : cases) EXPECT_EQ(ChunkJoin::pauseSecondsAfter(chunk), seconds) << chunk;
}

TEST(ChunkJoinTests, ASentenceEndIsFollowedBySilence) {
    std::vector<float> audio;
    ChunkJoin::append(audio, std::vector<float>{0.5F, 0.5F}, "", 100);
    EXPECT_EQ(audio, (std::vector<float>{0.5F, 0.5F})) << "the first piece is appended as it is";
    // The text belongs to the audio already in the buffer, not to the new piece: 0.22 s * 100 Hz =
    // 22 zeros between the two.
    ChunkJoin::append(audio, std::vector<float>{0.25F}, "ðə ˈɛnd.", 100);
    EXPECT_EQ(audio, (std::vector<float>{0.5F, 0.5F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0.25F}))
        << "22 samples of silence at 100 Hz";
}

TEST(ChunkJoinTests, AJoinInsideASentenceCrossfades) {
    // 0.01 s at 400 Hz: four samples overlap, weights 1/5 to 4/5 for the new piece.
    std::vector<float> audio(6, 1.0F);
    ChunkJoin::append(audio, std::vector<float>(6, 0.0F), "ɪnðə mˈɪdəl", 400);
    EXPECT_EQ(audio.size(), 8u);
    const std::vector<float> expected{1.0F, 1.0F, 0.8F, 0.6F, 0.4F, 0.2F, 0.0F, 0.0F};
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(audio[k], expected[k], 1e-6) << k;

    // A piece shorter than the crossfade overlaps only as far as it reaches.
    std::vector<float> shortJoin{1.0F, 1.0F};
    // One sample overlaps instead of four, with weight 1/2: 0.5 * 1 + 0.5 * 0 = 0.5.
    ChunkJoin::append(shortJoin, std::vector<float>{0.0F}, "wˈʌn tˈuː", 400);
    ASSERT_EQ(shortJoin.size(), 2u);
    EXPECT_FLOAT_EQ(shortJoin[1], 0.5F);
}

}  // namespace
}  // namespace velora
