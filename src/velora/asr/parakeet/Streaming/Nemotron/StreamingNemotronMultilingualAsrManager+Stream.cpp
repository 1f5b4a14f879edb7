// The road of audio through the multilingual recogniser: buffering, cutting
// whole chunks for the chunk decoder, finishing an utterance into text, and
// putting the stream (and the language seed) back to its start.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/sysinfo/PlatformVersion.h"
#include "platform/text/NumberFormat.h"
#include "platform/text/Unicode.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace velora {

namespace {

// Samples of one rescue frame (one 80 ms encoder frame).
constexpr std::int64_t rescueFrameSamples = 1280;
// The decoded prefix of the buffer is dropped once it spans this many chunks.
constexpr std::int64_t compactionChunks = 16;

// Covers the Unicode white space characters, including the no-break space U+00A0 and the
// ideographic space U+3000. Zero-width characters such as U+200B are not in the list and stay in
// the text.
bool isWhiteSpaceOrNewline(char32_t scalar) {
    return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x20 || scalar == 0x85 || scalar == 0xA0 ||
           scalar == 0x1680 || (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x2028 || scalar == 0x2029 ||
           scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

std::string trimmedText(std::string_view text) {
    // Trimming works on scalars, not bytes, because several of the white space characters take two
    // or three bytes in UTF-8.
    const std::u32string scalars = platform::text::unicodeScalars(text);
    auto first = std::find_if_not(scalars.begin(), scalars.end(), isWhiteSpaceOrNewline);
    // base() turns the reverse position into one past the last kept scalar. For text that is all
    // white space, first is the end and last is the beginning, so the next test returns an empty
    // string before &*first could be evaluated on nothing.
    auto last = std::find_if_not(scalars.rbegin(), scalars.rend(), isWhiteSpaceOrNewline).base();
    if (first >= last) return {};
    return platform::text::utf8FromScalars(std::u32string_view(&*first, static_cast<std::size_t>(last - first)));
}

bool isTerminalMark(std::string_view character) {
    // The escapes are the ideographic full stop, the full-width exclamation and question marks,
    // and the ellipsis. The argument must be one whole character; a longer string never matches.
    static constexpr std::array<std::string_view, 7> marks{".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
    return std::find(marks.begin(), marks.end(), character) != marks.end();
}

std::string lowercasedAscii(std::string_view text) {
    std::string lowered(text);
    // The cast to unsigned char is required: passing a negative char to std::tolower is undefined,
    // and UTF-8 bytes above 0x7F are negative where char is signed.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

}  // namespace

// --- Settings read once per process ---

bool StreamingNemotronMultilingualAsrManager::blankRescueValueEnables(const char* value) {
    // The variable disables the rescue, so the sense is inverted: unset, "0", "false" and "No"
    // give true, while "1", an empty value or any other text gives false.
    if (value == nullptr) return true;
    const std::string lowered = lowercasedAscii(value);
    return lowered == "0" || lowered == "false" || lowered == "no";
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThresholdValue(const char* value) {
    constexpr float fallback = 0.0025f;
    if (value == nullptr) return fallback;
    const auto parsed = platform::text::parseFloat(value);
    // NaN is refused along with unparsable text, because every comparison with it is false and the
    // threshold would silently stop working. Zero and negative numbers are returned as they are; a
    // threshold that is not above zero keeps finishLocked from closing an open span.
    if (!parsed || std::isnan(*parsed)) return fallback;
    return *parsed;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
    // The environment is read on the first call only, and later changes to the variable have no
    // effect in this process.
    static const bool enabled = blankRescueValueEnables(std::getenv("VELORA_DISABLE_BLANK_RESCUE"));
    return enabled;
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
    static const float threshold = rescueRmsThresholdValue(std::getenv("VELORA_RESCUE_RMS_THRESHOLD"));
    return threshold;
}

// --- Readiness ---

bool StreamingNemotronMultilingualAsrManager::isReady() const {
    // Ready means features, an encoder and one decode path: any single fused decoder, or the bare
    // decoder and joint together. The tokenizer is not tested here, which is why finishLocked
    // checks for it separately.
    if (!melExtractor_ || !encoder_) return false;
    return decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_);
}

// Decodes one whole chunk, then lets the rescue bookkeeping look at the same samples. nextChunk is
// the following chunk when it is already buffered, otherwise null.
void StreamingNemotronMultilingualAsrManager::decodeOneChunk(const std::vector<float>& chunk,
                                                             const std::vector<float>* nextChunk) {
    const bool rescue = rescueBookkeepingOn();
    // Both values are taken before processChunk, so the spans are updated with the frame position
    // at which this chunk began.
    const std::int64_t start = rescueFrameCursor_;
    processChunk(chunk, nextChunk);
    if (rescue) {
        // Whole rescue frames only, by integer division: a chunk of 8960 samples moves the cursor
        // by 7.
        rescueFrameCursor_ += static_cast<std::int64_t>(chunk.size()) / rescueFrameSamples;
        updateRescueSpans(chunk, start);
    }
}

// --- Stream ---

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Conversion happens before the lock is taken, so other callers do not wait for resampling.
    // The samples are only stored; decoding them is left to a later process or finish call.
    std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::PCMBuffer& audioBuffer) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(audioBuffer);
    return process(std::span<const float>(samples));
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    return withPartialsDelivered([&] { return processLocked(samples); });
}

// Appends the samples, then decodes as long as a full chunk is pending. The returned string is
// always empty: text comes from finish or getPartialTranscript. Leftover samples stay in the
// buffer for the next call.
std::string StreamingNemotronMultilingualAsrManager::processLocked(std::span<const float> samples) {
    if (!isReady()) throw ASRError::notInitialized();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    while (true) {
        const std::int64_t length = config_.chunkMelFrames() * NemotronMultilingualStreamingConfig::melHopSamples;
        // Samples before audioBufferOffset_ are already decoded, so only those after it count as
        // pending.
        const std::int64_t pending = static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_;
        if (pending < length) return {};
        const auto chunkBegin = audioBuffer_.begin() + audioBufferOffset_;
        const std::vector<float> chunk(chunkBegin, chunkBegin + length);
        std::optional<std::vector<float>> next;
        // The lookahead is given only when a second full chunk is buffered. With a length of 8960
        // and 20000 pending samples, the first chunk gets its successor, the second gets null
        // since only 2080 samples follow it, and those 2080 wait.
        if (pending - length >= length) next.emplace(chunkBegin + length, chunkBegin + 2 * length);
        decodeOneChunk(chunk, next ? &*next : nullptr);
        // The offset moves only after the chunk was decoded, so if decoding throws, these samples
        // still count as pending.
        audioBufferOffset_ += length;
        // Erasing shifts everything behind the prefix, so it is done rarely instead of after each
        // chunk. Starting from offset zero, the test first holds after the 17th chunk. The offset
        // must return to zero together with the erase, or it would skip undecoded audio.
        if (audioBufferOffset_ > compactionChunks * length) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + audioBufferOffset_);
            audioBufferOffset_ = 0;
        }
    }
}

