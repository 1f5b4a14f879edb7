// Cloning voices with scripted Mimi encoders, re-projection, and the cloned
// voice files.

#include "support/coreml_models/ScriptedModel.h"
#include "velora/shared/AudioWAV.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/pockettts/Cloning/PocketTtsVoiceCloner.h"
#include "velora/tts/pockettts/PocketTTSError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace velora {
namespace {

namespace cloner = PocketTtsVoiceCloner;
using coreml::MLMultiArrayDataType;
using coreml::test::arrayFeature;
using coreml::test::ScriptedModel;

// Collects what the scripted encoders were fed, one entry per run, so tests can check the padded
// audio and also count how often an encoder ran. It is held by shared pointer because the scripted
// handler keeps its own copy of the captured pointer.
struct VoiceClonerEncoderLog {
    std::vector<std::vector<float>> audio;
};

// Frame f, value d of the encoders' output: whole numbers below 2048, so
// halves hold them exactly.
float voiceClonerValue(std::int64_t f, std::int64_t d) { return static_cast<float>(f + 128 * (d % 16)); }

// An encoder giving voiceClonerValue, laid out as `strides` in `type`, of 125
// frames unless told; or without a "conditioning" output.
std::shared_ptr<ScriptedModel> voiceClonerEncoder(const std::shared_ptr<VoiceClonerEncoderLog>& log,
                                                   MLMultiArrayDataType type = MLMultiArrayDataType::float16,
                                                   std::vector<std::int64_t> strides = {130000, 1040, 1},
                                                   std::int64_t frames = 125, bool conditioning = true) {
    coreml::MLModelDescription description;
    // The declared window is 240000 samples, which at 24000 per second is ten seconds.
    description.inputDescriptionsByName["audio"] = arrayFeature("audio", {1, 1, 240000});
    description.outputDescriptionsByName["conditioning"] = arrayFeature("conditioning", {1, frames, 1024}, type);
    return std::make_shared<ScriptedModel>(description, [=](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
        const auto audio = inputs.featureValue("audio")->multiArrayValue();
        // Logged before the conditioning check below, so a run that yields no output still counts
        // as a run.
        log->audio.emplace_back(audio->data<float>(), audio->data<float>() + audio->count());
        ScriptedModel::Outputs outputs;
        if (!conditioning) return outputs;
        // Values are written by index through the strides, so each layout holds the same logical
        // numbers and only their place in memory differs. With the default strides a row takes
        // 1040 slots for 1024 values, leaving 16 unused, and 125 rows fill 130000.
        auto array = coreml::test::makeStridedArray({1, frames, 1024}, type, strides);
        for (std::int64_t f = 0; f < frames; ++f) {
            for (std::int64_t d = 0; d < 1024; ++d) {
                array->setValue(std::vector<std::int64_t>{0, f, d}, voiceClonerValue(f, d));
            }
        }
        outputs["conditioning"] = array;
        return outputs;
    });
}

// Runs the action and gives the text of the PocketTTSError it throws, or an empty string when it
// returns normally, so one table can hold both failing and passing cases. Other exception types
// are not caught here and fail the test.
std::string voiceClonerFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const PocketTTSError& error) {
        return error.text();
    }
    return "";
}

