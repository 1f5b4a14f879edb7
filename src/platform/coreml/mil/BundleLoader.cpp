/*
 * Turns a model folder into a runnable function with its description, or checks a whole folder
 * without keeping the functions. Both paths read the metadata, parse the program, load functions
 * through a literal decoder and a program loader, and then match the described features against
 * what each loaded function declares. Loading a bundle first checks the folder's layout and picks
 * one function; validation goes through all of them. Failures found here are thrown as LoadError,
 * whose kind separates missing files, bad metadata and unsupported bundles.
 */
#include "platform/coreml/mil/BundleLoader.h"

#include "platform/coreml/mil/ArrayBridge.h"
#include "platform/coreml/mil/LiteralDecoder.h"
#include "platform/coreml/mil/LoadError.h"
#include "platform/coreml/mil/MilParser.h"
#include "platform/coreml/mil/ProgramLoader.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace coreml::mil {

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    // Binary mode passes the bytes on without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(LoadError::Kind::missingFile, path.string() + ": missing or unreadable");
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw LoadError(LoadError::Kind::missingFile, path.string() + ": read failed");
    return buffer.str();
}

// The error_code overload reports a path that cannot be examined as false instead of throwing, so
// callers treat it like a missing file.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

ModelMetadata readMetadata(const fs::path& folder) {
    const fs::path path = folder / "metadata.json";
    if (!isFile(path)) throw LoadError(LoadError::Kind::missingFile, path.string() + ": missing");
    try {
        return parseModelMetadata(readText(path), path.string());
    } catch (const LoadError&) {
        // Caught ahead of the general handler so that an error which already has a kind, such as
        // missingFile from readText, is not relabelled as metadata.
        throw;
    } catch (const std::exception& error) {
        throw LoadError(LoadError::Kind::metadata, path.string() + ": " + error.what());
    }
}

Program readProgram(const fs::path& folder) {
    const fs::path path = folder / "model.mil";
    if (!isFile(path)) throw LoadError(LoadError::Kind::missingFile, path.string() + ": missing (the bundle is damaged or not an ML program)");
    return parseProgram(readText(path), path.string());
}

// Builds a description from the declaration alone. A dimension without a value is flexible: it
// counts as 1 in the shape and gets the range (1, -1), where -1 stands in for an upper bound.
// Dimensions {unknown, 80} give shape {1, 80} and ranges (1, -1) and (80, 80).
FeatureInfo featureFromDeclared(const std::string& name, const std::string& kind, const DeclaredType& type) {
    FeatureInfo f;
    f.name = name;
    f.type = kind;
    f.dataType = std::string(dataTypeName(arrayTypeFor(type.dtype)));
    bool flexible = false;
    for (const auto& d : type.dims) {
        f.shape.push_back(d.value_or(1));
        flexible = flexible || !d;
    }
    if (flexible) {
        f.flexibility = FeatureInfo::Flexibility::range;
        // Once one dimension is flexible, all of them get a range, so ranges and shape share the
        // same indexes. A fixed dimension has equal ends.
        for (const auto& d : type.dims) f.ranges.emplace_back(d.value_or(1), d ? *d : -1);
    }
    return f;
}