std::string StreamingNemotronMultilingualAsrManager::finish() {
    return withPartialsDelivered([&] { return finishLocked(); });
}

// Ends an utterance: flushes the buffered tail, settles an open rescue span, turns the gathered
// ids into text, and keeps a snapshot for the later queries. It does not reset the stream itself;
// that is left to resetLocked.
std::string StreamingNemotronMultilingualAsrManager::finishLocked() {
    if (!isReady() || !tokenizer_) throw ASRError::notInitialized();
    const std::int64_t length = config_.chunkMelFrames() * NemotronMultilingualStreamingConfig::melHopSamples;
    const std::int64_t pending = static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_;
    if (pending >= 1) {
        // The chunk decoder takes full chunks, so a short tail is filled up with silence: 2080
        // pending samples at a length of 8960 gain 6880 zeros. With nothing pending, no chunk is
        // decoded at all.
        if (length - pending > 0) audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(length - pending), 0.0f);
        const auto chunkBegin = audioBuffer_.begin() + audioBufferOffset_;
        const std::vector<float> chunk(chunkBegin, chunkBegin + length);
        decodeOneChunk(chunk, nullptr);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    // Must come before the ids are decoded, so that any tokens added while closing the span still
    // reach this transcript.
    if (activeBlankRescueEnabled() && activeRescueRmsThreshold() > 0.0f && rescueSpanOpen_) closeSpanAndMaybeRescue();
    const NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
    // The first language found is kept until resetLocked clears it, so a later utterance on the
    // same stream does not replace it.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    // The snapshots are taken before the ids and timings are cleared; lastDecodeStats and
    // finishWithTokenTimings read these copies afterwards.
    lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
    lastFinishDetectedLanguage_ = firstDetectedLanguage_;
    lastFinishProcessedChunks_ = processedChunks_;
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    if (appendTerminalPunctuation_) return tidyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage_);
    return decoded.text;
}

StreamingNemotronMultilingualAsrManager::FinishedTranscript StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    return withPartialsDelivered([&] {
        // Text and timings are taken within one delivery callback, so the timings are those saved
        // by this very finish. getTokenTimings, in contrast, reads the running list, which
        // finishLocked empties.
        std::string text = finishLocked();
        return FinishedTranscript{std::move(text), lastFinishTokenTimings_};
    });
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) return {};
    // Decodes all ids gathered so far and leaves them in place, so each call returns the whole
    // text of the current utterance. It may also fix the detected language, and it does not apply
    // the terminal punctuation step.
    NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return std::move(decoded.text);
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    std::lock_guard lock(mutex_);
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

