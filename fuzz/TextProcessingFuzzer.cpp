// Any text for the text-processing C interface. The first line names what
// to run, the rest is the text:
//   normalize | sentence | sentence <digits> <span> <second> | tn | tn-sentence
//   | fst <language> | rule <spoken>\t<written>   (a rule, then a sentence)
// anything else runs every function on the text. A result is NULL only for
// text that is not UTF-8.
#include "FuzzInput.h"

#include "platform/text/UnicodeProperties.h"
#include "text_processing/text_processing.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace {

void textProcessingCheck(const std::string& text, char* result) {
    const bool valid = platform::text::isValidUTF8(text);
    if (result == nullptr && valid) {
        // The only other NULL is a result holding a NUL byte, which text without one cannot give.
        __builtin_trap();
    }
    if (result != nullptr && !platform::text::isValidUTF8(result)) __builtin_trap();
    nemo_free_string(result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    const size_t lineEnd = std::min(input.find('\n'), input.size());
    std::istringstream command{std::string(input.substr(0, lineEnd))};
    std::string text(input.substr(std::min(lineEnd + 1, input.size())));
    text = text.substr(0, text.find('\0'));
    std::string name;
    command >> name;
    if (name == "normalize") {
        textProcessingCheck(text, nemo_normalize(text.c_str()));
    } else if (name == "sentence") {
        int32_t digits = 0;
        uint32_t span = 0;
        int32_t second = 0;
        if (command >> digits >> span >> second) {
            textProcessingCheck(text, nemo_normalize_sentence_with_options(text.c_str(), digits, span % 64, second));
        } else {
            textProcessingCheck(text, nemo_normalize_sentence(text.c_str()));
        }
    } else if (name == "tn") {
        textProcessingCheck(text, nemo_tn_normalize(text.c_str()));
    } else if (name == "tn-sentence") {
        textProcessingCheck(text, nemo_tn_normalize_sentence(text.c_str()));
    } else if (name == "fst") {
        std::string language;
        command >> language;
        // The C interface reads the code up to its first NUL, and so must the check.
        language.resize(std::min(language.find('\0'), language.size()));
        char* result = nemo_tn_fst(text.c_str(), language.c_str());
        static const std::string known = " en zh ja fr es de hi ";
        if (known.find(" " + language + " ") != std::string::npos && !language.empty()) {
            textProcessingCheck(text, result);
        } else if (result != nullptr) {
            __builtin_trap();
        }
    } else if (name == "rule") {
        std::string rule;
        std::getline(command >> std::ws, rule);
        const size_t tab = std::min(rule.find('\t'), rule.size());
        const std::string spoken = rule.substr(0, tab);
        const std::string written = rule.substr(std::min(tab + 1, rule.size()));
        nemo_add_rule(spoken.c_str(), written.c_str());
        textProcessingCheck(text, nemo_normalize_sentence(text.c_str()));
        nemo_remove_rule(spoken.c_str());
        nemo_clear_rules();
    } else {
        textProcessingCheck(text, nemo_normalize(text.c_str()));
        textProcessingCheck(text, nemo_normalize_sentence(text.c_str()));
        textProcessingCheck(text, nemo_tn_normalize(text.c_str()));
        textProcessingCheck(text, nemo_tn_normalize_sentence(text.c_str()));
        textProcessingCheck(text, nemo_tn_fst(text.c_str(), "en"));
    }
    return 0;
}
