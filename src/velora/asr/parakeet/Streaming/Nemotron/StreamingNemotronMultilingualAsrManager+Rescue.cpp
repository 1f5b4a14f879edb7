// Blank-span rescue: the stream's energy is followed in 80 ms windows beside
// the decoder; a stretch of speech energy that decoded to no word is decoded
// again from fresh state and the words found are spliced in at their time.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/dsp/RootMeanSquare.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "platform/text/NumberFormat.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"

#include <algorithm>

namespace velora {

namespace {

// At 16000 samples a second, 1280 samples last 0.08 s, so one window matches one frame of
// rescueFrameSeconds. These values must change together.
constexpr std::int64_t rescueWindowSamples = 1280;
// Three whole windows, or 0.24 s. Keeping it a multiple of the window lets the pre-roll be counted
// in frames without a remainder.
constexpr std::size_t rescuePreRollCap = 3840;
// This is 15 s with the pre-roll included. 187 windows make 239360 samples and still fit; the
// 188th makes 240640 and overflows the span.
constexpr std::size_t rescueSpanAudioCap = 240000;
// Two quiet windows in a row, 0.16 s, end a span; a single quiet one is taken as a gap within
// speech.
constexpr std::int64_t rescueClosingQuietWindows = 2;
constexpr std::int64_t rescueMinimumSpeechWindows = 2;
constexpr double rescueFrameSeconds = 0.08;
constexpr double rescueSampleRate = 16000.0;

// Seconds with two decimals for the log, so 20480 samples give "1.28".
std::string rescueDurationText(std::size_t samples) {
    return platform::text::formatFixed(static_cast<double>(samples) / rescueSampleRate, 2);
}

}  // namespace

// One letter, mark or number anywhere is enough. Empty text and pure punctuation or symbols give
// false, so such tokens neither prove that speech was decoded nor justify a rescue.
bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(std::string_view text) {
    for (char32_t scalar : platform::text::unicodeScalars(text)) {
        if (platform::text::isLetterMarkOrNumber(scalar)) return true;
    }
    return false;
}

bool StreamingNemotronMultilingualAsrManager::activeBlankRescueEnabled() const {
    // A value in switchOverrides_ wins, even if it is false; the general setting counts only when
    // there is none. The three methods below work the same way.
    return switchOverrides_.blankRescueEnabled.value_or(blankRescueEnabled());
}

float StreamingNemotronMultilingualAsrManager::activeRescueRmsThreshold() const {
    return switchOverrides_.rescueRmsThreshold.value_or(rescueRmsThreshold());
}

float StreamingNemotronMultilingualAsrManager::activeVadRmsThreshold() const {
    return switchOverrides_.vadRmsThreshold.value_or(vadRmsThreshold());
}

std::int64_t StreamingNemotronMultilingualAsrManager::activeVadHangoverChunks() const {
    return switchOverrides_.vadHangoverChunks.value_or(vadHangoverChunks());
}

// Tells whether spans should be followed for this stream. It is false during a rescue, so the
// chunks decoded again cannot open spans and start a rescue of their own.
bool StreamingNemotronMultilingualAsrManager::rescueBookkeepingOn() {
    // Written as a negated comparison so that a threshold that is not a number turns tracking off,
    // as zero does.
    if (!activeBlankRescueEnabled() || !(activeRescueRmsThreshold() > 0.0f) || inBlankRescue_) return false;
    // Spans are placed by whole windows; a chunk with a remainder would drift
    // them away from the token times.
    const std::int64_t chunkSamples = config_.chunkMelFrames() * NemotronMultilingualStreamingConfig::melHopSamples;
    // For example, 17920 samples are exactly 14 windows, while 18000 would leave 80 over in each
    // chunk.
    if (chunkSamples % rescueWindowSamples == 0) return true;
    if (!chunkSizeTrackingNoted_) {
        // Keeps the message from being repeated for each chunk. resetRescueState does not clear
        // it.
        chunkSizeTrackingNoted_ = true;
        logger_.info("Blank-span tracking off: chunks of " + std::to_string(chunkSamples) +
                     " samples are not whole 1280-sample windows");
    }
    return false;
}

// Puts span tracking back to the start of a stream, including the counts of spans found and
// rescued. The frame cursor returns to zero as well, so this belongs with a restart of the
// stream's timeline, not between chunks.
void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    rescueFrameCursor_ = 0;
    rescueSpanStartFrame_ = 0;
    rescueSpanLastSpeechFrame_ = 0;
    rescueSpanSpeechWindows_ = 0;
    rescueSpanPreRollFrames_ = 0;
    rescueSilentWindowRun_ = 0;
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
    rescueSpanOpen_ = false;
    rescueSpanOverflowed_ = false;
    inBlankRescue_ = false;
    rescueSpanAudio_.clear();
    rescuePreRollTail_.clear();
}

