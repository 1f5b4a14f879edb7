// Writes the sixteen grammars of the library into one folder: each as an
// OpenFst vector file `<name>.fst` and as the gzip member `<name>.fst.gz` that
// the library embeds. The number words come from the tables under the
// grammars folder. Equal sources give equal bytes on every run.
//
//     grammar_builder <output folder> <grammars folder> [<grammar name>...]
//
// Names (e.g. de_classify) limit the run to those grammars.
#include "text_processing/fst/builder/asian_everyday.h"
#include "text_processing/fst/builder/content_rules.h"
#include "text_processing/fst/builder/english_grammar.h"
#include "text_processing/fst/builder/everyday_grammar.h"
#include "text_processing/fst/builder/number_grammar.h"
#include "text_processing/fst/builder/pass_through.h"
#include "text_processing/fst/openfst/gzip_member.h"

#include <fst/fst.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace text_processing::fst::builder;

enum class GrammarRole { classify, verbalize, post };

struct GrammarFile {
    const char* stored_name;
    const char* language;
    GrammarRole role;
};

const GrammarFile grammar_files[] = {
    {"de_classify.fst", "de", GrammarRole::classify}, {"de_verbalize.fst", "de", GrammarRole::verbalize},
    {"en_classify.fst", "en", GrammarRole::classify}, {"en_verbalize.fst", "en", GrammarRole::verbalize},
    {"en_postprocess.fst", "en", GrammarRole::post},  {"es_classify.fst", "es", GrammarRole::classify},
    {"es_verbalize.fst", "es", GrammarRole::verbalize}, {"fr_classify.fst", "fr", GrammarRole::classify},
    {"fr_verbalize.fst", "fr", GrammarRole::verbalize}, {"hi_classify.fst", "hi", GrammarRole::classify},
    {"hi_verbalize.fst", "hi", GrammarRole::verbalize}, {"hi_postprocess.fst", "hi", GrammarRole::post},
    {"ja_classify.fst", "ja", GrammarRole::classify}, {"ja_verbalize.fst", "ja", GrammarRole::verbalize},
    {"zh_classify.fst", "zh", GrammarRole::classify}, {"zh_verbalize.fst", "zh", GrammarRole::verbalize},
};

NumberScheme scheme_of(const std::string& language) {
    for (const auto& scheme : number_schemes()) {
        if (scheme.language == language) return scheme;
    }
    throw std::runtime_error("no number scheme for " + language);
}

StdVectorFst build_grammar(const GrammarFile& file, const std::string& tables_folder) {
    // The post-processing grammars (en, hi) are the identity: the verbalisers
    // already write each token's final spacing (the pieces of a token joined by
    // the language's separator), and the driver's punctuation step matches the
    // ASCII marks' spacing to the input. Hindi's danda is no ASCII mark, so
    // its grammar drops the space the joining puts before it.
    const std::string language = file.language;
    if (file.role == GrammarRole::post) return language == "hi" ? hindi_spoken_text_corrector() : identity_grammar();
    const bool english = language == "en";
    const NumberTables tables = load_number_tables(tables_folder, scheme_of(language), english ? english_style : nullptr);
    if (english) return file.role == GrammarRole::classify ? english_classifier(tables) : english_verbaliser(tables);
    const LanguageProfile profile = with_lexicon_genders(language_profile(language), tables_folder);
    return file.role == GrammarRole::classify ? everyday_classifier(tables, profile) : everyday_verbaliser(tables, profile);
}

void write_file(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_grammar(const std::string& folder, const GrammarFile& file, const std::string& tables_folder) {
    StdVectorFst grammar;
    try {
        grammar = build_grammar(file, tables_folder);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(file.stored_name) + ": " + error.what());
    }
    check_content_rules(file.stored_name, grammar);
    std::ostringstream stream;
    if (!grammar.Write(stream, ::fst::FstWriteOptions(file.stored_name))) {
        throw std::runtime_error(std::string("cannot encode ") + file.stored_name);
    }
    const std::string contents = stream.str();
    write_file(folder + "/" + file.stored_name, contents.data(), contents.size());
    const auto member = text_processing::fst::gzip_member(contents, file.stored_name);
    write_file(folder + "/" + file.stored_name + ".gz", member.data(), member.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: grammar_builder <output folder> <grammars folder> [<grammar name>...]\n");
        return 2;
    }
    const std::vector<std::string> chosen(argv + 3, argv + argc);
    for (const auto& name : chosen) {
        const auto known = std::find_if(std::begin(grammar_files), std::end(grammar_files), [&](const GrammarFile& file) {
            return name + ".fst" == file.stored_name;
        });
        if (known == std::end(grammar_files)) {
            std::fprintf(stderr, "grammar_builder: no grammar named %s\n", name.c_str());
            return 2;
        }
    }
    try {
        for (const auto& file : grammar_files) {
            const std::string name = std::string(file.stored_name).substr(0, std::strlen(file.stored_name) - 4);
            if (chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end()) {
                write_grammar(argv[1], file, argv[2]);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "grammar_builder: %s\n", error.what());
        return 1;
    }
    return 0;
}
