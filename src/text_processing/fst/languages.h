// Written to spoken text for seven languages with the stored grammars. Each
// entry point builds its language's grammars on first use (classifier, then
// verbaliser, then post-processing grammar) and never fails.
#pragma once

#include "text_processing/fst/driver.h"

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::fst {

namespace de { std::string normalize(std::string_view text); }
namespace en { std::string normalize(std::string_view text); }
namespace es { std::string normalize(std::string_view text); }
namespace fr { std::string normalize(std::string_view text); }
namespace hi { std::string normalize(std::string_view text); }
namespace ja { std::string normalize(std::string_view text); }
namespace zh { std::string normalize(std::string_view text); }

// The entry point of a two-letter code, compared exactly (no case folding);
// none for any other code. `apply` is how each grammar is applied.
std::optional<std::string> normalize_language(std::string_view text, std::string_view language,
                                              driver::ApplyGrammar apply = engine::apply);

}  // namespace text_processing::fst