// --- Span tracking ---

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(const std::vector<float>& chunk,
                                                                std::int64_t chunkStartFrame) {
    // As with processChunk, a hook may take the place of the tracking, and partial texts from a
    // rescue started inside are delivered when the outermost entry ends.
    withPartialsDelivered([&] {
        if (chunkDecoding_.updateRescueSpans) {
            chunkDecoding_.updateRescueSpans(chunk, chunkStartFrame);
            return;
        }
        updateRescueSpansLocked(chunk, chunkStartFrame);
    });
}

// Sorts each window into speech or quiet. The first loud window opens a span, later ones extend
// it, and two quiet ones in a row close it. With speech at frames 10 to 12 and quiet at 13 and 14,
// the span starts at 10, has its last speech at 12, counts 3 speech windows and closes at 14. A
// span still open at the end of the chunk carries on into the next.
void StreamingNemotronMultilingualAsrManager::updateRescueSpansLocked(const std::vector<float>& chunk,
                                                                      std::int64_t chunkStartFrame) {
    const float threshold = activeRescueRmsThreshold();
    // Whole windows only: samples beyond the last one are not looked at, which is why
    // rescueBookkeepingOn insists on an even division.
    const std::int64_t windows = static_cast<std::int64_t>(chunk.size()) / rescueWindowSamples;
    for (std::int64_t w = 0; w < windows; ++w) {
        const std::span<const float> window(chunk.data() + w * rescueWindowSamples, rescueWindowSamples);
        const std::int64_t frame = chunkStartFrame + w;
        // A level that is not a number counts as speech.
        const bool quiet = platform::dsp::rootMeanSquare(window) < threshold;
        if (!rescueSpanOpen_) {
            if (quiet) {
                // While no span is open, the most recent quiet audio is kept so that a soft
                // beginning of a word is not cut off when a span opens.
                rescuePreRollTail_.insert(rescuePreRollTail_.end(), window.begin(), window.end());
                if (rescuePreRollTail_.size() > rescuePreRollCap) {
                    // Drops from the front, leaving the newest 3840 samples.
                    rescuePreRollTail_.erase(rescuePreRollTail_.begin(),
                                             rescuePreRollTail_.end() - static_cast<std::ptrdiff_t>(rescuePreRollCap));
                }
                // Leaves before the closing test at the end of the loop, so close is called only
                // for an open span.
                continue;
            }
            rescueSpanOpen_ = true;
            // The start frame is that of the first loud window. The pre-roll is counted separately
            // and subtracted only when the span is decoded again.
            rescueSpanStartFrame_ = frame;
            rescueSpanLastSpeechFrame_ = frame;
            rescueSpanSpeechWindows_ = 1;
            rescueSilentWindowRun_ = 0;
            // Only the earlier quiet audio is copied here; the opening window itself is appended
            // further down, like every later one.
            rescueSpanAudio_ = rescuePreRollTail_;
            rescueSpanPreRollFrames_ = static_cast<std::int64_t>(rescuePreRollTail_.size()) / rescueWindowSamples;
            rescueSpanOverflowed_ = false;
        } else if (quiet) {
            ++rescueSilentWindowRun_;
        } else {
            rescueSilentWindowRun_ = 0;
            rescueSpanLastSpeechFrame_ = frame;
            ++rescueSpanSpeechWindows_;
        }
        // Quiet windows inside the span are stored too, so the audio stays continuous and its
        // length agrees with the frames.
        if (!rescueSpanOverflowed_) {
            rescueSpanAudio_.insert(rescueSpanAudio_.end(), window.begin(), window.end());
            if (rescueSpanAudio_.size() > rescueSpanAudioCap) {
                // A span that is too long gives up its audio and its memory but stays open. Its
                // end must still be found, or the rest of the same speech would open a new span
                // halfway through.
                rescueSpanOverflowed_ = true;
                rescueSpanAudio_.clear();
                rescueSpanAudio_.shrink_to_fit();
            }
        }
        if (rescueSilentWindowRun_ >= rescueClosingQuietWindows) closeSpanAndMaybeRescue();
    }
}

