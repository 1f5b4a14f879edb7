/*
 * Drives the streaming recogniser with stub models and a chunk hook that stands in for real
 * decoding, so that buffering, finishing, language handling and state can be checked alone. The
 * fixture writes metadata and tokenizer files first; install() then loads them and sets the hook,
 * which records each chunk it is given and appends the token ids and timings a test chose.
 * Numbered samples enter through process() or appendAudio(), and results are read from the
 * transcript, the timings, the internal stream state and the captured log lines. The forced-prefix
 * tests use a bare decoder that does run, to follow the seeding of decoder state. Two plain tests
 * at the middle and end cover text tidying and the parsing of setting values.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/sysinfo/PlatformVersion.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
namespace fs = std::filesystem;
using velora::StreamingNemotronMultilingualAsrManager;
using coreml::MLMultiArrayDataType;

// Must agree with chunk_mel_frames in SetUp, because the recogniser cuts its buffer by the
// metadata while the tests compute their expectations from this constant.
constexpr std::int64_t streamChunk = 17920;  // 112 mel frames of 160 samples
// Serves as both vocab_size and blank_idx in the metadata, one past the last ordinary id. A
// lastToken equal to it means that no token has been decoded or seeded yet.
constexpr std::int32_t streamBlank = 20;
const std::string streamMark = "\xE2\x96\x81";  // U+2581

// What the recording chunk decoder was given for one chunk.
struct StreamRecordedChunk {
    // Both vectors are copies, so a record stays valid after the hook returns; an empty `next`
    // stands for the null pointer that the hook received.
    std::vector<float> chunk;
    std::optional<std::vector<float>> next;
};

// Samples numbered from `first`, so a chunk tells where it was cut.
std::vector<float> streamNumbered(std::int64_t count, std::int64_t first = 1) {
    // Numbers stay exact as floats because they are far below 2^24; the largest used here is 18 *
    // 17920 = 322560. That is why whole chunks can be compared with EXPECT_EQ.
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(first + i);
    return samples;
}

// Wraps the samples as 16 kHz mono float32, non-interleaved, so channel 0 holds the whole signal.
// The frame length is set separately from the size given to make().
platform::audio::PCMBuffer streamPcm(const std::vector<float>& samples) {
    auto pcm = platform::audio::PCMBuffer::make(
        *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false),
        static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), pcm->floatChannelData(0));
    pcm->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return *pcm;
}

// Fills a model slot so that the recogniser counts as loaded. A prediction throws, so a test that
// reaches the encoder or the fused decoder by mistake does not pass over it quietly.
std::shared_ptr<coreml::MLModel> streamIdleModel() {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["x"] = coreml::test::arrayFeature("x", {1});
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [](const coreml::MLFeatureProvider&, coreml::MLState*) -> coreml::test::ScriptedModel::Outputs {
            throw std::logic_error("not run in these tests");
        });
}

// A bare decoder over [1, 1, 4] states; it answers h_out/c_out filled with
// 0.5 unless told to leave them out.
std::shared_ptr<coreml::test::RecordingModel> streamBareDecoder(bool givesState = true) {
    // The state shape [1, 1, 4] has to match decoder_layers 1 and decoder_hidden 4 in the
    // fixture's metadata. The answer 0.5 differs from the zero start state, so a test can tell
    // whether the returned state was taken over.
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["token"] = coreml::test::arrayFeature("token", {1, 1}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["token_length"] =
        coreml::test::arrayFeature("token_length", {1}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["h_in"] = coreml::test::arrayFeature("h_in", {1, 1, 4});
    description.inputDescriptionsByName["c_in"] = coreml::test::arrayFeature("c_in", {1, 1, 4});
    return std::make_shared<coreml::test::RecordingModel>(
        description, [givesState](const coreml::MLFeatureProvider&, coreml::MLState*) {
            coreml::test::ScriptedModel::Outputs outputs{{"decoder", coreml::test::makeArray({1, 4, 1}, {1, 1, 1, 1})}};
            // Leaving the states out still gives a successful prediction, which separates "no
            // state returned" from "the decoder threw".
            if (givesState) {
                outputs["h_out"] = coreml::test::makeArray({1, 1, 4}, {0.5, 0.5, 0.5, 0.5});
                outputs["c_out"] = coreml::test::makeArray({1, 1, 4}, {0.5, 0.5, 0.5, 0.5});
            }
            return outputs;
        });
}

// Shared setup for the stream tests. Each test gets its own folder, log sink and recogniser, so no
// buffered audio, language or message carries over from one test to the next.
class StreamingNemotronMultilingualStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The prompt dictionary knows "auto" and "de" but not "fr", which lets a test fall back to
        // the default prompt 101. Ids 8 and 9 are the language tags, matching "<de>" and "<ja-JP>"
        // in the vocabulary below.
        const nlohmann::json metadata = {{"chunk_mel_frames", 112},
                                         {"vocab_size", streamBlank},
                                         {"blank_idx", streamBlank},
                                         {"decoder_layers", 1},
                                         {"decoder_hidden", 4},
                                         {"cache_channel_shape", {1, 2, 3, 4}},
                                         {"cache_time_shape", {1, 2, 4, 3}},
                                         {"default_prompt_id", 101},
                                         {"prompt_dictionary", {{"auto", 101}, {"de", 7}}},
                                         {"lang_tag_token_ids", {8, 9}}};
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before any test opens it.
        std::ofstream(folder_.path() / "metadata.json") << metadata.dump();
        // The leading mark on 5 and 6 starts a new word, so the ids 5, 6 read "hallo welt". Tags 8
        // and 9 are tokens too, but leave nothing in the text.
        const nlohmann::json vocabulary = {{"5", streamMark + "hallo"}, {"6", streamMark + "welt"}, {"8", "<de>"},
                                           {"9", "<ja-JP>"}};
        std::ofstream(folder_.path() / "tokenizer.json") << vocabulary.dump();
    }

    velora::NemotronMultilingualStreamingConfig streamConfig() const {
        return velora::NemotronMultilingualStreamingConfig(folder_.path() / "metadata.json");
    }
    std::shared_ptr<const velora::NemotronMultilingualTokenizer> streamTokenizer() const {
        return std::make_shared<velora::NemotronMultilingualTokenizer>(folder_.path() / "tokenizer.json",
                                                                        std::set<std::int64_t>{8, 9});
    }
    // A fused decode path, the tokenizer and the metadata, with a recording
    // chunk decoder that emits `tokensPerChunk` on every chunk.
    void install(std::shared_ptr<coreml::MLModel> decoder = nullptr, bool fused = true) {
        // With the default null decoder there is still a decode path through the fused model, but
        // nothing that a forced prefix could be seeded with.
        TestAccess::installModels(recogniser_, {.encoder = streamIdleModel(),
                                                .decoder = std::move(decoder),
                                                .decoderJointArgmax = fused ? streamIdleModel() : nullptr,
                                                .tokenizer = streamTokenizer(),
                                                .config = streamConfig()});
        // The hook captures `this` and reads the fields when it is called, so a test may set
        // tokensPerChunk_ or failNextChunk_ after install(). Every chunk appends the same tokens
        // again, so the number of chunks shows in the text.
        TestAccess::setChunkDecoding(recogniser_, {.processChunk = [this](const std::vector<float>& chunk,
                                                                          const std::vector<float>* next) {
            // Fails once and before recording, so the retry of the same audio succeeds and is the
            // only entry in chunks_.
            if (failNextChunk_) {
                failNextChunk_ = false;
                throw std::runtime_error("chunk failed");
            }
            chunks_.push_back({chunk, next ? std::optional(*next) : std::nullopt});
            TestAccess::appendDecodedChunk(recogniser_, tokensPerChunk_, timingsPerChunk_);
        },
                                           // Spans (and the rescue decodes they lead to) are left out here.
                                           .updateRescueSpans = [](const std::vector<float>&, std::int64_t) {}});
    }
    std::vector<std::string> messages() const { return sink_.messages("NemotronMultilingualStreaming"); }

    // Order matters: members are destroyed in reverse, so the recogniser goes first, while the log
    // sink is still in place and the folder still exists.
    coreml::testing::TemporaryFolder folder_;
    velora::CapturingLogSink sink_;
    velora::ScopedLogSink scoped_{sink_};
    StreamingNemotronMultilingualAsrManager recogniser_;
    std::vector<StreamRecordedChunk> chunks_;
    std::vector<std::int64_t> tokensPerChunk_;
    std::vector<velora::TokenTiming> timingsPerChunk_;
    bool failNextChunk_ = false;
};

TEST_F(StreamingNemotronMultilingualStreamTest, WholeChunksAreDecodedWithTheNextOneLentAndFinishPadsTheTail) {
    install();
    // 62720 is 3 * 17920 + 8960, three whole chunks and half of a fourth.
    EXPECT_EQ(recogniser_.process(streamNumbered(62720)), "");
    ASSERT_EQ(chunks_.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Chunk i has to begin at sample 1 + i * 17920, that is 1, 17921 and 35841, so a gap or an
        // overlap between chunks would show.
        EXPECT_EQ(chunks_[i].chunk, streamNumbered(streamChunk, 1 + static_cast<std::int64_t>(i) * streamChunk)) << i;
    }
    ASSERT_TRUE(chunks_[0].next && chunks_[1].next);
    EXPECT_EQ(*chunks_[0].next, chunks_[1].chunk);
    EXPECT_EQ(*chunks_[1].next, chunks_[2].chunk);
    // Only 8960 samples follow the third chunk. A partial chunk is not lent as the next one, so
    // the hook gets a null pointer.
    EXPECT_FALSE(chunks_[2].next);
    // Decoded samples may still lie in front of the offset, so pending audio is count minus
    // offset: 62720 - 53760 = 8960.
    const auto buffered = TestAccess::streamState(recogniser_);
    EXPECT_EQ(buffered.audioBufferCount - buffered.audioBufferOffset, 8960);

    recogniser_.finish();
    ASSERT_EQ(chunks_.size(), 4u);
    // The last chunk holds samples 53761 to 62720 followed by 8960 zeros, because the decoder is
    // only handed chunks of full length.
    std::vector<float> tail = streamNumbered(8960, 1 + 3 * streamChunk);
    tail.resize(streamChunk, 0.0f);
    EXPECT_EQ(chunks_[3].chunk, tail);
    EXPECT_FALSE(chunks_[3].next);
    EXPECT_EQ(TestAccess::streamState(recogniser_).audioBufferCount, 0);
    // Nothing pending: no chunk at all.
    recogniser_.finish();
    EXPECT_EQ(chunks_.size(), 4u);
}

TEST_F(StreamingNemotronMultilingualStreamTest, ShortPiecesWaitForAWholeChunkAndTheDecodedPrefixIsDroppedPastSixteenChunks) {
    install();
    // One sample short of a chunk, which has to stay buffered without a decode.
    recogniser_.process(streamNumbered(streamChunk - 1));
    EXPECT_TRUE(chunks_.empty());
    // The single sample numbered 17920 completes the chunk, which therefore spans two calls.
    recogniser_.process(streamNumbered(1, streamChunk));
    ASSERT_EQ(chunks_.size(), 1u);
    EXPECT_EQ(chunks_[0].chunk, streamNumbered(streamChunk));

    // Seventeen more chunks in one call, so the prefix has to be dropped in the middle of the
    // decode loop and not just between calls.
    recogniser_.process(streamNumbered(17 * streamChunk, 1 + streamChunk));
    ASSERT_EQ(chunks_.size(), 18u);
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        // The last chunk starts at 1 + 17 * 17920 = 304641. A wrong offset after the drop would
        // show here as a repeated or skipped start.
        EXPECT_EQ(chunks_[i].chunk.front(), 1.0f + static_cast<float>(i * streamChunk)) << i;
    }
    // After chunk 17 the 17 decoded chunks went; chunk 18 was read from the rest.
    const auto state = TestAccess::streamState(recogniser_);
    // Dropping happens past 16 chunks, not at 16. After chunk 17 the offset 304640 exceeds 286720,
    // the prefix goes and one chunk is left; decoding it moves the offset from 0 to 17920.
    // Dropping already at 16 would leave a count of 35840.
    EXPECT_EQ(state.audioBufferCount, streamChunk);
    EXPECT_EQ(state.audioBufferOffset, streamChunk);
    if (StreamingNemotronMultilingualAsrManager::blankRescueEnabled()) {
        // The cursor counts frames of 1280 samples, 14 per chunk, over the whole stream: 18 * 14 =
        // 252. It is not set back when the buffer prefix is dropped, unlike the buffer offset.
        EXPECT_EQ(state.rescueFrameCursor, 18 * (streamChunk / 1280));
    }
}

TEST_F(StreamingNemotronMultilingualStreamTest, AFailedChunkStaysPendingAndIsDecodedAgain) {
    install();
    failNextChunk_ = true;
    EXPECT_THROW(recogniser_.process(streamNumbered(streamChunk)), std::runtime_error);
    // The offset moves only after a chunk has been decoded, so an exception from the decoder costs
    // no audio.
    EXPECT_EQ(TestAccess::streamState(recogniser_).audioBufferOffset, 0);
    // Empty input adds nothing but still runs the loop over pending audio, which is how a caller
    // can retry after a failure.
    recogniser_.process({});
    ASSERT_EQ(chunks_.size(), 1u);
    EXPECT_EQ(chunks_[0].chunk, streamNumbered(streamChunk));
}

TEST_F(StreamingNemotronMultilingualStreamTest, FinishDecodesOnlyTheFirstChunkOfAppendedAudioAndASecondFinishIsEmpty) {
    install();
    // Id 8 is the "<de>" tag: it counts as one of the three decoded tokens and sets the language,
    // but does not appear in the text.
    tokensPerChunk_ = {8, 5, 6};
    // 44800 samples, two and a half chunks. appendAudio() only buffers, so nothing is decoded
    // until finish or process() is called.
    recogniser_.appendAudio(streamPcm(streamNumbered(streamChunk * 5 / 2)));
    EXPECT_TRUE(chunks_.empty());
    EXPECT_EQ(recogniser_.getPartialTranscript(), "");
    const auto finished = recogniser_.finishWithTokenTimings();
    EXPECT_EQ(finished.text, "hallo welt");
    ASSERT_EQ(chunks_.size(), 1u);
    // Finish takes one chunk, samples 1 to 17920, and clears the other 26880. Audio longer than a
    // chunk has to go through process() first, which drains the whole chunks and leaves finish
    // just the tail.
    EXPECT_EQ(chunks_[0].chunk, streamNumbered(streamChunk));
    EXPECT_EQ(recogniser_.lastDecodeStats(),
              (StreamingNemotronMultilingualAsrManager::DecodeStats{3, std::string("de"), 1}));
    EXPECT_EQ(TestAccess::streamState(recogniser_).audioBufferCount, 0);

    recogniser_.setAppendTerminalPunctuation(true);
    // Even with punctuation switched on, an empty transcript stays empty and does not become a
    // lone full stop.
    EXPECT_EQ(recogniser_.finish(), "");
    EXPECT_EQ(chunks_.size(), 1u);
    // The first finish emptied the token list, so the count is now 0, while the detected language
    // lasts until reset().
    EXPECT_EQ(recogniser_.lastDecodeStats(),
              (StreamingNemotronMultilingualAsrManager::DecodeStats{0, std::string("de"), 1}));

    // A new stream: the statistics of the last finish stay.
    recogniser_.reset();
    // The language belongs to the stream and goes with it; the statistics are a record of the last
    // finish, so they can still be read afterwards.
    EXPECT_EQ(recogniser_.detectedLanguage(), std::nullopt);
    EXPECT_EQ(recogniser_.lastDecodeStats(),
              (StreamingNemotronMultilingualAsrManager::DecodeStats{0, std::string("de"), 1}));
}

TEST_F(StreamingNemotronMultilingualStreamTest, FinishTidiesTheTextWithTheDetectedLanguageAndHandsOverTheTimings) {
    install();
    recogniser_.setAppendTerminalPunctuation(true);
    tokensPerChunk_ = {8, 5, 6};
    timingsPerChunk_ = {{streamMark + "hallo", 5, 0.08, 0.16, 0.9f}, {streamMark + "welt", 6, 0.16, 0.24, 0.8f}};
    recogniser_.process(streamNumbered(streamChunk));
    // The partial text is left as decoded. Capital and full stop are added only by finish, since
    // more words may still follow.
    EXPECT_EQ(recogniser_.getPartialTranscript(), "hallo welt");
    EXPECT_EQ(recogniser_.getTokenTimings(), timingsPerChunk_);
    // process() has used up the chunk exactly, so finish decodes nothing more. A further call of
    // the hook would double the text and the timings.
    const auto finished = recogniser_.finishWithTokenTimings();
    EXPECT_EQ(finished.text, "Hallo welt.");
    EXPECT_EQ(finished.timings, timingsPerChunk_);
    // The timings leave the recogniser with the result, so a caller who wants them after finishing
    // has to take them from there.
    EXPECT_TRUE(recogniser_.getTokenTimings().empty());
    EXPECT_EQ(recogniser_.lastDecodeStats().detectedLanguage, "de");
}

TEST_F(StreamingNemotronMultilingualStreamTest, WithoutModelsOrADecodePathNothingIsDecodedOrBuffered) {
    const std::string notInitialized = "AsrManager not initialized. Call initialize() first.";
    // Only ASRError is turned into text; an exception of another type passes through and fails the
    // test.
    auto errorOf = [](const std::function<void()>& body) -> std::string {
        try {
            body();
        } catch (const velora::ASRError& error) {
            return error.what();
        }
        return "(no error)";
    };
    EXPECT_EQ(errorOf([&] { recogniser_.process(streamNumbered(streamChunk)); }), notInitialized);
    EXPECT_EQ(errorOf([&] { recogniser_.finish(); }), notInitialized);
    // process() checks for models before it buffers, so a refused call leaves no samples behind
    // for a later stream.
    EXPECT_EQ(TestAccess::streamState(recogniser_).audioBufferCount, 0);
    // Buffering works before a load.
    recogniser_.appendAudio(streamPcm(streamNumbered(10)));
    EXPECT_EQ(TestAccess::streamState(recogniser_).audioBufferCount, 10);

    // An encoder without any decoding model is no decode path.
    TestAccess::installModels(recogniser_, {.encoder = streamIdleModel(), .tokenizer = streamTokenizer()});
    EXPECT_EQ(errorOf([&] { recogniser_.process(streamNumbered(streamChunk)); }), notInitialized);

    install();
    // Cleanup takes the models away while the chunk hook was set just before. process() and
    // finish() are refused ahead of the hook, so chunks_ stays empty.
    recogniser_.cleanup();
    EXPECT_EQ(messages().back(), "StreamingNemotronMultilingualAsrManager resources cleaned up");
    EXPECT_EQ(errorOf([&] { recogniser_.process(streamNumbered(streamChunk)); }), notInitialized);
    EXPECT_EQ(errorOf([&] { recogniser_.finish(); }), notInitialized);
    EXPECT_EQ(recogniser_.getPartialTranscript(), "");
    EXPECT_TRUE(chunks_.empty());
}

TEST(StreamingNemotronMultilingualTidy, TrimsRaisesTheFirstCharacterAndEndsWithAMark) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::string expected;
    };
    // The closing mark depends on the language: U+3002 for "ja-JP" and "zh-Hans", a plain full
    // stop otherwise. The language prefix is compared case-sensitively, so "ZH" gets the plain
    // one. An existing "!" or U+2026 counts as an ending and nothing is added. Trimming also
    // removes newlines and the wide space U+3000. Raising the first character can lengthen the
    // text, as sharp s becomes "SS". Text of spaces alone comes back unchanged, not trimmed to
    // empty.
    const std::vector<Case> cases{
        {"  hello world ", "en", "Hello world."},
        {"\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF", "ja-JP",
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x82"},
        {"ni hao", "ZH", "Ni hao."},
        {"ni hao", "zh-Hans", "Ni hao\xE3\x80\x82"},
        {"hello", std::nullopt, "Hello."},
        {"wow!", std::nullopt, "Wow!"},
        {"so\xE2\x80\xA6", "en", "So\xE2\x80\xA6"},
        {"\xC3\x9F" "ig", "de", "SSig."},
        {"   ", "en", "   "},
        {"", std::nullopt, ""},
        {"\n\xC3\xA9t\xC3\xA9\xE3\x80\x80", "fr", "\xC3\x89t\xC3\xA9."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(c.text, c.language), c.expected)
            << c.text;
    }
}

TEST_F(StreamingNemotronMultilingualStreamTest, TheLanguageIsTheFirstTagOfTheMetadataAmongTheDecodedTokens) {
    install();
    // A tokenizer that also takes "hallo" (5) for a tag: the metadata's tags decide.
    auto installed = TestAccess::installedModels(recogniser_);
    installed.tokenizer = std::make_shared<velora::NemotronMultilingualTokenizer>(folder_.path() / "tokenizer.json",
                                                                                   std::set<std::int64_t>{5, 8, 9});
    // Replacing the models keeps the chunk hook from install(), so the chunk below is still
    // recorded.
    TestAccess::installModels(recogniser_, std::move(installed));
    // 5 is a tag for the tokenizer alone, and 8 comes after 9. The expected "ja-JP" therefore
    // shows both that the metadata's list decides and that the first match wins over later ones.
    tokensPerChunk_ = {5, 9, 8};
    recogniser_.process(streamNumbered(streamChunk));
    ASSERT_EQ(chunks_.size(), 1u);
    EXPECT_EQ(recogniser_.detectedLanguage(), "ja-JP");
    // Tags stay in the token list in decoded order; they are not stripped when the language is
    // read from them.
    EXPECT_EQ(TestAccess::streamState(recogniser_).tokenIds, (std::vector<std::int64_t>{5, 9, 8}));
    EXPECT_EQ(TestAccess::streamState(recogniser_).processedChunks, 1);
}

TEST_F(StreamingNemotronMultilingualStreamTest, AForcedPrefixSeedsTheBareDecoderWithTheLanguageTag) {
    auto decoder = streamBareDecoder();
    install(decoder);
    // Without the forced prefix a language only selects the prompt, so the decoder is not run yet.
    recogniser_.setLanguage("de");
    EXPECT_EQ(recogniser_.promptId(), 7);
    EXPECT_EQ(decoder->predictionCount(), 0);
    // Switching the prefix on with a language already set seeds at once, without waiting for the
    // next stream or for audio.
    recogniser_.setForcedPrefix(true);
    ASSERT_EQ(decoder->predictionCount(), 1);
    const auto seen = decoder->recordedPredictions().at(0).inputs;
    EXPECT_EQ(seen.at("token").values, std::vector<double>{8});
    EXPECT_EQ(seen.at("token_length").values, std::vector<double>{1});
    // The tag takes the place of the blank as the last token, so decoding carries on as if the tag
    // had just been emitted. The states become the decoder's 0.5 output, and the language is known
    // before any audio arrives.
    EXPECT_EQ(TestAccess::streamState(recogniser_).lastToken, 8);
    EXPECT_EQ(TestAccess::streamState(recogniser_).hState, std::vector<double>(4, 0.5));
    EXPECT_EQ(recogniser_.detectedLanguage(), "de");
    EXPECT_EQ(messages(), (std::vector<std::string>{"Prompt id set to 7 for language de", "Forced prefix enabled",
                                                    "Forced prefix: seeded decoder with lang-tag token id 8 for de"}));

    // A new stream is seeded again from zero state.
    recogniser_.reset();
    EXPECT_EQ(decoder->predictionCount(), 2);
    // Zeros here, not the 0.5 left by the first seeding, show that reset clears the decoder state
    // before it seeds again.
    EXPECT_EQ(decoder->recordedPredictions().at(1).inputs.at("h_in").values, std::vector<double>(4, 0.0));
    EXPECT_EQ(TestAccess::streamState(recogniser_).lastToken, 8);
}

TEST_F(StreamingNemotronMultilingualStreamTest, WithoutATagStateOrBareDecoderTheSeedIsSkipped) {
    auto silent = streamBareDecoder(false);
    install(silent);
    recogniser_.setForcedPrefix(true);  // no language yet: nothing to seed
    EXPECT_EQ(silent->predictionCount(), 0);
    sink_.clear();
    // With the prefix already on, it is the change of language that triggers the seeding.
    recogniser_.setLanguage("de");
    EXPECT_EQ(silent->predictionCount(), 1);
    EXPECT_EQ(messages().back(), "Forced prefix: decoder did not return h_out/c_out; skipping");
    auto state = TestAccess::streamState(recogniser_);
    // Seeding is all or nothing: without returned states the last token, the states and the
    // language all stay as they were, although the decoder has run.
    EXPECT_EQ(state.lastToken, streamBlank);
    EXPECT_EQ(state.hState, std::vector<double>(4, 0.0));
    EXPECT_EQ(recogniser_.detectedLanguage(), std::nullopt);

    sink_.clear();
    recogniser_.setLanguage("fr");  // unknown to the prompts too: the default prompt, the code kept
    EXPECT_EQ(recogniser_.promptId(), 101);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Prompt id set to 101 for language fr",
                                                    "Forced prefix: no lang-tag token for fr; skipping seed"}));
    // The tag is looked up before the decoder is run, so the count stays at 1.
    EXPECT_EQ(silent->predictionCount(), 1);
    sink_.clear();
    // The code "fr" is kept even though it has no prompt or tag, so each new stream tries again
    // and logs the skip again.
    recogniser_.reset();
    EXPECT_EQ(messages(), std::vector<std::string>{"Forced prefix: no lang-tag token for fr; skipping seed"});
    EXPECT_EQ(TestAccess::streamState(recogniser_).lastToken, streamBlank);

    sink_.clear();
    // Clearing the language falls back to the default prompt and ends the seeding attempts, so no
    // line about a missing tag follows.
    recogniser_.setLanguage(std::nullopt);
    EXPECT_EQ(messages(), std::vector<std::string>{"Prompt id set to 101 for language auto"});

    // Only fused models: priming never runs and logs nothing.
    install(nullptr);
    sink_.clear();
    recogniser_.setLanguage("de");
    EXPECT_EQ(messages(), std::vector<std::string>{"Prompt id set to 7 for language de"});
    EXPECT_EQ(TestAccess::streamState(recogniser_).lastToken, streamBlank);
}

TEST_F(StreamingNemotronMultilingualStreamTest, AFailingSeedIsLoggedAndTheSettingsStay) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["token"] = coreml::test::arrayFeature("token", {1, 1}, MLMultiArrayDataType::int32);
    auto failing = std::make_shared<coreml::test::ScriptedModel>(
        description, [](const coreml::MLFeatureProvider&, coreml::MLState*) -> coreml::test::ScriptedModel::Outputs {
            throw std::runtime_error("decoder broke");
        });
    install(failing);
    // The prefix is still off at this point, so the failing decoder is first reached by
    // setForcedPrefix() below.
    recogniser_.setLanguage("de");
    EXPECT_NO_THROW(recogniser_.setForcedPrefix(true));
    EXPECT_TRUE(recogniser_.forcedPrefixEnabled());
    EXPECT_EQ(messages().back(), "Forced prefix seeding failed: decoder broke");
    // The setter catches and logs the failure, while a direct call lets it through. Callers of
    // applyForcedPrefixIfNeeded() have to handle the exception themselves.
    EXPECT_THROW(recogniser_.applyForcedPrefixIfNeeded(), std::runtime_error);
}

TEST_F(StreamingNemotronMultilingualStreamTest, ResetStatesStartsFromOneCachedFrameAndZeroDecoderState) {
    coreml::MLModelDescription description;
    description.stateDescriptionsByName["cache"] = coreml::test::stateFeature("cache", {1, 2});
    auto stateful = std::make_shared<coreml::test::ScriptedModel>(
        description, [](const coreml::MLFeatureProvider&, coreml::MLState*) { return coreml::test::ScriptedModel::Outputs{}; });
    // The platform version is shared by the whole process, so it is put back before anything is
    // asserted. Core ML model state needs macOS 15, hence no encoder state on 14.7.
    const auto restore = platform::sysinfo::PlatformVersion::current();
    platform::sysinfo::PlatformVersion::set({14, 7, 0});
    TestAccess::installModels(recogniser_, {.encoder = stateful, .config = streamConfig()});
    const bool stateOn14 = recogniser_.hasEncoderState();
    platform::sysinfo::PlatformVersion::set(restore);
    EXPECT_FALSE(stateOn14);

    // The encoder state is made anew at reset under the restored version, so the same model now
    // gets one.
    recogniser_.resetStates();
    EXPECT_TRUE(recogniser_.hasEncoderState());
    const auto state = TestAccess::streamState(recogniser_);
    // The cache length starts at 1, not 0, while both decoder states are zero and the last token
    // is the blank.
    EXPECT_EQ(state.cacheLen, std::vector<double>{1});
    EXPECT_EQ(state.hState, std::vector<double>(4, 0.0));
    EXPECT_EQ(state.cState, std::vector<double>(4, 0.0));
    EXPECT_EQ(state.lastToken, streamBlank);
}

TEST(StreamingNemotronMultilingualRescueSettings, VariablesReadAsDocumented) {
    EXPECT_TRUE(StreamingNemotronMultilingualAsrManager::blankRescueValueEnables(nullptr));
    // The sense is inverted: the variable switches the rescue off, so a negative value or none
    // leaves it on. Case is ignored but spaces are not trimmed, so " 0" and even an empty value
    // switch it off.
    for (const char* on : {"0", "false", "FALSE", "no"}) {
        EXPECT_TRUE(StreamingNemotronMultilingualAsrManager::blankRescueValueEnables(on)) << on;
    }
    for (const char* off : {"1", "yes", "", " 0"}) {
        EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::blankRescueValueEnables(off)) << off;
    }
    EXPECT_FLOAT_EQ(StreamingNemotronMultilingualAsrManager::rescueRmsThresholdValue(nullptr), 0.0025f);
    // Text that is no number falls back to the default 0.0025, while "0" is a valid number and
    // gives a threshold of 0.
    EXPECT_FLOAT_EQ(StreamingNemotronMultilingualAsrManager::rescueRmsThresholdValue("abc"), 0.0025f);
    EXPECT_FLOAT_EQ(StreamingNemotronMultilingualAsrManager::rescueRmsThresholdValue("0.01"), 0.01f);
    EXPECT_FLOAT_EQ(StreamingNemotronMultilingualAsrManager::rescueRmsThresholdValue("0"), 0.0f);
}

}  // namespace
