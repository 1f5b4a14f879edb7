#include "text_processing/fst/driver.h"

#include "text_processing/text_utils.h"

#include <algorithm>
#include <optional>

namespace text_processing::fst::driver {
namespace {

using Visit = std::function<bool(const std::string&)>;
using OrderVisit = std::function<bool(const std::vector<const Field*>&)>;

// Orders of `rest` appended to `chosen`, each field at the front in turn.
bool visit_orders(std::vector<const Field*>& chosen, std::vector<const Field*>& rest, const OrderVisit& visit) {
    if (rest.size() < 2) {
        if (rest.size() == 1) chosen.push_back(rest.front());
        const bool stop = visit(chosen);
        if (rest.size() == 1) chosen.pop_back();
        return stop;
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const Field* first = rest[i];
        chosen.push_back(first);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        const bool stop = visit_orders(chosen, rest, visit);
        rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(i), first);
        chosen.pop_back();
        if (stop) return true;
    }
    return false;
}

bool has_order_flag(const FieldList& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.key == "preserve_order"; });
}

// Renders the fields of one order from `index` on after `prefix`; a nested
// field fans out into every rendering of its own list.
bool render(const std::vector<const Field*>& order, std::size_t index, const std::string& prefix, const Visit& visit) {
    if (index == order.size()) return visit(prefix);
    const Field& field = *order[index];
    if (const auto* text = std::get_if<std::string>(&field.value)) {
        return render(order, index + 1, prefix + field.key + ": \"" + *text + "\" ", visit);
    }
    if (std::holds_alternative<OrderFlag>(field.value)) {
        return render(order, index + 1, prefix + field.key + ": true ", visit);
    }
    const auto& nested = std::get<FieldList>(field.value);
    return visit_candidates(nested, [&](const std::string& inner) {
        return render(order, index + 1, prefix + " " + field.key + " { " + inner + " } ", visit);
    });
}

std::string collapse_spaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' && !result.empty() && result.back() == ' ') continue;
        result.push_back(c);
    }
    return result;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> result;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t begin = pos;
        decode_utf8(text, pos);
        result.emplace_back(text.substr(begin, pos - begin));
    }
    return result;
}

std::optional<std::size_t> find_from(const std::vector<std::string>& list, std::size_t from, const std::string& mark) {
    for (std::size_t i = from; i < list.size(); ++i) {
        if (list[i] == mark) return i;
    }
    return std::nullopt;
}

// Moves the spaces around each occurrence of `mark` in `output` to where the
// input has them; occurrences are paired up in order, and when the counts
// differ only where a neighbouring character agrees.
void align_mark(const std::vector<std::string>& input, std::vector<std::string>& output, const std::string& mark) {
    const auto in_count = std::count(input.begin(), input.end(), mark);
    const auto out_count = std::count(output.begin(), output.end(), mark);
    const bool equal = in_count == out_count;
    std::size_t i = 0;
    std::size_t o = 0;
    for (;;) {
        const auto next_in = find_from(input, i, mark);
        if (!next_in || o >= output.size()) return;
        const auto next_out = find_from(output, o, mark);
        if (!next_out) return;
        o = *next_out;
        i = *next_in;
        const bool valid = (o > 0 && i > 0 && output[o - 1] == input[i - 1]) ||
                           (o + 1 < output.size() && i + 1 < input.size() && output[o + 1] == input[i + 1]);
        if (!equal && !valid) {
            ++i;
            continue;
        }
        if (i > 0 && o > 0) {
            if (output[o - 1] == " " && input[i - 1] != " ") {
                output[o - 1].clear();
            } else if (output[o - 1] != " " && input[i - 1] == " ") {
                output[o - 1] += " ";
            }
        }
        if (i + 1 < input.size() && o + 1 < output.size()) {
            if (output[o + 1] == " " && input[i + 1] != " ") {
                output[o + 1].clear();
            } else if (output[o + 1] != " " && input[i + 1] == " ") {
                output[o] += " ";
            }
        }
        ++o;
        ++i;
    }
}

}  // namespace

bool visit_candidates(const FieldList& fields, const Visit& visit) {
    std::vector<const Field*> all;
    for (const auto& field : fields) all.push_back(&field);
    if (has_order_flag(fields)) return render(all, 0, std::string(), visit);
    std::vector<const Field*> chosen;
    return visit_orders(chosen, all, [&](const std::vector<const Field*>& order) {
        return render(order, 0, std::string(), visit);
    });
}

std::vector<FieldList> perms(const FieldList& fields) {
    std::vector<const Field*> all;
    for (const auto& field : fields) all.push_back(&field);
    std::vector<FieldList> orders;
    std::vector<const Field*> chosen;
    visit_orders(chosen, all, [&](const std::vector<const Field*>& order) {
        FieldList copy;
        for (const Field* field : order) copy.push_back(*field);
        orders.push_back(std::move(copy));
        return false;
    });
    return orders;
}

std::vector<std::string> permute(const FieldList& fields) {
    std::vector<std::string> candidates;
    visit_candidates(fields, [&](const std::string& candidate) {
        candidates.push_back(candidate);
        return false;
    });
    return candidates;
}

std::string post_process_punct(std::string_view input, std::string_view output) {
    std::string spoken(output);
    for (const std::string_view mark : {".", ",", "!", "?", ";", ":"}) {
        replace_all(spoken, std::string(" ") + std::string(mark), mark);
    }
    std::string written(input);
    if (written.find("``") != std::string::npos && spoken.find("``") == std::string::npos) {
        replace_all(written, "``", "\"");
    }
    const std::vector<std::string> in = characters(written);
    std::vector<std::string> out = characters(spoken);
    for (int code = 33; code <= 126; ++code) {
        const bool punctuation = code <= 47 || (code >= 58 && code <= 64) || (code >= 91 && code <= 96) || code >= 123;
        if (!punctuation) continue;
        const std::string mark(1, static_cast<char>(code));
        if (written.find(mark) == std::string::npos) continue;
        align_mark(in, out, mark);
    }
    std::string joined;
    for (const auto& piece : out) joined += piece;
    return collapse_spaces(joined);
}

std::string normalize(const Grammar& classifier, const Grammar& verbaliser, const Grammar* post,
                      std::string_view text, std::string_view separator, ApplyGrammar apply) {
    const auto tagged = apply(classifier, text);
    if (!tagged) return std::string(text);
    TagParser parser(*tagged);
    const FieldList tokens = parser.fields();
    std::string joined;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        std::string spoken;
        visit_candidates(FieldList{tokens[t]}, [&](const std::string& candidate) {
            auto result = apply(verbaliser, candidate);
            if (!result) return false;
            spoken = std::move(*result);
            return true;
        });
        if (t > 0) joined += separator;
        joined += spoken;
    }
    std::string result(trim(collapse_spaces(joined)));
    if (post != nullptr) {
        if (auto corrected = apply(*post, result)) result = std::move(*corrected);
    }
    return post_process_punct(text, result);
}

}  // namespace text_processing::fst::driver
