// The grammar builder is deterministic: run again on the same tables it
// writes, byte for byte, the members the library embeds. A sample is rebuilt
// (every classifier and post-processor, the number verbalisers of two
// languages); the English, Japanese and Chinese verbalisers take most of a
// whole build's minute and are left to the build itself.
#include "text_processing/fst/embedded_grammar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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

std::string grRebuildCommand(const std::filesystem::path& output, const std::filesystem::path& tables,
                             const std::vector<std::string>& names = {}) {
    std::string command = std::string("'") + TEXT_PROCESSING_GRAMMAR_BUILDER + "' '" + output.string() + "' '" +
                          tables.string() + "'";
    for (const auto& name : names) command += " " + name;
    return command;
}

TEST(GrammarRebuild, ASecondBuilderRunWritesTheEmbeddedMembersAgain) {
    const char* languages[] = {"de", "en", "es", "fr", "hi", "ja", "zh"};
    std::vector<std::string> sample;
    int members = 0;
    for (const char* language : languages) {
        for (const Role role : {Role::classify, Role::verbalize, Role::post}) {
            if (embeddedGrammar(language, role) == nullptr) continue;
            ++members;
            const std::string code = language;
            if (role != Role::verbalize || code == "de" || code == "fr") {
                const char* suffix = role == Role::classify ? "_classify" : role == Role::verbalize ? "_verbalize" : "_postprocess";
                sample.push_back(code + suffix);
            }
        }
    }
    EXPECT_EQ(members, 16);
    ASSERT_EQ(sample.size(), 11u);

    const GrRebuildFolder folder;
    ASSERT_FALSE(folder.path.empty());
    ASSERT_EQ(std::system(grRebuildCommand(folder.path, TEXT_PROCESSING_GRAMMAR_TABLES, sample).c_str()), 0);
    for (const std::string& name : sample) {
        SCOPED_TRACE(name);
        const auto underscore = name.find('_');
        const std::string language = name.substr(0, underscore);
        const std::string suffix = name.substr(underscore);
        const Role role = suffix == "_classify" ? Role::classify : suffix == "_verbalize" ? Role::verbalize : Role::post;
        const EmbeddedGrammar* grammar = embeddedGrammar(language.c_str(), role);
        ASSERT_NE(grammar, nullptr);
        const std::string rebuilt = grRebuildRead(folder.path / (name + ".fst.gz"));
        const std::string embedded(reinterpret_cast<const char*>(grammar->member()), grammar->memberSize());
        EXPECT_TRUE(rebuilt == embedded);
    }
    // Only the named grammars are written.
    EXPECT_FALSE(std::filesystem::exists(folder.path / "en_verbalize.fst.gz"));
}

// An unknown grammar name stops the builder before it writes anything.
TEST(GrammarRebuild, AnUnknownGrammarNameIsRefused) {
    const GrRebuildFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const auto errors = folder.path / "errors.txt";
    const std::string command =
        grRebuildCommand(folder.path, TEXT_PROCESSING_GRAMMAR_TABLES, {"de_classify", "xx_classify"}) + " 2> '" +
        errors.string() + "'";
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_NE(grRebuildRead(errors).find("no grammar named xx_classify"), std::string::npos) << grRebuildRead(errors);
    EXPECT_FALSE(std::filesystem::exists(folder.path / "de_classify.fst.gz"));
}

// Copies the tables, lets `breakTables` break them, runs the builder on
// `names` (all grammars when empty) and checks that it stops with `message`
// before it writes `member`.
void grRebuildExpectStop(const std::function<void(const std::filesystem::path&)>& breakTables, const std::vector<std::string>& names,
                         const std::string& message, const std::string& member) {
    const GrRebuildFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const auto tables = folder.path / "tables";
    std::filesystem::copy(TEXT_PROCESSING_GRAMMAR_TABLES, tables, std::filesystem::copy_options::recursive);
    breakTables(tables);
    const auto errors = folder.path / "errors.txt";
    const std::string command = grRebuildCommand(folder.path, tables, names) + " 2> '" + errors.string() + "'";
    EXPECT_NE(std::system(command.c_str()), 0);
    const std::string said = grRebuildRead(errors);
    EXPECT_NE(said.find(message), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(folder.path / member));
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
        grRebuildExpectStop(
            [&](const std::filesystem::path& tables) {
                std::string cardinal = grRebuildRead(tables / "de" / "cardinal.tsv");
                cardinal.replace(0, cardinal.find('\n'), c.firstLine);
                std::ofstream(tables / "de" / "cardinal.tsv", std::ios::binary | std::ios::trunc) << cardinal;
            },
            {}, c.message, "de_classify.fst.gz");
    }
}

// A broken or missing list of French noun genders stops the builder with the
// file and the line.
TEST(GrammarRebuild, ABrokenNounGenderListStopsTheBuilderNamingTheLine) {
    struct Case {
        std::optional<std::string> list;  // none: the list is missing
        const char* message;
    };
    const Case cases[] = {
        {"casserole\tf\nmusée\n", "fr/noun_genders.tsv:2: expected a noun, a tab and f or m"},
        {"casserole\tF\n", "fr/noun_genders.tsv:1: expected a noun, a tab and f or m"},
        {"\tf\n", "fr/noun_genders.tsv:1: expected a noun, a tab and f or m"},
        {"", "fr/noun_genders.tsv: no nouns"},
        {std::nullopt, "fr/noun_genders.tsv: cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        grRebuildExpectStop(
            [&](const std::filesystem::path& tables) {
                const auto list = tables / "fr" / "noun_genders.tsv";
                if (c.list) {
                    std::ofstream(list, std::ios::binary | std::ios::trunc) << *c.list;
                } else {
                    std::filesystem::remove(list);
                }
            },
            {"fr_classify"}, c.message, "fr_classify.fst.gz");
    }
}

}  // namespace
}  // namespace text_processing::fst
