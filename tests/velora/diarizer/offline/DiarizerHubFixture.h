// The offline diarizer's repository for loader tests: four tiny bundles that
// each multiply an [1, 4] input by their own constant (so a test can tell
// which file went where) and a "plda-parameters.json", published on a local
// hub that stands in for the library's hub, with an empty models folder and
// the log captured.
#pragma once

#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/models/Repo.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace offlinetest {

namespace hub_fs = std::filesystem;

// Built once on first use and returned by reference, so callers share one table. The four values
// differ, so no two published bundles scale their input alike.
inline const std::map<std::string, float>& diarizerModelCodes() {
    static const std::map<std::string, float> codes{
        {"Segmentation.mlmodelc", 1}, {"FBank.mlmodelc", 2}, {"Embedding.mlmodelc", 3}, {"PldaRho.mlmodelc", 4}};
    return codes;
}

// Standard Base64 of the bytes.
inline std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    // Comparing i + 2 with the size, rather than i with size() - 2, keeps inputs under two bytes
    // from wrapping the unsigned subtraction. For 128 floats, 512 bytes, the loop takes 170 groups
    // and leaves 2 bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the unsigned char casts, a byte from 0x80 up could be sign-extended and
        // overwrite the bits of its neighbours.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) text += alphabet[(v >> shift) & 63];
    }
    // One byte left over fills two characters and two bytes fill three, padded to four. With
    // nothing left over, neither branch runs and no padding is added.
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        text += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63]} + "==";
    } else if (bytes.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        text += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63]} + "=";
    }
    return text;
}

// Little-endian bytes of 32-bit floats (the test machines are little-endian).
inline std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The shape is written as 128 whatever the vector's length, so callers pass 128 floats to keep
// data and shape in agreement.
inline std::string psiJson(const std::vector<float>& values) {
    return R"({"tensors":{"psi":{"data_base64":")" + base64(floatBytes(values)) + R"(","shape":[128]}}})";
}

inline void writeText(const hub_fs::path& file, const std::string& text) {
    // An ofstream does not create folders, so the parents have to exist first. The stream is a
    // temporary, so the file is closed before the function returns.
    hub_fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Runs 0.5, 1.5, up to 127.5. A float holds each of these exactly, so a test may compare them with
// ==.
inline std::vector<float> psiValues() {
    std::vector<float> values(128);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.5f + static_cast<float>(i);
    return values;
}

class DiarizerHubTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so data_ already has a path and hub_ a base URL.
    DiarizerHubTest() {
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
        velora::ModelRegistry::setBaseURL(hub_.baseURL());
        velora::ModelHub::setOfflineMode(false);
    }

    std::string repo() const { return velora::Repo(velora::Repo::diarizer).remotePath(); }
    hub_fs::path repoFolder() const { return models_.path() / "speaker-diarization"; }
    const hub_fs::path& modelsRoot() const { return models_.path(); }

    // The constructor does not call this, so a test chooses when the files appear on the hub.
    void publish() {
        for (const auto& [name, code] : diarizerModelCodes())
            coreml::testing::writeBundle(hub_.filePath(repo(), name), coreml::testing::scalingBundle(code));
        hub_.addFile(repo(), "plda-parameters.json", psiJson(psiValues()));
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    coreml::testing::TemporaryFolder models_;
    testsupport::LocalHub hub_;
    // Must stay declared before scope_, which is initialised from it. Destruction runs in reverse,
    // so scope_ ends while this pointer is still held.
    std::shared_ptr<velora::CapturingLogSink> sink_ = std::make_shared<velora::CapturingLogSink>();
    velora::ScopedLogSink scope_{sink_};
};

// The constant a loaded scaling model multiplies by.
inline float outputCode(const coreml::MLModel& model) {
    auto x = coreml::MLMultiArray::make({1, 4}, coreml::MLMultiArrayDataType::float32);
    // With ones as input, an output element equals the constant itself, so reading the first is
    // enough: 3 for Embedding.mlmodelc.
    for (int i = 0; i < 4; ++i) x->setValue(i, 1.0);
    coreml::MLDictionaryFeatureProvider inputs({{"x", coreml::MLFeatureValue(x)}});
    return static_cast<float>(model.prediction(inputs)->featureValue("y")->multiArrayValue()->value(0));
}

}  // namespace offlinetest
