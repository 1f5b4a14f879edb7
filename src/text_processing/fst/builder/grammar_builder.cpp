// Writes the sixteen grammars of the library into one folder: each as an
// OpenFst vector file `<name>.fst` and as the gzip member `<name>.fst.gz` that
// the library embeds. Equal sources give equal bytes on every run.
//
//     grammar_builder <output folder>
#include "text_processing/fst/builder/content_rules.h"
#include "text_processing/fst/builder/pass_through.h"
#include "text_processing/fst/openfst/gzip_member.h"

#include <fst/fst.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace text_processing::fst::builder;

struct GrammarFile {
    const char* stored_name;
    StdVectorFst (*build)();
};

const GrammarFile grammar_files[] = {
    {"de_classify.fst", pass_through_classifier}, {"de_verbalize.fst", pass_through_verbaliser},
    {"en_classify.fst", pass_through_classifier}, {"en_verbalize.fst", pass_through_verbaliser},
    {"en_postprocess.fst", identity_grammar},     {"es_classify.fst", pass_through_classifier},
    {"es_verbalize.fst", pass_through_verbaliser}, {"fr_classify.fst", pass_through_classifier},
    {"fr_verbalize.fst", pass_through_verbaliser}, {"hi_classify.fst", pass_through_classifier},
    {"hi_verbalize.fst", pass_through_verbaliser}, {"hi_postprocess.fst", identity_grammar},
    {"ja_classify.fst", pass_through_classifier}, {"ja_verbalize.fst", pass_through_verbaliser},
    {"zh_classify.fst", pass_through_classifier}, {"zh_verbalize.fst", pass_through_verbaliser},
};

void write_file(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_grammar(const std::string& folder, const GrammarFile& file) {
    const StdVectorFst grammar = file.build();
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: grammar_builder <output folder>\n");
        return 2;
    }
    try {
        for (const auto& file : grammar_files) write_grammar(argv[1], file);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "grammar_builder: %s\n", error.what());
        return 1;
    }
    return 0;
}
