// CTC model folders for tests: the two model bundles (tiny models whose output
// tells which file was loaded), the fixture vocabulary and tokenizer, written
// into a folder or published as the variant's repository on the local hub.
#pragma once

#include "velora/asr/ParakeetModelFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModelVariant.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/TokenizerFixtures.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velora::testing {

inline std::string fixtureText(const std::string& name) {
    std::ifstream in(ctcFixtureFolder() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CtcFolderContents {
    bool mel = true;
    bool encoder = true;
    bool vocabulary = true;
    bool tokenizer = true;
};

inline void writeCtcFolder(const std::filesystem::path& folder, CtcFolderContents contents = {}) {
    std::filesystem::create_directories(folder);
    if (contents.mel) writeModel(folder, "MelSpectrogram.mlmodelc");
    if (contents.encoder) writeModel(folder, "AudioEncoder.mlmodelc");
    if (contents.vocabulary) writeText(folder / "vocab.json", fixtureText("vocab.json"));
    if (contents.tokenizer) writeText(folder / "tokenizer.json", fixtureText("tokenizer.json"));
}

inline void publishCtcRepository(testsupport::LocalHub& hub, CtcModelVariant variant) {
    const auto repo = variant.repo().remotePath();
    writeCtcFolder(hub.filePath(repo, ""));
}

}  // namespace velora::testing