// Capitalises the first character and adds a closing mark if there is none: "hello world" becomes
// "Hello world.", "ok?" becomes "Ok?", and Chinese or Japanese text gets an ideographic full stop.
// Text that is only white space is returned unchanged.
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(std::string_view text,
                                                                            const std::optional<std::string>& language) {
    const std::string trimmed = trimmedText(text);
    if (trimmed.empty()) return std::string(text);
    const std::vector<std::string> characters = platform::text::graphemeClusters(trimmed);
    std::string result = platform::text::uppercased(characters.front());
    // The rest is copied from the trimmed text by the byte length of the original first character,
    // because its upper-case form may have a different length.
    result.append(trimmed, characters.front().size());
    if (isTerminalMark(characters.back())) return result;
    // Matching by prefix also accepts regional codes such as "zh-CN". Without a known language the
    // plain full stop is used.
    const bool ideographic = language && (language->starts_with("zh") || language->starts_with("ja"));
    result += ideographic ? "\u3002" : ".";
    return result;
}

// --- Resets ---

void StreamingNemotronMultilingualAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Returns the stream to its start: audio, ids, timings, counters, language and model states.
// Failures are logged instead of thrown, and a failed state reset does not keep the prefix from
// being tried. The caller must hold mutex_.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
    audioBufferOffset_ = 0;
    firstDetectedLanguage_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    try {
        resetStatesLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
    if (!useForcedPrefix_) return;
    try {
        // Seeding comes last: it runs the decoder on the states left by the reset, and it records
        // the language only if firstDetectedLanguage_ was cleared before.
        applyForcedPrefixLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

// Narrower than reset: buffered audio, gathered ids and timings stay, no prefix is seeded, and an
// exception reaches the caller.
void StreamingNemotronMultilingualAsrManager::resetStates() {
    std::lock_guard lock(mutex_);
    resetStatesLocked();
}

void StreamingNemotronMultilingualAsrManager::resetStatesLocked() {
    resetStatesForRescue();
    resetRescueState();
}

// --- Language ---

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    std::lock_guard lock(mutex_);
    applyForcedPrefixLocked();
}

// Feeds the language tag through the bare decoder as if it had just been emitted, then keeps the
// resulting state and token for the next chunk. Without a language, tokenizer, bare decoder or h/c
// state it does nothing, so a set with only a fused decoder is never seeded.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixLocked() {
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
    const std::string& code = *currentLanguageCode_;
    const std::optional<std::int64_t> tagId = tokenizer_->langTagTokenId(code);
    if (!tagId) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    // Tag ids were checked against the 32-bit range when the metadata was read.
    const auto tag = static_cast<std::int32_t>(*tagId);
    const coreml::MLDictionaryFeatureProvider inputs({{"token", coreml::MLFeatureValue(RecognizerArrays::int32Filled({1, 1}, tag))},
                                                      {"token_length", coreml::MLFeatureValue(RecognizerArrays::int32Filled({1}, 1))},
                                                      {"h_in", coreml::MLFeatureValue(hState_)},
                                                      {"c_in", coreml::MLFeatureValue(cState_)}});
    const auto outputs = decoder_->prediction(inputs, coreml::MLPredictionOptions{});
    const auto hOut = outputs ? outputs->featureValue("h_out") : std::nullopt;
    const auto cOut = outputs ? outputs->featureValue("c_out") : std::nullopt;
    // Both outputs are checked before any member is written, so h, c and the last token change
    // together or not at all.
    if (!hOut || !hOut->multiArrayValue() || !cOut || !cOut->multiArrayValue()) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState_ = hOut->multiArrayValue();
    cState_ = cOut->multiArrayValue();
    lastToken_ = tag;
    // Lets the forced language count as detected even if decoding yields no tag, but does not
    // override a language already found.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(tag) + " for " + code);
}

// Exceptions are caught here so that a failed seed does not undo or hide the setting just made by
// setLanguage or setForcedPrefix.
void StreamingNemotronMultilingualAsrManager::seedAfterSetting() {
    if (!useForcedPrefix_) return;
    try {
        applyForcedPrefixLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> language) {
    std::lock_guard lock(mutex_);
    // The id has to be looked up before the string is moved into currentLanguageCode_, because the
    // lookup uses a view of it. With no language given, the code stays empty and no prefix is
    // seeded.
    const std::int64_t id = config_.promptId(language ? std::optional<std::string_view>(*language) : std::nullopt);
    // Prompt ids were checked against the 32-bit range when the metadata was read.
    currentPromptId_ = static_cast<std::int32_t>(id);
    currentLanguageCode_ = std::move(language);
    logger_.info("Prompt id set to " + std::to_string(id) + " for language " +
                 (currentLanguageCode_ ? *currentLanguageCode_ : std::string("auto")));
    seedAfterSetting();
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    std::lock_guard lock(mutex_);
    // Switching off only prevents further seeds; it does not take back one already worked into the
    // decoder state.
    useForcedPrefix_ = enabled;
    logger_.info(enabled ? "Forced prefix enabled" : "Forced prefix disabled");
    seedAfterSetting();
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // The reset goes first, while the models and the tokenizer that seeding may use are still
    // there. Once the encoder is released, isReady is false, so process and finish throw
    // notInitialized until models are loaded again.
    resetLocked();
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

}  // namespace velora
