// The grammar builder is deterministic: run again on the same tables it
// writes, byte for byte, the sixteen members the library embeds.
#include "text_processing/fst/embedded_grammar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace text_processing::fst {
namespace {

struct GrRebuildFolder {
    GrRebuildFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "grammar-rebuild-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~GrRebuildFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

std::string grRebuildRead(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GrammarRebuild, ASecondBuilderRunWritesTheEmbeddedMembersAgain) {
    const GrRebuildFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string command = std::string("'") + TEXT_PROCESSING_GRAMMAR_BUILDER + "' '" + folder.path.string() + "' '" +
                                TEXT_PROCESSING_GRAMMAR_TABLES + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const char* languages[] = {"de", "en", "es", "fr", "hi", "ja", "zh"};
    int members = 0;
    for (const char* language : languages) {
        for (const Role role : {Role::classify, Role::verbalize, Role::post}) {
            const EmbeddedGrammar* grammar = embeddedGrammar(language, role);
            if (grammar == nullptr) continue;
            const char* suffix = role == Role::classify ? "_classify" : role == Role::verbalize ? "_verbalize" : "_postprocess";
            const std::string name = std::string(language) + suffix + ".fst.gz";
            SCOPED_TRACE(name);
            const std::string rebuilt = grRebuildRead(folder.path / name);
            const std::string embedded(reinterpret_cast<const char*>(grammar->member()), grammar->memberSize());
            EXPECT_TRUE(rebuilt == embedded);
            ++members;
        }
    }
    EXPECT_EQ(members, 16);
}

}  // namespace
}  // namespace text_processing::fst
