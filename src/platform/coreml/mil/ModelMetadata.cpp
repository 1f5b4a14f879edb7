/*
 * Turns the text of metadata.json into a ModelMetadata, or throws a LoadError whose message starts
 * with the caller's label. parseModelMetadata parses the document under a nesting limit, unwraps
 * an outer list, turns away other model types and then copies the fields through a Reader. The
 * Reader descends from function to schema to feature, passing along a `where` text so that an
 * error names its place. Lists such as shapes are strings inside the JSON, so they go through the
 * limited parser a second time.
 */
#include "platform/coreml/mil/ModelMetadata.h"

#include "platform/coreml/mil/LoadError.h"

#include <nlohmann/json.hpp>

namespace coreml::mil {

namespace {

using nlohmann::json;

// The JSON parser nests without recursion, but writing a value back as text
// recurses once per level: deeper documents are refused as damaged.
constexpr int kModelMetadataMaxNesting = 256;

// Discarded when the text is not JSON; `tooDeep` tells whether it nests beyond kModelMetadataMaxNesting.
json parseLimited(const std::string& text, bool& tooDeep) {
    tooDeep = false;
    // The last argument turns parse exceptions off, so a syntax error comes back as a discarded
    // value instead.
    return json::parse(
        text,
        [&tooDeep](int depth, json::parse_event_t, json&) {
            // The flag latches: after one value beyond the limit, every later callback returns
            // false too and the parser drops what it reads. Depth starts at 0 for the outermost
            // value. What is left is not a usable document, so callers test `tooDeep` before they
            // look at the result.
            tooDeep = tooDeep || depth > kModelMetadataMaxNesting;
            return !tooDeep;
        },
        false);
}

class Reader {
public:
    // Holds a reference, not a copy, so the label must outlive the Reader.
    explicit Reader(const std::string& label) : label_(label) {}

    [[noreturn]] void fail(const std::string& problem) const {
        throw LoadError(LoadError::Kind::metadata, label_ + ": " + problem);
    }

    // Values are normally strings; numbers and booleans are accepted for leniency.
    std::string text(const json& object, const char* key, const std::string& where) const {
        auto it = object.find(key);
        // An absent key and an explicit null both read as an empty string; callers decide whether
        // empty is an error.
        if (it == object.end() || it->is_null()) return {};
        if (it->is_string()) return it->get<std::string>();
        if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
        if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
        // Fractional numbers, lists and objects end here.
        fail(where + ": '" + key + "' is not a string");
    }

    // Compares the text form, so JSON true arrives as "1" and the number 0 as "0". An absent key
    // means false, while 2 or "yes" fails.
    bool flag(const json& object, const char* key, const std::string& where) const {
        const std::string value = text(object, key, where);
        if (value.empty() || value == "0" || value == "false") return false;
        if (value == "1" || value == "true") return true;
        fail(where + ": '" + key + "' is \"" + value + "\", expected \"0\" or \"1\"");
    }

    // "[1, 80, 3000]", "[[1, 1], [80, 80]]": the strings hold JSON arrays.
    json arrayText(const json& object, const char* key, const std::string& where) const {
        const std::string value = text(object, key, where);
        // An absent or empty value counts as an empty list, which spares callers a separate
        // presence check.
        if (value.empty()) return json::array();
        bool tooDeep = false;
        json parsed = parseLimited(value, tooDeep);
        if (tooDeep) fail(where + ": '" + key + "' is nested more than " + std::to_string(kModelMetadataMaxNesting) + " levels deep");
        if (parsed.is_discarded() || !parsed.is_array()) fail(where + ": '" + key + "' is not a list: \"" + value + "\"");
        return parsed;
    }

    Shape shape(const json& list, const std::string& what) const {
        Shape s;
        for (const auto& d : list) {
            if (!d.is_number_integer()) fail(what + " holds a non-integer dimension");
            s.push_back(d.get<int64_t>());
        }
        if (!checkedElementCount(s)) fail(what + " has more elements than can be counted");
        return s;
    }

    FeatureInfo feature(const json& entry, const std::string& schema) const {
        if (!entry.is_object()) fail(schema + " holds an entry that is not an object");
        FeatureInfo f;
        f.name = text(entry, "name", schema);
        if (f.name.empty()) fail(schema + " holds an entry without a name");
        // The name is read first so that errors in the remaining fields can say which feature they
        // concern.
        const std::string where = schema + " '" + f.name + "'";
        f.type = text(entry, "type", where);
        f.dataType = text(entry, "dataType", where);
        f.shape = shape(arrayText(entry, "shape", where), where + " shape");
        for (int64_t d : f.shape) {
            if (d < 0) fail(where + ": negative dimension in shape");
        }
        f.isOptional = flag(entry, "isOptional", where);
        f.shortDescription = text(entry, "shortDescription", where);
        // The presence of either key is enough to read the flexibility, even when the flag is
        // absent or "0".
        if (flag(entry, "hasShapeFlexibility", where) || entry.contains("shapeRange") || entry.contains("enumeratedShapes")) {
            readFlexibility(entry, where, f);
        }
        return f;
    }

