/*
 * Builds the bucket list and the chunk limit derived from it.
 */
#include "velora/tts/styletts2/StyleTTS2Constants.h"

#include <algorithm>

namespace velora::StyleTTS2Constants {

const std::vector<int>& bucketTokenSizes() {
    static const std::vector<int> sizes = {64, 128, 256};
    return sizes;
}

int maxPhonemeChunkChars() {
    static const int chars = [] {
        const auto& sizes = bucketTokenSizes();
        const int largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
        // Here max(63, 256 - 1) gives 255; the floor would also cover an empty list.
        return std::max(63, largest - 1);
    }();
    return chars;
}

}  // namespace velora::StyleTTS2Constants