// --- Closing a span ---

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    withPartialsDelivered([&] {
        if (chunkDecoding_.closeSpanAndMaybeRescue) {
            chunkDecoding_.closeSpanAndMaybeRescue();
            return;
        }
        closeSpanAndMaybeRescueLocked();
    });
}

// Ends the open span and decides whether it needs a rescue. It is dropped if it overflowed, if it
// has fewer than two speech windows, or if the decoder already produced a word in its time range.
void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescueLocked() {
    std::vector<float> audio = std::move(rescueSpanAudio_);
    const std::int64_t startFrame = rescueSpanStartFrame_;
    const std::int64_t lastSpeechFrame = rescueSpanLastSpeechFrame_;
    const std::int64_t speechWindows = rescueSpanSpeechWindows_;
    const std::int64_t preRollFrames = rescueSpanPreRollFrames_;
    const bool overflowed = rescueSpanOverflowed_;
    // The members are cleared before the rescue starts, so the span is closed even if decoding
    // throws. The locals above hold what is still needed.
    rescueSpanOpen_ = false;
    // A vector that was moved from has no specified content, so it is cleared explicitly.
    rescueSpanAudio_.clear();
    rescueSpanSpeechWindows_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();
    if (overflowed || speechWindows < rescueMinimumSpeechWindows) return;

    // The range is widened by one frame before and five frames after, as tokens can be timed a
    // little off the sound. Start frame 10 and last speech frame 12 give 0.72 s to 1.36 s, both
    // ends included.
    const double from = static_cast<double>(startFrame - 1) * rescueFrameSeconds;
    const double to = static_cast<double>(lastSpeechFrame + 5) * rescueFrameSeconds;
    const bool hasWords = std::any_of(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(),
                                      [&](const TokenTiming& timing) {
                                          return timing.startTime >= from && timing.startTime <= to &&
                                                 containsLexicalContent(timing.token);
                                      });
    if (hasWords) return;
    // Counts each blank span found, whether or not the rescue then recovers anything.
    ++detectedBlankSpanCount_;
    // The start moves back over the pre-roll and the end is one past the last speech frame: start
    // 10 with 3 pre-roll frames and last speech 12 gives 7 and 13.
    rescueDecodeLocked(audio, startFrame - preRollFrames, lastSpeechFrame + 1);
}

// --- Decoding a span again ---

void StreamingNemotronMultilingualAsrManager::rescueDecode(const std::vector<float>& span,
                                                           std::int64_t spanStartFrame, std::int64_t spanEndFrame) {
    withPartialsDelivered([&] { rescueDecodeLocked(span, spanStartFrame, spanEndFrame); });
}

// Gives the encoder and decoder the state of a new stream. The members are pointed at new arrays
// instead of being zeroed in place, because rescueDecodeLocked still holds the old ones and puts
// them back afterwards.
void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    auto caches = EncoderCacheManager::createInitialCaches(
        {.channelShape = config_.cacheChannelShape(), .timeShape = config_.cacheTimeShape(), .lenShape = {1}});
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    // A new state is made only for a model that declares states, on a system recent enough to use
    // them.
    if (encoder_ && platform::sysinfo::PlatformVersion::isAtLeast({15, 0, 0}) &&
        !encoder_->modelDescription().stateDescriptionsByName.empty()) {
        encoderState_ = encoder_->makeState();
    }
    cacheLen_->setValue(0, 1);
    // Without a mel cache the first rescue chunk starts with no frames from the live stream.
    melCache_.reset();
    prefetchedMel_.reset();
    // Output encoded ahead belongs to the live stream's next chunk. Left in place,
    // processChunkLocked would take it for the first chunk of the span.
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
    prefetchedCacheChannel_.reset();
    prefetchedCacheTime_.reset();
    prefetchedCacheLen_.reset();
    const std::vector<std::int64_t> stateShape{config_.decoderLayers(), 1, config_.decoderHidden()};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, coreml::MLMultiArrayDataType::float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, coreml::MLMultiArrayDataType::float32);
    // The blank token stands for "nothing decoded yet".
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
}