    // Ranges win when both lists are filled, yet both are parsed first, so text that is not a list
    // fails in either one. With both empty, `flexibility` stays none.
    void readFlexibility(const json& entry, const std::string& where, FeatureInfo& f) const {
        const json ranges = arrayText(entry, "shapeRange", where);
        const json shapes = arrayText(entry, "enumeratedShapes", where);
        if (!ranges.empty()) {
            f.flexibility = FeatureInfo::Flexibility::range;
            for (const auto& r : ranges) {
                if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer()) {
                    fail(where + ": 'shapeRange' entries must be [lower, upper]");
                }
                const int64_t lo = r[0].get<int64_t>();
                const int64_t hi = r[1].get<int64_t>();
                // An upper bound of -1 passes as unbounded: [1, -1] and [1, 448] are accepted, [5,
                // 3] and [-1, 4] are not.
                if (lo < 0 || (hi != -1 && hi < lo)) fail(where + ": bad range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
                f.ranges.emplace_back(lo, hi);
            }
            // There is one range per dimension, so the counts must agree; without a default shape
            // there is nothing to compare with.
            if (!f.shape.empty() && f.ranges.size() != f.shape.size()) fail(where + ": 'shapeRange' does not match the rank of 'shape'");
        } else if (!shapes.empty()) {
            f.flexibility = FeatureInfo::Flexibility::enumerated;
            for (const auto& s : shapes) {
                if (!s.is_array()) fail(where + ": 'enumeratedShapes' entries must be lists");
                f.enumeratedShapes.push_back(shape(s, where + " enumerated shape"));
            }
        }
    }

    std::vector<FeatureInfo> schema(const json& object, const char* key, const std::string& where) const {
        std::vector<FeatureInfo> list;
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) return list;
        if (!it->is_array()) fail(where + "'" + key + "' is not a list");
        // `where` is joined to the key directly, so it must be empty or end in its own separator,
        // as "function 'main' " does.
        for (const auto& entry : *it) list.push_back(feature(entry, where + key));
        return list;
    }

    FunctionInfo function(const json& object, const std::string& name, const std::string& where) const {
        FunctionInfo f;
        f.name = name;
        f.inputs = schema(object, "inputSchema", where);
        f.outputs = schema(object, "outputSchema", where);
        f.states = schema(object, "stateSchema", where);
        return f;
    }

private:
    const std::string& label_;
};

}  // namespace

// The first match wins. The pointer refers into `functions` and is invalid once that vector is
// changed or destroyed. The entry of a single-function bundle has an empty name, so looking up
// "main" there gives null.
const FunctionInfo* ModelMetadata::function(std::string_view name) const {
    for (const auto& f : functions) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

ModelMetadata parseModelMetadata(const std::string& jsonText, const std::string& label) {
    Reader reader(label);
    bool tooDeep = false;
    json root = parseLimited(jsonText, tooDeep);
    if (tooDeep) reader.fail("nested more than " + std::to_string(kModelMetadataMaxNesting) + " levels deep");
    if (root.is_discarded()) reader.fail("not valid JSON");
    if (root.is_array()) {
        if (root.empty()) reader.fail("empty list, expected one object");
        // Only the first element is used; further ones are ignored.
        root = root[0];
    }
    if (!root.is_object()) reader.fail("expected a list holding one object");

    // Checked before the other fields, so that another kind of model is reported as unsupported
    // rather than as damaged metadata. A missing `modelType` is accepted, but one that is not an
    // object leaves the name empty and is refused.
    if (auto type = root.find("modelType"); type != root.end()) {
        const std::string name = type->is_object() ? reader.text(*type, "name", "modelType") : std::string();
        if (name != "MLModelType_mlProgram") {
            throw LoadError(LoadError::Kind::unsupportedBundle,
                            label + ": unsupported model type \"" + name + "\" (only ML programs can be run)");
        }
    }

    ModelMetadata m;
    // Accepts 7 as well as "7"; a value of another type leaves the default 0.
    if (auto v = root.find("specificationVersion"); v != root.end()) {
        if (v->is_number_integer()) m.specificationVersion = v->get<int64_t>();
        else if (v->is_string()) m.specificationVersion = std::atoll(v->get<std::string>().c_str());
    }
    m.author = reader.text(root, "author", "metadata");
    m.license = reader.text(root, "license", "metadata");
    m.version = reader.text(root, "version", "metadata");
    if (m.version.empty()) m.version = reader.text(root, "versionString", "metadata");
    m.shortDescription = reader.text(root, "shortDescription", "metadata");
    if (auto user = root.find("userDefinedMetadata"); user != root.end() && !user->is_null()) {
        if (!user->is_object()) reader.fail("'userDefinedMetadata' is not an object");
        for (const auto& [key, value] : user->items()) {
            // Values that are not strings are kept as their JSON text, so {"a": 1} is stored as
            // "{\"a\":1}". This is the recursive writing that the nesting limit bounds.
            m.userDefined[key] = value.is_string() ? value.get<std::string>() : value.dump();
        }
    }
    m.defaultFunctionName = reader.text(root, "defaultFunctionName", "metadata");

    auto functions = root.find("functions");
    // A missing or empty `functions` list selects the single-function layout, whose schemas sit on
    // the root object. With a filled list, schemas on the root are not read.
    if (functions != root.end() && functions->is_array() && !functions->empty()) {
        m.multifunction = true;
        for (const auto& entry : *functions) {
            if (!entry.is_object()) reader.fail("'functions' holds an entry that is not an object");
            const std::string name = reader.text(entry, "name", "functions");
            if (name.empty()) reader.fail("'functions' holds an entry without a name");
            m.functions.push_back(reader.function(entry, name, "function '" + name + "' "));
        }
    } else {
        // A single-function bundle: its function is named by the program (normally "main").
        m.functions.push_back(reader.function(root, std::string(), ""));
    }
    return m;
}

}  // namespace coreml::mil
