// Writes the Kokoro model repository as the hub publishes it ("ANE", "ANE-zh",
// "ANE-ja", root voices, lexicons, G2P bundles) and the stage bundles the
// cache holds, for download and cache-migration tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace rorudivurfixtures {

// The program text of a stage bundle, with or without the attribute.
std::string stageProgram(bool flexibleShapes);
// A stage bundle folder (replaced when present) with the five files a
// presence check looks for; only "model.mil" is a real program text, with the
// "[FlexibleShapeInformation = ...]" attribute when `flexibleShapes`.
void writeStageBundle(const std::filesystem::path& bundle, bool flexibleShapes);
// The seven stage bundles of the legacy Kokoro models in `folder`.
void writeStageBundles(const std::filesystem::path& folder, bool flexibleShapes);

// A bundle folder with the five compiled-bundle paths holding `content`.
void writeCompiledBundleFiles(const std::filesystem::path& bundle, std::string_view content);

// The repository's files under `root` (the folder the hub serves as
// "Corvane/kokoro-82m-coreml"): the three stage-model folders with their
// vocabularies and default voices, the voice "af_bella" in "ANE" and
// "ef_dora" as JSON in "voices", the English G2P files and the multilingual
// G2P bundles, the three lexicon caches, the Mandarin pinyin, jieba and
// g2pW files and valid Japanese dictionary files.
void writeKokoroHubRepository(const std::filesystem::path& root);

// The text a repository file of this writer holds, so tests can tell which
// file landed where: "<path> from the hub".
std::string hubFileContent(std::string_view path);

}  // namespace rorudivurfixtures
