/*
 * Runs one metadata text at a time through the usability check, once for a model folder and once
 * for a shared set, and compares the refusals. The text is written to a temporary file and read
 * back as a config, so the check sees derived and default values as well as the given ones. A
 * helper turns the thrown error into a string, which lets one table hold passing and refused
 * cases.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualMetadataCheck.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using velora::NemotronMultilingualStreamingConfig;
using velora::NemotronMultilingualMetadataCheck::requireUsable;
using Source = velora::NemotronMultilingualMetadataCheck::Source;

// The refusal's text, or "" when the metadata passes.
std::string metadataCheckRefusal(const NemotronMultilingualStreamingConfig& config, Source source) {
    try {
        requireUsable(config, source, " in here");
    } catch (const velora::ASRError& error) {
        return error.what();
    }
    return "";
}

TEST(NemotronMultilingualMetadataCheck, EachSourceRefusesWhatItCannotRunWith) {
    coreml::testing::TemporaryFolder folder;
    // The two sources can disagree: a "pre_encode_cache" of 200 exceeds the default total of 121
    // frames, which the model folder refuses and the shared set accepts.
    const struct {
        const char* metadata;
        std::string fromFolder, fromSharedSet;  // a fragment of the refusal; "" passes
    } cases[] = {
        {"{}", "", ""},
        {R"({"blank_idx": 4294967296, "vocab_size": 4294967296})", "blank_idx 4294967296 does not fit a 32-bit id in here",
         "blank_idx must fit a 32-bit integer (got 4294967296)"},
        {R"({"mel_features": 0})", "mel_features must be at least 1, got 0 in here",
         "mel_features must be at least 1, got 0 in here"},
        {R"({"chunk_mel_frames": 0, "total_mel_frames": 9})", "chunk_mel_frames must be at least 1, got 0 in here",
         "chunk_mel_frames must be at least 1, got 0 in here"},
        {R"({"pre_encode_cache": 200})", "pre_encode_cache 200 must lie between 0 and total_mel_frames 121 in here", ""},
        {R"({"cache_time_shape": [1, 0, 3]})", "cache_time_shape [1, 0, 3] needs positive dimensions in here",
         "cache_time_shape needs positive dimensions in here"},
    };
    for (const auto& c : cases) {
        const auto path = folder.path() / "metadata.json";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the config reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.metadata;
        const NemotronMultilingualStreamingConfig config(path);
        const std::string fromFolder = metadataCheckRefusal(config, Source::modelFolder);
        const std::string fromSharedSet = metadataCheckRefusal(config, Source::sharedSet);
        // Every string contains the empty fragment, so a pass needs an exact comparison instead of
        // find.
        if (c.fromFolder.empty()) {
            EXPECT_EQ(fromFolder, "") << c.metadata;
        } else {
            EXPECT_NE(fromFolder.find(c.fromFolder), std::string::npos) << c.metadata << ": " << fromFolder;
        }
        if (c.fromSharedSet.empty()) {
            EXPECT_EQ(fromSharedSet, "") << c.metadata;
        } else {
            EXPECT_NE(fromSharedSet.find(c.fromSharedSet), std::string::npos) << c.metadata << ": " << fromSharedSet;
        }
    }
}

}  // namespace
