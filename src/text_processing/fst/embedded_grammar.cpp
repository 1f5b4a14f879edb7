/*
 * Ties the compressed grammars linked into the program to lazily built objects and finds them by
 * language and role. The macros declare the linker symbols and wrap their addresses in one static
 * per grammar, and a constant table maps each language and role to its static. Lookup only hands
 * out a pointer; decoding waits until get() is called on it. A new grammar needs its member
 * declaration, its static, the extern in the header and a table row.
 */
#include "text_processing/fst/embedded_grammar.h"

#include "text_processing/fst/load_gz.h"

// Each stored member and its length, placed in read-only data by the
// generated assembler file of the build.
#define TEXT_PROCESSING_MEMBER(name)                              \
    extern "C" const unsigned char text_processing_grammar_##name[]; \
    extern "C" const std::uint64_t text_processing_grammar_##name##_size;
// For de_classify this declares text_processing_grammar_de_classify and
// text_processing_grammar_de_classify_size. C linkage keeps the names unmangled, so they must
// match the assembler's symbols exactly or linking fails.
TEXT_PROCESSING_MEMBER(de_classify)
TEXT_PROCESSING_MEMBER(de_verbalize)
TEXT_PROCESSING_MEMBER(en_classify)
TEXT_PROCESSING_MEMBER(en_verbalize)
TEXT_PROCESSING_MEMBER(en_postprocess)
TEXT_PROCESSING_MEMBER(es_classify)
TEXT_PROCESSING_MEMBER(es_verbalize)
TEXT_PROCESSING_MEMBER(fr_classify)
TEXT_PROCESSING_MEMBER(fr_verbalize)
TEXT_PROCESSING_MEMBER(hi_classify)
TEXT_PROCESSING_MEMBER(hi_verbalize)
TEXT_PROCESSING_MEMBER(hi_postprocess)
TEXT_PROCESSING_MEMBER(ja_classify)
TEXT_PROCESSING_MEMBER(ja_verbalize)
TEXT_PROCESSING_MEMBER(zh_classify)
TEXT_PROCESSING_MEMBER(zh_verbalize)
#undef TEXT_PROCESSING_MEMBER

#define TEXT_PROCESSING_GRAMMAR(name) \
    EmbeddedGrammar(text_processing_grammar_##name, &text_processing_grammar_##name##_size)

namespace text_processing::fst {

const Grammar& EmbeddedGrammar::get() const {
    // If loading throws, the exception reaches the caller and the flag stays unset, so the next
    // call tries again.
    std::call_once(once_, [this] {
        // Never freed: the grammar stays until the process ends.
        grammar_ = new Grammar(load_gz(member_, memberSize()));
        // Raised only after grammar_ is set; the release pairs with the acquire in isBuilt(), so a
        // thread that sees the count also sees the finished grammar.
        builds_.fetch_add(1, std::memory_order_release);
    });
    return *grammar_;
}

namespace de {
// constinit makes the compiler reject any start-up code here, so other static initialisers can use
// these objects in any order. The size is passed by address because its value is not a
// compile-time constant.
constinit const EmbeddedGrammar CLASSIFY = TEXT_PROCESSING_GRAMMAR(de_classify);
constinit const EmbeddedGrammar VERBALIZE = TEXT_PROCESSING_GRAMMAR(de_verbalize);
}  // namespace de
namespace en {
constinit const EmbeddedGrammar CLASSIFY = TEXT_PROCESSING_GRAMMAR(en_classify);
constinit const EmbeddedGrammar VERBALIZE = TEXT_PROCESSING_GRAMMAR(en_verbalize);
constinit const EmbeddedGrammar POST = TEXT_PROCESSING_GRAMMAR(en_postprocess);
}  // namespace en
namespace es {
constinit const EmbeddedGrammar CLASSIFY = TEXT_PROCESSING_GRAMMAR(es_classify);
constinit const EmbeddedGrammar VERBALIZE = TEXT_PROCESSING_GRAMMAR(es_verbalize);
}  // namespace es
namespace fr {
constinit const EmbeddedGrammar CLASSIFY = TEXT_PROCESSING_GRAMMAR(fr_classify);
constinit const EmbeddedGrammar VERBALIZE = TEXT_PROCESSING_GRAMMAR(fr_verbalize);
}  // namespace fr
namespace hi {
constinit const EmbeddedGrammar CLASSIFY = TEXT_PROCESSING_GRAMMAR(hi_classify);
constinit const EmbeddedGrammar VERBALIZE = TEXT_PROCESSING_GRAMMAR(hi_verbalize);
constinit const EmbeddedGrammar POST = TEXT_PROCESSING_GRAMMAR(hi_postprocess);
}  // namespace hi
namespace ja {
constinit const EmbeddedGrammar CLASSIFY = TEXT_PROCESSING_GRAMMAR(ja_classify);
constinit const EmbeddedGrammar VERBALIZE = TEXT_PROCESSING_GRAMMAR(ja_verbalize);
}  // namespace ja
namespace zh {
constinit const EmbeddedGrammar CLASSIFY = TEXT_PROCESSING_GRAMMAR(zh_classify);
constinit const EmbeddedGrammar VERBALIZE = TEXT_PROCESSING_GRAMMAR(zh_verbalize);
}  // namespace zh

namespace {

struct GrammarEntry {
    std::string_view language;
    Role role;
    const EmbeddedGrammar* grammar;
};

// Only en and hi have a post row.
const GrammarEntry grammar_entries[] = {
    {"de", Role::classify, &de::CLASSIFY}, {"de", Role::verbalize, &de::VERBALIZE},
    {"en", Role::classify, &en::CLASSIFY}, {"en", Role::verbalize, &en::VERBALIZE},
    {"en", Role::post, &en::POST},         {"es", Role::classify, &es::CLASSIFY},
    {"es", Role::verbalize, &es::VERBALIZE}, {"fr", Role::classify, &fr::CLASSIFY},
    {"fr", Role::verbalize, &fr::VERBALIZE}, {"hi", Role::classify, &hi::CLASSIFY},
    {"hi", Role::verbalize, &hi::VERBALIZE}, {"hi", Role::post, &hi::POST},
    {"ja", Role::classify, &ja::CLASSIFY}, {"ja", Role::verbalize, &ja::VERBALIZE},
    {"zh", Role::classify, &zh::CLASSIFY}, {"zh", Role::verbalize, &zh::VERBALIZE},
};

}  // namespace

// The match is exact and case-sensitive: "en" with Role::post gives en::POST, while "EN", or "de"
// with Role::post, gives null.
const EmbeddedGrammar* embeddedGrammar(std::string_view language, Role role) noexcept {
    for (const auto& entry : grammar_entries) {
        if (entry.language == language && entry.role == role) return entry.grammar;
    }
    return nullptr;
}

// Never starts a build. False can mean an unknown pair, a grammar not yet asked for, or one still
// being decoded.
bool grammarIsBuilt(std::string_view language, Role role) noexcept {
    const EmbeddedGrammar* grammar = embeddedGrammar(language, role);
    return grammar != nullptr && grammar->isBuilt();
}

}  // namespace text_processing::fst
