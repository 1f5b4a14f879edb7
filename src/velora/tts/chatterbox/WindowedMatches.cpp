#include "velora/tts/chatterbox/WindowedMatches.h"

#include <algorithm>

namespace velora::WindowedMatches {

namespace {

// Farther than any contraction or lookahead of the patterns reads past a
// match's end.
constexpr std::size_t windowMargin = 64;

// The first ASCII byte at or after `at` (the text's end when none): a place
// where no UTF-8 sequence, valid or not, is cut.
std::size_t windowEndFrom(std::string_view text, std::size_t at) {
    while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) ++at;
    return std::min(at, text.size());
}

}  // namespace

void forEach(const platform::text::RegularExpression& pattern, std::string_view text,
             const std::function<void(std::string_view)>& piece) {
    std::size_t start = 0;
    std::size_t span = windowBytes;
    while (start < text.size()) {
        const std::size_t end = windowEndFrom(text, start + std::min(span, text.size() - start));
        const bool last = end == text.size();
        const std::string_view window = text.substr(start, end - start);
        std::size_t kept = 0;
        for (const auto& match : pattern.allMatches(window)) {
            const auto range = match.utf8Range();
            const auto matchEnd = static_cast<std::size_t>(range ? range->end : 0);
            // A match near the end might read on in the whole text; an empty
            // one would be found again where the next window starts.
            if (!last && (matchEnd + windowMargin > window.size() || !range || range->length() == 0)) break;
            piece(match.text());
            kept = matchEnd;
        }
        if (last) return;
        if (kept == 0) {
            span *= 2;  // one match longer than the window: search a longer one
            continue;
        }
        start += kept;
        span = windowBytes;
    }
}

}  // namespace velora::WindowedMatches