// Runs the span through the normal chunk path on fresh state. Its tokens land at the end of the
// live transcript, from where spliceRescuedTokens moves them to their time. The live state is put
// back on success and on failure, so the stream goes on as if the decoder had never left it.
void StreamingNemotronMultilingualAsrManager::rescueDecodeLocked(const std::vector<float>& span,
                                                                 std::int64_t spanStartFrame,
                                                                 std::int64_t spanEndFrame) {
    const std::int64_t chunkSamples = config_.chunkMelFrames() * NemotronMultilingualStreamingConfig::melHopSamples;
    // Returns before anything is saved or changed, so there is nothing to restore.
    if (!encoder_ || chunkSamples < 1 || !tokenizer_) return;

    // The live decoding state, put back whatever happens.
    struct Saved {
        // A member that decoding changes and the live stream needs afterwards has to appear here,
        // in the list that fills the struct by position, and in restore.
        Array cacheChannel, cacheTime, cacheLen;
        std::shared_ptr<coreml::MLState> encoderState;
        Array melCache, hState, cState;
        std::int32_t lastToken;
        Array prefetchedMel, prefetchedEncoded, prefetchedEncoderProj;
        Array prefetchedCacheChannel, prefetchedCacheTime, prefetchedCacheLen;
        std::int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
        PartialCallback partialCallback;
    };
    Saved saved{cacheChannel_,         cacheTime_,          cacheLen_,          encoderState_,
                melCache_,             hState_,             cState_,            lastToken_,
                prefetchedMel_,        prefetchedEncoded_,  prefetchedEncoderProj_, prefetchedCacheChannel_,
                prefetchedCacheTime_,  prefetchedCacheLen_, absoluteFrameBase_, chunkCount_,
                processedChunks_,      vadConsecutiveLowChunks_, std::move(partialCallback_)};
    const auto restore = [&] {
        cacheChannel_ = saved.cacheChannel;
        cacheTime_ = saved.cacheTime;
        cacheLen_ = saved.cacheLen;
        encoderState_ = saved.encoderState;
        melCache_ = saved.melCache;
        hState_ = saved.hState;
        cState_ = saved.cState;
        lastToken_ = saved.lastToken;
        prefetchedMel_ = saved.prefetchedMel;
        prefetchedEncoded_ = saved.prefetchedEncoded;
        prefetchedEncoderProj_ = saved.prefetchedEncoderProj;
        prefetchedCacheChannel_ = saved.prefetchedCacheChannel;
        prefetchedCacheTime_ = saved.prefetchedCacheTime;
        prefetchedCacheLen_ = saved.prefetchedCacheLen;
        absoluteFrameBase_ = saved.absoluteFrameBase;
        chunkCount_ = saved.chunkCount;
        processedChunks_ = saved.processedChunks;
        vadConsecutiveLowChunks_ = saved.vadConsecutiveLowChunks;
        partialCallback_ = saved.partialCallback;
        inBlankRescue_ = false;
    };
    // With no callback the rescue's chunks queue no partial texts, which would show its tokens at
    // the end of the transcript.
    partialCallback_ = nullptr;
    inBlankRescue_ = true;

    // These sizes mark where the live transcript ends; everything beyond them comes from the
    // rescue.
    const std::size_t idsBefore = accumulatedTokenIds_.size();
    const std::size_t timingsBefore = accumulatedTokenTimings_.size();
    // Subtracting the pre-roll could give a negative frame, which has no place on the timeline.
    const std::int64_t frameBase = std::max<std::int64_t>(spanStartFrame, 0);
    try {
        resetStatesForRescue();
        applyForcedPrefixLocked();
        // Frames of the rescue count from the start of the span, so its token times fall on the
        // stream's own timeline.
        absoluteFrameBase_ = frameBase;
        std::vector<float> padded = span;
        const std::size_t chunkLength = static_cast<std::size_t>(chunkSamples);
        // Zeros fill the last chunk, and one further silent chunk gives the decoder room to emit
        // late tokens. With chunks of 17920 samples, a span of 20480 grows to 35840 and then to
        // 53760, which is three chunks.
        if (padded.size() % chunkLength != 0) padded.resize((padded.size() / chunkLength + 1) * chunkLength, 0.0f);
        padded.resize(padded.size() + chunkLength, 0.0f);
        for (std::size_t offset = 0; offset < padded.size(); offset += chunkLength) {
            const std::vector<float> chunk(padded.begin() + static_cast<std::ptrdiff_t>(offset),
                                           padded.begin() + static_cast<std::ptrdiff_t>(offset + chunkLength));
            // No next chunk is given, so the look-ahead does not run and leaves no output encoded
            // ahead for the restored stream.
            processChunk(chunk, nullptr);
        }
    } catch (...) {
        // What the rescue's earlier chunks appended goes too: the live
        // transcript is left as it was.
        accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), idsBefore));
        accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), timingsBefore));
        restore();
        throw;
    }
    const bool spliced = spliceRescuedTokens(idsBefore, timingsBefore, frameBase, spanEndFrame,
                                             rescueDurationText(span.size()), spanStartFrame);
    // The member is null at this point, so the saved callback tells whether anyone listens. One
    // text with the whole corrected transcript is queued, and only if something was inserted.
    if (spliced && saved.partialCallback) pendingPartials_.push_back(tokenizer_->decode(accumulatedTokenIds_).text);
    restore();
}