// Pairs the described features with the function's own declarations: a feature the
// function lacks is an error; a declaration without a description gets one from its type.
std::vector<FeatureInfo> matchFeatures(const std::vector<FeatureInfo>& described, const std::vector<std::string>& names,
                                       const std::vector<DeclaredType>& types, const std::string& kind, const std::string& what,
                                       const std::string& label, const std::string& functionName) {
    // names and types are parallel lists. The result follows the function's declaration order,
    // whatever the order of the descriptions, and has one entry per declared name.
    std::vector<FeatureInfo> result;
    std::set<std::string> known(names.begin(), names.end());
    for (const auto& f : described) {
        if (!known.count(f.name)) {
            throw LoadError(LoadError::Kind::metadata,
                            label + ": " + what + " '" + f.name + "' is not one of function '" + functionName + "'");
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        auto it = std::find_if(described.begin(), described.end(), [&](const FeatureInfo& f) { return f.name == names[i]; });
        // A description that exists is taken over as it stands; the declared type is used when
        // there is none.
        result.push_back(it != described.end() ? *it : featureFromDeclared(names[i], kind, types[i]));
    }
    return result;
}

FunctionInfo describeFunction(const ModelMetadata& metadata, const LoadedFunction& function, const std::string& label) {
    // Metadata for a single function applies whatever that function is called, and must hold at
    // least one entry for front(). With several functions the description is looked up by name.
    const FunctionInfo* described = metadata.multifunction ? metadata.function(function.name()) : &metadata.functions.front();
    FunctionInfo empty;
    // An empty description makes matchFeatures derive every feature from the declarations. Both
    // callers reject an undescribed function of multifunction metadata beforehand.
    if (!described) described = &empty;

    auto split = [](const std::vector<FunctionParameter>& params, std::vector<std::string>& names, std::vector<DeclaredType>& types) {
        for (const auto& p : params) {
            names.push_back(p.name);
            types.push_back(p.type);
        }
    };
    FunctionInfo info;
    info.name = function.name();
    std::vector<std::string> names;
    std::vector<DeclaredType> types;
    split(function.inputs(), names, types);
    info.inputs = matchFeatures(described->inputs, names, types, "MultiArray", "input", label, function.name());
    // split appends, so without clearing, the inputs would be listed again as states.
    names.clear();
    types.clear();
    split(function.states(), names, types);
    info.states = matchFeatures(described->states, names, types, "State", "state", label, function.name());
    info.outputs = matchFeatures(described->outputs, function.outputNames(), function.outputTypes(), "MultiArray", "output",
                                 label, function.name());
    return info;
}

void checkBundleFolder(const fs::path& bundle) {
    std::error_code ec;
    if (!fs::is_directory(bundle, ec)) {
        throw LoadError(LoadError::Kind::missingFile, bundle.string() + ": no such model bundle folder");
    }
    // Tested before coremldata.bin so that a neural-network bundle is reported as unsupported
    // rather than as incomplete. If neither model file exists, this test passes and readProgram
    // reports the missing model.mil.
    if (!isFile(bundle / "model.mil") && isFile(bundle / "model.espresso.net")) {
        throw LoadError(LoadError::Kind::unsupportedBundle,
                        bundle.string() + ": neural-network bundles are not supported (only ML programs can be run)");
    }
    // Only the presence of this file is checked; its contents are not read here.
    if (!isFile(bundle / "coremldata.bin")) {
        throw LoadError(LoadError::Kind::missingFile, (bundle / "coremldata.bin").string() + ": missing (not a compiled model bundle)");
    }
}

}  // namespace

// Goes from cheap checks to costly ones: layout, metadata, program text and function choice all
// come before the function is loaded. Each step throws on failure, so a caller never receives a
// partly filled bundle.
LoadedBundle loadBundle(const fs::path& bundle, const std::optional<std::string>& functionName) {
    checkBundleFolder(bundle);
    LoadedBundle loaded;
    loaded.path = bundle;
    loaded.metadata = readMetadata(bundle);
    const Program program = readProgram(bundle);
    const std::string programLabel = (bundle / "model.mil").string();

    std::string defaultName = loaded.metadata.defaultFunctionName;
    const Function& source = selectFunction(program, functionName.value_or(std::string()), defaultName, programLabel);
    // Checked before loading, since describeFunction would otherwise quietly derive the whole
    // description from the declarations.
    if (loaded.metadata.multifunction && !loaded.metadata.function(source.name)) {
        throw LoadError(LoadError::Kind::metadata,
                        (bundle / "metadata.json").string() + ": no description of function '" + source.name + "'");
    }

    LiteralDecoder decoder(bundle, programLabel);
    ProgramLoader loader(OpRegistry::shared(), decoder, programLabel);
    loaded.function = loader.load(source);
    // Has to follow load, because the inputs, states and outputs are taken from the loaded
    // function.
    loaded.functionInfo = describeFunction(loaded.metadata, *loaded.function, (bundle / "metadata.json").string());
    return loaded;
}

// Skips checkBundleFolder, so a folder without coremldata.bin can be validated too. One decoder
// and one loader serve all functions, and the first problem ends the check with an exception.
ModelMetadata validateProgramFolder(const fs::path& folder) {
    ModelMetadata metadata = readMetadata(folder);
    const Program program = readProgram(folder);
    const std::string programLabel = (folder / "model.mil").string();
    LiteralDecoder decoder(folder, programLabel);
    // Checking needs no preparation for speed; the functions are dropped after.
    ProgramLoader loader(OpRegistry::shared(), decoder, programLabel, false);
    for (const Function& function : program.functions) {
        if (metadata.multifunction && !metadata.function(function.name)) {
            throw LoadError(LoadError::Kind::metadata,
                            (folder / "metadata.json").string() + ": no description of function '" + function.name + "'");
        }
        auto loaded = loader.load(function);
        // The returned description is dropped; the call is made for its exception when the
        // metadata describes a feature the function lacks.
        describeFunction(metadata, *loaded, (folder / "metadata.json").string());
    }
    // The loop covers functions the program has, so a default name that matches none of them needs
    // its own test. Metadata that names no default passes.
    if (!metadata.defaultFunctionName.empty() && !program.function(metadata.defaultFunctionName)) {
        throw LoadError(LoadError::Kind::metadata, (folder / "metadata.json").string() + ": default function '" +
                                                       metadata.defaultFunctionName + "' is not in the program");
    }
    return metadata;
}

}  // namespace coreml::mil
