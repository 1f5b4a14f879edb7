/*
 * Ties the shared audio constants together at compile time and derives frame counts, minimum input
 * lengths and sentence-ending token ids from them.
 */
#include "velora/shared/ASRConstants.h"

namespace velora::ASRConstants {

// A change to the hop size, subsampling or sample rate that breaks these relations fails the
// build: 160 * 8 = 1280 and 16000 * 15 = 240000.
static_assert(samplesPerEncoderFrame == 1280);
static_assert(maxModelSamples == sampleRate * 15);

const std::set<std::string, std::less<>>& sentenceFinalPunctuation() {
    static const std::set<std::string, std::less<>> marks{
        ".", "?", "!", "\xE3\x80\x82" /* U+3002 */, "\xEF\xBC\x9F" /* U+FF1F */, "\xEF\xBC\x81" /* U+FF01 */,
    };
    return marks;
}

std::int64_t calculateEncoderFrames(std::int64_t samples) {
    // Integer ceiling: exact for every count, where dividing doubles is not.
    const std::int64_t whole = samples / samplesPerEncoderFrame;
    // 1280 samples give 1 frame and 1281 give 2. Zero gives 0.
    return (samples > 0 && samples % samplesPerEncoderFrame != 0) ? whole + 1 : whole;
}

int minimumRequiredSamples(int sampleRate) {
    // 16000 gives 4800.
    return static_cast<int>(static_cast<double>(sampleRate) * minimumAudioDurationSeconds);
}

std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary) {
    std::set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view rest = piece;
        // At most one prefix is removed, so a word mark followed by a space and "." does not
        // match.
        if (rest.starts_with(sentencePieceWordBoundary)) {
            rest.remove_prefix(sentencePieceWordBoundary.size());
        } else if (rest.starts_with(' ')) {
            rest.remove_prefix(1);
        }
        // The set's transparent comparator lets a string_view be looked up without building a
        // std::string.
        if (sentenceFinalPunctuation().contains(rest)) ids.insert(id);
    }
    return ids;
}

} // namespace velora::ASRConstants
