/*
 * Finds a two-letter code's row in one table and hands that row's grammars, separator and the text
 * to the driver. The per-language functions and the lookup by code both go through this table, so
 * a language is set up in one place. Grammars are fetched only after a row has matched, so a
 * refused code builds none.
 */
#include "text_processing/fst/languages.h"

#include "text_processing/fst/driver.h"
#include "text_processing/fst/embedded_grammar.h"

namespace text_processing::fst {
namespace {

constexpr std::string_view spaced = " ";
constexpr std::string_view joined = "";

struct LanguageGrammars {
    std::string_view code;
    const EmbeddedGrammar& classify;
    const EmbeddedGrammar& verbalize;
    const EmbeddedGrammar* post;
    std::string_view separator;
};

const LanguageGrammars language_grammars[] = {
    {"en", en::CLASSIFY, en::VERBALIZE, &en::POST, spaced}, {"zh", zh::CLASSIFY, zh::VERBALIZE, nullptr, joined},
    {"ja", ja::CLASSIFY, ja::VERBALIZE, nullptr, joined},   {"fr", fr::CLASSIFY, fr::VERBALIZE, nullptr, spaced},
    {"es", es::CLASSIFY, es::VERBALIZE, nullptr, spaced},   {"de", de::CLASSIFY, de::VERBALIZE, nullptr, spaced},
    {"hi", hi::CLASSIFY, hi::VERBALIZE, &hi::POST, spaced},
};

// The three fetches are separate statements because the order in which call arguments are
// evaluated is not fixed; written inside the call, the grammars could be built in another order. A
// null `post` is passed on as a null pointer.
std::string run_language(const LanguageGrammars& language, std::string_view text, driver::ApplyGrammar apply) {
    const Grammar& classifier = language.classify.get();
    const Grammar& verbaliser = language.verbalize.get();
    const Grammar* post_processor = language.post != nullptr ? &language.post->get() : nullptr;
    return driver::normalize(classifier, verbaliser, post_processor, text, language.separator, apply);
}

// Every caller names a code of the table.
std::string run_code(std::string_view code, std::string_view text) {
    // `value()` relies on this: a code without a row would throw std::bad_optional_access.
    return normalize_language(text, code, engine::apply).value();
}

}  // namespace

namespace de {
std::string normalize(std::string_view text) { return run_code("de", text); }
}  // namespace de
namespace en {
std::string normalize(std::string_view text) { return run_code("en", text); }
}  // namespace en
namespace es {
std::string normalize(std::string_view text) { return run_code("es", text); }
}  // namespace es
namespace fr {
std::string normalize(std::string_view text) { return run_code("fr", text); }
}  // namespace fr
namespace hi {
std::string normalize(std::string_view text) { return run_code("hi", text); }
}  // namespace hi
namespace ja {
std::string normalize(std::string_view text) { return run_code("ja", text); }
}  // namespace ja
namespace zh {
std::string normalize(std::string_view text) { return run_code("zh", text); }
}  // namespace zh

std::optional<std::string> normalize_language(std::string_view text, std::string_view language,
                                              driver::ApplyGrammar apply) {
    // "eng" is refused here; "EN" passes and is refused after the loop, as no row equals it.
    if (language.size() != 2) return std::nullopt;
    for (const auto& entry : language_grammars) {
        if (entry.code == language) return run_language(entry, text, apply);
    }
    return std::nullopt;
}

}  // namespace text_processing::fst