// Takes the rescue's tokens off the end of the transcript and, if they hold a word, inserts them
// where their time belongs. Returns false with the transcript back at its earlier length when they
// hold none.
bool StreamingNemotronMultilingualAsrManager::spliceRescuedTokens(std::size_t idsBefore, std::size_t timingsBefore,
                                                                  std::int64_t frameBase, std::int64_t spanEndFrame,
                                                                  const std::string& spanText,
                                                                  std::int64_t spanStartFrame) {
    const auto& tags = config_.langTagTokenIds();
    std::vector<std::int64_t> newIds;
    for (std::size_t i = idsBefore; i < accumulatedTokenIds_.size(); ++i) {
        // Language tags from the rescue are left out, as the transcript has its own.
        if (!tags.contains(accumulatedTokenIds_[i])) newIds.push_back(accumulatedTokenIds_[i]);
    }
    std::vector<TokenTiming> newTimings(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(timingsBefore),
                                        accumulatedTokenTimings_.end());
    const double spanEnd = static_cast<double>(spanEndFrame) * rescueFrameSeconds;
    for (TokenTiming& timing : newTimings) {
        // The padding lets tokens come out after the span's end; they are pulled back to it. With
        // end frame 13 the limit is 1.04 s, so a token at 1.20 s becomes 1.04 s to 1.12 s.
        if (timing.startTime <= spanEnd) continue;
        timing.startTime = spanEnd;
        timing.endTime = spanEnd + rescueFrameSeconds;
    }
    // The new tokens were copied out above, so the tail can be cut. The search below must see the
    // live tokens alone.
    accumulatedTokenIds_.resize(idsBefore);
    accumulatedTokenTimings_.resize(timingsBefore);
    const std::string where = "s span at frame " + std::to_string(spanStartFrame);
    const bool lexical = std::any_of(newIds.begin(), newIds.end(), [&](std::int64_t id) {
        // An id with no raw token counts as empty text, and so as no word.
        return containsLexicalContent(tokenizer_->rawToken(id).value_or(""));
    });
    if (!lexical) {
        logger_.info("Blank-span rescue found no lexical content in a " + spanText + where);
        return false;
    }
    // Without timings, the start of the span decides the place.
    const double firstStart =
        newTimings.empty() ? static_cast<double>(frameBase) * rescueFrameSeconds : newTimings.front().startTime;
    // Finds the first live token that starts strictly later, so on equal times the rescued tokens
    // go after the live one. This relies on the timings being in order of start time.
    const auto timingAt = std::find_if(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(),
                                       [&](const TokenTiming& timing) { return timing.startTime > firstStart; });
    const auto timingIndex = static_cast<std::size_t>(timingAt - accumulatedTokenTimings_.begin());
    // If the loop finds no place, the tokens go at the end.
    std::size_t idIndex = accumulatedTokenIds_.size();
    std::size_t lexicalSeen = 0;
    // Timings have no entries for language tags while the id list contains them, so the two
    // indexes differ. For ids tag, A, B, C and timing index 1, the tag is passed over, A is
    // counted, and the place found is 2, just before B.
    for (std::size_t i = 0; i < accumulatedTokenIds_.size(); ++i) {
        if (tags.contains(accumulatedTokenIds_[i])) continue;
        if (lexicalSeen == timingIndex) {
            idIndex = i;
            break;
        }
        ++lexicalSeen;
    }
    accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idIndex), newIds.begin(),
                                newIds.end());
    // The iterator found above is still valid, because only the id list has changed since.
    accumulatedTokenTimings_.insert(timingAt, newTimings.begin(), newTimings.end());
    // Counted only when tokens were inserted, so it can be lower than the number of blank spans
    // detected.
    ++blankRescueCount_;
    logger_.info("Blank-span rescue recovered " + std::to_string(newIds.size()) + " token(s) from a " + spanText + where);
    return true;
}

}  // namespace velora
