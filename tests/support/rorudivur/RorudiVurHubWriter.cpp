#include "support/rorudivur/RorudiVurHubWriter.h"

#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"

#include <array>

namespace rorudivurfixtures {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> stageBundleNames = {
    "KokoroAlbert.mlmodelc",   "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
    "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",    "KokoroTail_v2.mlmodelc"};

void writeHubText(const fs::path& root, std::string_view path) {
    writeText(root / path, hubFileContent(path));
}

// Every repository holds the same packs: built once, written many times.
void writeVoicePack(const fs::path& file) {
    // The static is built on the first call and reused, which saves converting 130560 floats for
    // each voice.
    static const auto bytes = voicePackBytes(indexedVoicePackStorage());
    writeBytes(file, bytes);
}

const std::string& hubJsonVoicePack() {
    static const std::string text = jsonVoicePack(jsonVoicePackRows(indexedVoicePackStorage()));
    return text;
}

void writeStageFolder(const fs::path& folder) {
    // Bundles from the hub carry the flexible shape attribute; callers of writeStageBundles() can
    // ask for ones without it.
    writeStageBundles(folder, true);
    writeText(folder / "vocab.json", R"({"a": 1})");
}

}  // namespace

std::string stageProgram(bool flexibleShapes) {
    // The attribute stands between the parameter list and the opening brace. Its default shape
    // names the input `x`, so it must change along with the parameter's name.
    const std::string attribute =
        flexibleShapes ? "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>>"
                         "(((\"DefaultShapes\", {{\"x\", [1, 1]}})))] "
                       : "";
    return "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, ?]> x) " + attribute +
           "{\n        tensor<fp32, [1, ?]> y = identity(x = x)[name = string(\"y\")];\n    } -> (y);\n}\n";
}

void writeStageBundle(const fs::path& bundle, bool flexibleShapes) {
    std::error_code ignored;
    // Clears files left by an earlier bundle, which the writes below would not touch. The error
    // code overload keeps a failed removal from throwing here.
    fs::remove_all(bundle, ignored);
    // Writes the placeholder into the five paths first, "model.mil" among them. The next call then
    // replaces that one with the program; in the other order the program would be lost.
    writeCompiledBundleFiles(bundle, bundle.filename().string());
    writeText(bundle / "model.mil", stageProgram(flexibleShapes));
}

void writeStageBundles(const fs::path& folder, bool flexibleShapes) {
    for (auto name : stageBundleNames) writeStageBundle(folder / name, flexibleShapes);
}

void writeCompiledBundleFiles(const fs::path& bundle, std::string_view content) {
    for (auto file : {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"}) {
        // Two of the paths lie in subfolders, which writeText() creates.
        writeText(bundle / file, content);
    }
}

std::string hubFileContent(std::string_view path) { return std::string(path) + " from the hub"; }

void writeKokoroHubRepository(const fs::path& root) {
    writeStageFolder(root / "ANE");
    writeVoicePack(root / "ANE/af_heart.bin");
    writeVoicePack(root / "ANE/af_bella.bin");
    writeText(root / "voices/ef_dora.json", hubJsonVoicePack());

    writeStageFolder(root / "ANE-zh");
    writeVoicePack(root / "ANE-zh/voices/zf_001.bin");
    writeCompiledBundleFiles(root / "ANE-zh/g2pw/g2pw.mlmodelc", "g2pw");
    // These hold just their own path as text, so they can show where a file landed but cannot be
    // parsed as tables.
    for (auto name : {"ANE-zh/assets/pinyin_phrases.bin", "ANE-zh/assets/pinyin_single.bin",
                      "ANE-zh/assets/jieba_hmm_start.bin", "ANE-zh/assets/jieba_hmm_trans.bin",
                      "ANE-zh/assets/jieba_hmm_emit.bin", "ANE-zh/g2pw/vocab.txt", "ANE-zh/g2pw/POLYPHONIC_CHARS.txt"}) {
        writeHubText(root, name);
    }

    writeStageFolder(root / "ANE-ja");
    writeVoicePack(root / "ANE-ja/voices/jf_alpha.bin");
    MecabDictionaryFiles dictionary;
    // Context ids are 0 because the dictionary keeps its default context sizes of 1, which leave 0
    // as the one valid id.
    dictionary.system.surfaces = {{"日本", {{0, 0, 100, "名詞,固有名詞,ニホン"}}, std::nullopt}};
    // The surface is the category name that `categoryNames` holds by default, which ties the
    // unknown-word entry to that category.
    dictionary.unknown.surfaces = {{"DEFAULT", {{0, 0, 1000, "名詞,一般,*"}}, std::nullopt}};
    writeMecabDictionary(root / "ANE-ja/assets", dictionary);
    writeHubText(root, "ANE-ja/assets/ja_words.txt");

    for (auto name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                      "MultilingualG2PDecoder.mlmodelc"}) {
        writeCompiledBundleFiles(root / name, name);
    }
    for (auto name : {"g2p_vocab.json", "us_lexicon_cache.json", "fr_lexicon_cache.json", "es_lexicon_cache.json"}) {
        writeHubText(root, name);
    }
}

}  // namespace rorudivurfixtures
