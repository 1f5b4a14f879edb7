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

// A broken table stops the builder with the grammar, the file and the line.
TEST(GrammarRebuild, ABrokenTableStopsTheBuilderNamingTheGrammarAndTheLine) {
    struct Case {
        const char* firstLine;
        const char* message;
    };
    const Case cases[] = {
        {"x\tnull", "de_classify.fst: "},
        {"x\tnull", "de/cardinal.tsv:1: 'x' is no number"},
        {"0", "de/cardinal.tsv:1: expected 2 fields"},
        {"1\teins", "de/cardinal.tsv: no words for 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const GrRebuildFolder folder;
        ASSERT_FALSE(folder.path.empty());
        const auto tables = folder.path / "tables";
        std::filesystem::copy(TEXT_PROCESSING_GRAMMAR_TABLES, tables, std::filesystem::copy_options::recursive);
        std::string cardinal = grRebuildRead(tables / "de" / "cardinal.tsv");
        cardinal.replace(0, cardinal.find('\n'), c.firstLine);
        std::ofstream(tables / "de" / "cardinal.tsv", std::ios::binary | std::ios::trunc) << cardinal;
        const auto errors = folder.path / "errors.txt";
        const std::string command = std::string("'") + TEXT_PROCESSING_GRAMMAR_BUILDER + "' '" + folder.path.string() + "' '" +
                                    tables.string() + "' 2> '" + errors.string() + "'";
        EXPECT_NE(std::system(command.c_str()), 0);
        const std::string message = grRebuildRead(errors);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists(folder.path / "de_classify.fst.gz"));
    }
}

}  // namespace
}  // namespace text_processing::fst
