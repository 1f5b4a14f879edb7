#include "text_processing/fst/languages.h"

#include "text_processing/fst/driver.h"
#include "text_processing/fst/embedded_grammar.h"

namespace text_processing::fst {
namespace {

constexpr std::string_view spaced = " ";
constexpr std::string_view joined = "";

std::string run(const EmbeddedGrammar& classify, const EmbeddedGrammar& verbalize, const EmbeddedGrammar* post,
                std::string_view text, std::string_view separator) {
    const Grammar& classifier = classify.get();
    const Grammar& verbaliser = verbalize.get();
    const Grammar* post_processor = post != nullptr ? &post->get() : nullptr;
    return driver::normalize(classifier, verbaliser, post_processor, text, separator);
}

}  // namespace

namespace de {
std::string normalize(std::string_view text) { return run(CLASSIFY, VERBALIZE, nullptr, text, spaced); }
}  // namespace de
namespace en {
std::string normalize(std::string_view text) { return run(CLASSIFY, VERBALIZE, &POST, text, spaced); }
}  // namespace en
namespace es {
std::string normalize(std::string_view text) { return run(CLASSIFY, VERBALIZE, nullptr, text, spaced); }
}  // namespace es
namespace fr {
std::string normalize(std::string_view text) { return run(CLASSIFY, VERBALIZE, nullptr, text, spaced); }
}  // namespace fr
namespace hi {
std::string normalize(std::string_view text) { return run(CLASSIFY, VERBALIZE, &POST, text, spaced); }
}  // namespace hi
namespace ja {
std::string normalize(std::string_view text) { return run(CLASSIFY, VERBALIZE, nullptr, text, joined); }
}  // namespace ja
namespace zh {
std::string normalize(std::string_view text) { return run(CLASSIFY, VERBALIZE, nullptr, text, joined); }
}  // namespace zh

std::optional<std::string> normalize_language(std::string_view text, std::string_view language) {
    using EntryPoint = std::string (*)(std::string_view);
    static constexpr std::pair<std::string_view, EntryPoint> entry_points[] = {
        {"en", en::normalize}, {"zh", zh::normalize}, {"ja", ja::normalize}, {"fr", fr::normalize},
        {"es", es::normalize}, {"de", de::normalize}, {"hi", hi::normalize},
    };
    if (language.size() != 2) return std::nullopt;
    for (const auto& [code, entry_point] : entry_points) {
        if (code == language) return entry_point(text);
    }
    return std::nullopt;
}

}  // namespace text_processing::fst
