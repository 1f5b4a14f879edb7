/*
 * Turns one latent at a time into a frame of audio samples, carrying the decoder's recurrent
 * tensors from call to call. The loader builds those tensors under their input names, from raw
 * files where they fit and zeros elsewhere. Each decode passes them to the model beside the
 * latent, then stores the returned tensors under the same input names. Frames of one stream must
 * therefore be decoded in order with one state, and a new stream needs a freshly loaded one.
 */
#include "velora/tts/pockettts/Synthesizer/PocketTtsMimiDecoder.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/error/FileError.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsFloatArrays.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace velora::PocketTtsSynthesizer {

namespace fs = std::filesystem;

namespace {

using coreml::MLMultiArray;

constexpr std::int64_t latentValues = PocketTtsConstants::latentDim;
constexpr std::int64_t frameSamples = PocketTtsConstants::samplesPerFrame;

// Fills `array` from the file when it holds exactly the array's bytes.
void readInitialValue(const fs::path& file, MLMultiArray& array) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) {
        // A missing file is normal and leaves the array at zero; any other failure to stat it is
        // an error.
        if (error == std::errc::no_such_file_or_directory) return;
        throw platform::FileError(error.value(), "stat", file);
    }
    // A [1, 8] float array accepts only a 32-byte file. With another size the zeros stay and no
    // error is raised.
    if (size != array.byteExtent()) return;
    std::ifstream stream(file, std::ios::binary);
    // The stream need not set errno, so EIO stands in when it is 0.
    if (!stream) throw platform::FileError(errno ? errno : EIO, "open", file);
    if (!stream.read(static_cast<char*>(array.dataPointer()), static_cast<std::streamsize>(size))) {
        throw platform::FileError(EIO, "read", file);
    }
}

}  // namespace

MimiState loadMimiInitialState(const fs::path& languageFolder, const PocketTtsMimiKeys& mimiKeys) {
    const fs::path folder = languageFolder / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        // A new array is zero-filled already.
        auto array = MLMultiArray::make(shape, coreml::MLMultiArrayDataType::float32);
        // An array without elements has nothing to load, so its file is not even looked up.
        if (array->count() > 0) readInitialValue(folder / (name + ".bin"), *array);
        state.tensors.insert_or_assign(name, std::move(array));
    }
    return state;
}

std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state, const coreml::MLModel& model,
                                  const PocketTtsMimiKeys& mimiKeys) {
    if (static_cast<std::int64_t>(latent.size()) < latentValues) {
        throw PocketTTSError::processingFailed("Mimi latent has " + std::to_string(latent.size()) +
                                               " values, expected " + std::to_string(latentValues));
    }
    auto latentArray = MLMultiArray::make({1, latentValues}, coreml::MLMultiArrayDataType::float32);
    // Copies exactly latentValues floats; the check above keeps this within the span, and extra
    // values are ignored.
    std::memcpy(latentArray->dataPointer(), latent.data(), latentValues * sizeof(float));
    std::map<std::string, coreml::MLFeatureValue> inputs;
    inputs.insert_or_assign("latent", coreml::MLFeatureValue(std::move(latentArray)));
    for (const auto& pair : mimiKeys.stateMapping) {
        const auto tensor = state.tensors.find(pair.input);
        if (tensor == state.tensors.end() || !tensor->second) {
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        }
        // The model gets the state's own array, not a copy. Every mapped input must have an entry,
        // so stateShapes has to cover the names in stateMapping.
        inputs.insert_or_assign(pair.input, coreml::MLFeatureValue(tensor->second));
    }

    const auto outputs = model.prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    const auto audio = outputs->featureValue(mimiKeys.audioOutput);
    if (!audio || !audio->multiArrayValue()) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    // Read before the state entries are replaced, so missing or unreadable audio leaves the map
    // with its previous tensors.
    auto samples = readFloatArray(*audio->multiArrayValue(), frameSamples, "Mimi audio output");

    for (const auto& pair : mimiKeys.stateMapping) {
        const auto next = outputs->featureValue(pair.output);
        if (!next || !next->multiArrayValue()) {
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input +
                                                   ")");
        }
        // Output names differ from input names, so the result is filed under the input name, where
        // the next call looks for it.
        state.tensors.insert_or_assign(pair.input, next->multiArrayValue());
    }
    return samples;
}

}  // namespace velora::PocketTtsSynthesizer
