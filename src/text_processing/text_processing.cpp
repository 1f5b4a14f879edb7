// The C interface. Every function converts its arguments strictly, does its
// work and hands back a malloc'ed copy; each is noexcept, so a fault that
// would unwind into C ends the process instead. Running out of memory is no
// such fault: the call gives NULL, as for an unusable argument, and the
// caller goes on.
#include "text_processing/text_processing.h"

#include "platform/text/UnicodeProperties.h"
#include "text_processing/custom_rules.h"
#include "text_processing/fst/languages.h"
#include "text_processing/normalize.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::uint32_t default_max_span_tokens = 16;

// Gives nothing for null or invalid UTF-8. The view borrows the caller's buffer, which must stay
// unchanged until the call is over.
std::optional<std::string_view> convert(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view bytes(text);
    if (!platform::text::isValidUTF8(bytes)) return std::nullopt;
    return bytes;
}

// A text with a NUL inside is refused, since a C caller would see it cut short there. The block
// comes from malloc because nemo_free_string releases it with free.
char* to_c_string(const std::string& text) {
    if (text.find('\0') != std::string::npos) return nullptr;
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block == nullptr) return nullptr;
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

// `work` gives the text's reading, or nothing where it has none.
template <class Work>
char* run(const char* input, Work&& work) {
    // Shared path of the text-returning calls: convert, work, copy. The result is held as an
    // optional, so `work` may return a plain string, which always counts as a reading, or an
    // optional that can be empty and becomes NULL.
    const auto text = convert(input);
    if (!text) return nullptr;
    try {
        const std::optional<std::string> result = work(*text);
        if (!result) return nullptr;
        return to_c_string(*result);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

char* nemo_normalize(const char* input) noexcept {
    return run(input, [](std::string_view text) { return text_processing::normalize_inner(text); });
}

char* nemo_normalize_sentence(const char* input) noexcept {
    return nemo_normalize_sentence_with_options(input, 0, default_max_span_tokens, 0);
}

char* nemo_normalize_sentence_with_options(const char* input, int32_t digit_reading, uint32_t max_span_tokens,
                                           int32_t keep_lone_second) noexcept {
    // Zero stands for the default of 16, so the smallest span a caller can ask for is 1.
    const std::uint32_t span = max_span_tokens == 0 ? default_max_span_tokens : max_span_tokens;
    return run(input, [&](std::string_view text) {
        // Any non-zero flag, negative ones included, switches its option on.
        return text_processing::normalize_sentence_inner(text, span, digit_reading != 0, keep_lone_second != 0);
    });
}

char* nemo_tn_normalize(const char* input) noexcept {
    return run(input, [](std::string_view text) { return text_processing::tn_normalize(text); });
}

char* nemo_tn_normalize_sentence(const char* input) noexcept {
    return run(input, [](std::string_view text) {
        return text_processing::tn_normalize_sentence_with_max_span(text, default_max_span_tokens);
    });
}

char* nemo_tn_fst(const char* input, const char* language) noexcept {
    // The language is checked before the input, and an unusable one gives NULL without running
    // anything. `code` is captured by reference, which holds because run calls the lambda before
    // returning.
    const auto code = convert(language);
    if (!code) return nullptr;
    return run(input, [&](std::string_view text) { return text_processing::fst::normalize_language(text, *code); });
}

// Both strings must convert before the rules are touched; otherwise the call does nothing and the
// caller gets no sign of it.
void nemo_add_rule(const char* spoken, const char* written) noexcept {
    const auto key = convert(spoken);
    if (!key) return;
    const auto value = convert(written);
    if (!value) return;
    text_processing::custom_rules::add_rule(*key, *value);
}

// Returns 0 for an unusable key as well as when remove_rule reports false, so the caller cannot
// tell the two apart.
int32_t nemo_remove_rule(const char* spoken) noexcept {
    const auto key = convert(spoken);
    if (!key) return 0;
    return text_processing::custom_rules::remove_rule(*key) ? 1 : 0;
}

void nemo_clear_rules(void) noexcept { text_processing::custom_rules::clear_rules(); }

uint32_t nemo_rule_count(void) noexcept {
    const std::size_t count = text_processing::custom_rules::rule_count();
    // Clamped because a plain cast wraps where size_t is wider: 4294967296 rules would read as 0,
    // but here give 4294967295.
    return count > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(count);
}

// Takes the blocks made by to_c_string; NULL is allowed, as free ignores it.
void nemo_free_string(char* text) noexcept { std::free(text); }

// Points at static storage that lasts as long as the program, so the result must not go to
// nemo_free_string.
const char* nemo_version(void) noexcept {
    static const char version[] = "0.3.0";
    return version;
}

}  // extern "C"