// Gives each test its own temporary folder, encoder log and log sink, so files, run counts and
// messages do not carry over from one test to the next.
class PocketTtsVoiceClonerTests : public ::testing::Test {
protected:
    PocketTtsVoiceClonerTests() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pockettts-clone-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place with a unique suffix, so it needs the string's
        // mutable buffer; folder_ may only be set afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
    }
    ~PocketTtsVoiceClonerTests() override {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path writeBytes(const std::string& name, const std::string& bytes) const {
        const auto file = folder_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller opens the file.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    std::filesystem::path folder_;
    std::shared_ptr<VoiceClonerEncoderLog> log_ = std::make_shared<VoiceClonerEncoderLog>();
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Must stay below sink_: members are initialised in declaration order, and this one is built
    // from that pointer.
    ScopedLogSink scopedSink_{sink_};
};

TEST_F(PocketTtsVoiceClonerTests, FramesFollowTheRecordingsLength) {
    const auto encoder = voiceClonerEncoder(log_);
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    // 240000 samples give 125 frames, so a frame spans 1920 samples and a half frame counts as a
    // whole one: 24000 / 1920 = 12.5 gives 13, and 72000 / 1920 = 37.5 gives 38. 300000 samples
    // would span more than 156, but the window caps them at 125.
    const Case cases[] = {{24000, 13}, {72000, 38}, {240000, 125}, {300000, 125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        // A non-zero level lets the checks below tell the recording from the silence padded after
        // it.
        const std::vector<float> samples(c.samples, 0.5f);
        const auto voice = cloner::cloneVoice(samples, *encoder, std::nullopt);
        EXPECT_EQ(voice.promptLength, c.frames);
        ASSERT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(c.frames * 1024));
        EXPECT_FALSE(voice.cacheSnapshot);
        // The encoder's own values, read through the padded frames.
        EXPECT_EQ(voice.audioPrompt[1024 + 513], voiceClonerValue(1, 513));
        EXPECT_EQ(voice.audioPrompt.back(), voiceClonerValue(c.frames - 1, 1023));
        // Always a whole 10-second window: silence after the recording.
        const auto& audio = log_->audio.back();
        ASSERT_EQ(audio.size(), 240000u);
        EXPECT_EQ(audio[std::min<std::size_t>(c.samples, 240000) - 1], 0.5f);
        // For recordings that fill or exceed the window there is no padding, and this index would
        // lie past the end of the audio.
        if (c.samples < 240000) { EXPECT_EQ(audio[c.samples], 0.0f); }
    }
    EXPECT_TRUE(sink_->contains("Encoding 72000 samples (3.0s) padded/truncated to 240000"));
    EXPECT_TRUE(sink_->contains("Encoded to 125 frames, using 38"));
    // This message comes from the 300000-sample case. It pairs the sample count after truncation
    // with the length before it: 300000 / 24000 = 12.5 s.
    EXPECT_TRUE(sink_->contains("Encoding 240000 samples (12.5s) padded/truncated to 240000"));

    // An encoder giving fewer frames than the audio spans caps the voice.
    const auto shortEncoder = voiceClonerEncoder(log_, MLMultiArrayDataType::float32, {10 * 1024, 1024, 1}, 10);
    // 72000 samples would span 38 frames, but the encoder supplies 10, and the smaller number
    // wins.
    EXPECT_EQ(cloner::cloneVoice(std::vector<float>(72000), *shortEncoder, std::nullopt).promptLength, 10);
}

// The voice must come out as dense rows of 1024 floats whatever the element type or strides of the
// encoder's array. In the transposed case value d of frame f sits at f + 125 × d, so frame 1,
// value 7 is at slot 876 rather than 1031, and a straight memory copy would scramble it.
TEST_F(PocketTtsVoiceClonerTests, ConditioningLayouts) {
    struct Case {
        const char* layout;
        MLMultiArrayDataType type;
        std::vector<std::int64_t> strides;
    };
    const Case cases[] = {
        {"dense halves", MLMultiArrayDataType::float16, {125 * 1024, 1024, 1}},
        {"padded halves", MLMultiArrayDataType::float16, {130000, 1040, 1}},
        {"dense floats", MLMultiArrayDataType::float32, {125 * 1024, 1024, 1}},
        {"transposed floats", MLMultiArrayDataType::float32, {125 * 1024, 1, 125}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const auto voice = cloner::cloneVoice(std::vector<float>(72000), *voiceClonerEncoder(log_, c.type, c.strides),
                                              std::nullopt);
        ASSERT_EQ(voice.audioPrompt.size(), 38u * 1024);
        // Probes the first and last value of frame 0, one value in frame 1, and one in frame 37,
        // the last frame kept from 72000 samples.
        for (const std::size_t at : {0ul, 1023ul, 1024ul + 7, 37ul * 1024 + 1000}) {
            EXPECT_EQ(voice.audioPrompt[at], voiceClonerValue(static_cast<std::int64_t>(at / 1024), at % 1024)) << at;
        }
    }
    const auto flat = coreml::MLMultiArray::make({38, 1024}, MLMultiArrayDataType::float32);
    EXPECT_EQ(voiceClonerFailure([&] { cloner::extractConditioning(*flat, 1, 1024); }),
              "Encoder conditioning has 2 dimensions, expected 3");
    const auto small = coreml::MLMultiArray::make({1, 2, 1024}, MLMultiArrayDataType::float32);
    // Asks for three frames from an array that has two. Only the fact that a PocketTTSError is
    // raised is checked, not its wording.
    EXPECT_NE(voiceClonerFailure([&] { cloner::extractConditioning(*small, 3, 1024); }), "");
}

TEST_F(PocketTtsVoiceClonerTests, ProjectionPassesEveryFrameThroughTheLatent) {
    // Ones where row = column: each frame keeps its first 32 values, the rest become 0.
    cloner::SpeakerProjection unit{std::vector<float>(32768, 0), std::vector<float>(32768, 0)};
    // Each matrix is stored as 1024 rows of 32, so row k, column k is at k * 32 + k.
    for (int k = 0; k < 32; ++k) {
        unit.encoderRecoverPinv[static_cast<std::size_t>(k * 32 + k)] = 1;
        unit.targetProj[static_cast<std::size_t>(k * 32 + k)] = 1;
    }
    const auto voice = cloner::cloneVoice(std::vector<float>(72000), *voiceClonerEncoder(log_), unit);
    ASSERT_EQ(voice.audioPrompt.size(), 38u * 1024);
    for (std::size_t f : {0ul, 37ul}) {
        EXPECT_EQ(voice.audioPrompt[f * 1024 + 31], voiceClonerValue(static_cast<std::int64_t>(f), 31)) << f;
        EXPECT_EQ(voice.audioPrompt[f * 1024 + 32], 0.0f) << f;
        EXPECT_EQ(voice.audioPrompt[f * 1024 + 1023], 0.0f) << f;
    }

    // targetProj applies transposed: latent k feeds output j through targetProj[j * 32 + k].
    cloner::SpeakerProjection mixing{std::vector<float>(32768, 0), std::vector<float>(32768, 0)};
    mixing.encoderRecoverPinv[5 * 32 + 2] = 2;   // latent 2 = 2 × value 5
    mixing.targetProj[900 * 32 + 2] = 3;         // output 900 = 3 × latent 2
    std::vector<float> row(1024, 0);
    row[5] = 1.5f;
    // 1.5 × 2 puts 3 in latent 2, and 3 × 3 gives 9. These are exact in floats, so plain equality
    // holds.
    EXPECT_EQ(cloner::reproject(row, 1, mixing)[900], 9.0f);

    cloner::SpeakerProjection shortMatrix = unit;
    shortMatrix.targetProj.pop_back();
    EXPECT_EQ(voiceClonerFailure([&] { cloner::reproject(row, 1, shortMatrix); }),
              "Speaker projection matrices must hold 32768 values (got 32768 and 32767)");
    // The row count passed in must match the data: one row needs exactly 1024 values, and 16 extra
    // are refused rather than ignored.
    EXPECT_EQ(voiceClonerFailure([&] { cloner::reproject(std::vector<float>(1040), 1, unit); }),
              "Speaker projection needs 1 rows of 1024 values, got 1040");
}

// Each bad recording must fail with its exact message, whether given as samples or as a file.
// Length is checked before encoding: 21600 / 24000 = 0.9 s is refused without running the encoder.
TEST_F(PocketTtsVoiceClonerTests, RecordingsThatCannotBeCloned) {
    const auto encoder = voiceClonerEncoder(log_);
    const auto wav = [&](const std::string& name, std::size_t samples) {
        const auto bytes = AudioWAV::data(std::vector<float>(samples, 0.25f), 24000, false);
        return writeBytes(name, std::string(bytes.begin(), bytes.end()));
    };
    const std::pair<std::string, std::function<void()>> cases[] = {
        {"Audio too short for voice cloning: 0.9s (minimum 1.0s required)",
         [&] { cloner::cloneVoice(std::vector<float>(21600), *encoder, std::nullopt); }},
        {"Audio too short for voice cloning: 0.9s (minimum 1.0s required)",
         [&] { cloner::cloneVoice(wav("short.wav", 21600), *encoder, std::nullopt); }},
        {"Failed to load audio file: Processing failed: Audio file contains no samples",
         [&] { cloner::cloneVoice(wav("empty.wav", 0), *encoder, std::nullopt); }},
        {"Failed to get conditioning output from encoder",
         [&] {
             // 24000 samples are exactly the one-second minimum, so this case gets past the length
             // check and reaches the encoder.
             cloner::cloneVoice(std::vector<float>(24000),
                                *voiceClonerEncoder(log_, MLMultiArrayDataType::float16, {130000, 1040, 1}, 125, false),
                                std::nullopt);
         }},
    };
    for (const auto& [text, action] : cases) EXPECT_EQ(voiceClonerFailure(action), text);
    EXPECT_EQ(log_->audio.size(), 1u);  // only the encoder without an output ran
    const auto missing = voiceClonerFailure([&] { cloner::cloneVoice(folder_ / "none.wav", *encoder, std::nullopt); });
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(missing.rfind("Failed to load audio file: ", 0), 0u) << missing;

    // A readable file clones like its samples.
    EXPECT_EQ(cloner::cloneVoice(wav("three.wav", 72000), *encoder, std::nullopt).promptLength, 38);
}

TEST_F(PocketTtsVoiceClonerTests, VoiceFilesHoldTheRowsAlone) {
    PocketTtsVoiceData voice;
    for (int k = 0; k < 38 * 1024; ++k) voice.audioPrompt.push_back(static_cast<float>(k) * 0.5f);
    voice.promptLength = 38;
    const auto file = folder_ / "me.voice";
    cloner::saveVoice(voice, file);
    // 38 × 1024 floats of 4 bytes make 155648 bytes, or 152 KB, which leaves no room for a header;
    // the frame count has to be worked out from the size on loading.
    EXPECT_EQ(std::filesystem::file_size(file), 155648u);
    EXPECT_TRUE(sink_->contains("Saved voice to me.voice (152 KB)"));
    const auto loaded = cloner::loadVoice(file);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(loaded.promptLength, 38);
    EXPECT_FALSE(loaded.cacheSnapshot);
    EXPECT_TRUE(sink_->contains("Loaded voice from me.voice: 38 frames (152 KB)"));

    struct Case {
        std::size_t bytes;
        std::string failure;
    };
    // Size is judged in whole 4-byte floats, whose count must be a non-zero multiple of 1024. 4097
    // bytes hold 1024 floats and pass; 4100 hold 1025 and 4095 hold 1023, so both fail. 4096 × 125
    // is the largest size allowed, and 516096 is one frame more.
    const Case cases[] = {
        {4097, ""},  // the stray byte is ignored
        {4096 * 125, ""},
        {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
        {4095, "Invalid voice file size: 4095 bytes (not divisible by embedding dim 1024)"},
        {3, "Invalid voice file size: 3 bytes (not divisible by embedding dim 1024)"},
        {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {516096, "Voice file too large: 126 frames (max 125)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The same file is reused for each case; opening it for writing truncates it, so a short
        // case after a long one still has exactly its own size.
        const auto sized = writeBytes("sized.voice", std::string(c.bytes, '\0'));
        EXPECT_EQ(voiceClonerFailure([&] { cloner::loadVoice(sized); }), c.failure);
    }
    EXPECT_EQ(cloner::loadVoice(writeBytes("one.voice", std::string(4097, '\0'))).promptLength, 1);
    EXPECT_THROW(cloner::loadVoice(folder_ / "none.voice"), std::exception);

    // A failed save leaves what was there.
    EXPECT_ANY_THROW(cloner::saveVoice(voice, folder_ / "missing-folder" / "x.voice"));
    // Saving must not create the missing parent folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "missing-folder"));
}

}  // namespace
}  // namespace velora
