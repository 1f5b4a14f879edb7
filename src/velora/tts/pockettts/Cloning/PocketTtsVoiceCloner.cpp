/*
 * Turns a recording into the conditioning rows the engine takes as a cloned voice, and stores such
 * rows as plain float files. Audio is resampled if it comes from a file, cut or padded to the
 * encoder's fixed input, encoded, and copied out of the model's array into a dense vector. When a
 * projection is given, the rows then pass through two matrix products that map them to another
 * speaker projection. Saved files hold nothing but the rows, so loading derives the frame count
 * from the file size. No state is kept between calls, and bad input ends in an exception.
 */
#include "velora/tts/pockettts/Cloning/PocketTtsVoiceCloner.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/dsp/HalfPrecision.h"
#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "platform/text/NumberFormat.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioConverter.h"
#include "velora/tts/pockettts/PocketTTSError.h"

#include <cblas.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

namespace velora::PocketTtsVoiceCloner {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t width = 1024;
constexpr std::int64_t latentWidth = 32;
// 1024 * 32 = 32768, the size both projection matrices must have.
constexpr std::int64_t matrixValues = width * latentWidth;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

PocketTTSError failure(const std::string& text) { return PocketTTSError::processingFailed(text); }

std::string oneDecimal(double value) {
    return platform::text::formatFixed(value, 1);
}

// Returns samples at sampleRate, which the sample-based cloneVoice assumes when it works out the
// duration.
std::vector<float> loadAudio(const fs::path& file) {
    // Held in an optional so that a failed construction gets its own message while the converter
    // outlives that try block.
    std::optional<AudioConverter> converter;
    try {
        converter.emplace(static_cast<double>(sampleRate));
    } catch (const AudioConverterError&) {
        throw failure("Failed to create target audio format");
    }
    try {
        auto samples = converter->resampleAudioFile(file);
        if (samples.empty()) throw failure("Audio file contains no samples");
        return samples;
    } catch (const std::exception& error) {
        throw failure(std::string("Failed to load audio file: ") + error.what());
    }
}

// The strided element (frame f, dimension d) widened to float.
template <typename Read>
void gather(std::vector<float>& values, std::int64_t frames, std::int64_t embDim, std::int64_t frameStride,
            std::int64_t elementStride, Read read) {
    // Reads through the array's strides and writes without gaps. With embDim 3, frameStride 4 and
    // elementStride 1, frame 1, dimension 2 is read from position 6 and written to position 5,
    // skipping the padding at the end of row 0.
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t d = 0; d < embDim; ++d) {
            values[static_cast<std::size_t>(f * embDim + d)] = read(f * frameStride + d * elementStride);
        }
    }
}

}  // namespace

// Copies the first `frames` rows of `embDim` values from the first batch entry, axis 0 being left
// at index 0. The result is packed row by row as float32, whatever padding the model's output had.
std::vector<float> extractConditioning(const coreml::MLMultiArray& array, std::int64_t frames, std::int64_t embDim) {
    const auto& shape = array.shape();
    if (shape.size() < 3) {
        throw failure("Encoder conditioning has " + std::to_string(shape.size()) + " dimensions, expected 3");
    }
    // Bounds the request by the array's own shape, since the copies below index by stride without
    // further checks. Asking for fewer frames than were encoded is normal, as cloneVoice drops the
    // padded ones.
    if (frames < 0 || embDim < 0 || frames > shape[1] || embDim > shape[2]) {
        throw failure("Encoder conditioning of " + std::to_string(shape[1]) + " frames of " + std::to_string(shape[2]) +
                      " values cannot give " + std::to_string(frames) + " of " + std::to_string(embDim));
    }
    const auto count = static_cast<std::size_t>(frames * embDim);
    std::vector<float> values(count);
    if (count == 0) return values;
    const std::int64_t frameStride = array.strides()[1];
    const std::int64_t elementStride = array.strides()[2];
    // Dense also needs the rows to be where the first frame starts.
    const bool dense = elementStride == 1 && frameStride == embDim;
    if (array.dataType() == coreml::MLMultiArrayDataType::float16) {
        const auto* halves = array.data<const std::uint16_t>();
        if (dense) {
            // Packed half floats can be converted in one run; with gaps between rows, the same run
            // would pull padding into the result.
            platform::dsp::convertFloat16ToFloat32(std::span(halves, count), values);
        } else {
            gather(values, frames, embDim, frameStride, elementStride,
                   [&](std::int64_t at) { return platform::dsp::float16BitsToFloat32(halves[at]); });
        }
        return values;
    }
    const auto* floats = array.data<const float>();
    if (dense) {
        std::memcpy(values.data(), floats, count * sizeof(float));
    } else {
        gather(values, frames, embDim, frameStride, elementStride, [&](std::int64_t at) { return floats[at]; });
    }
    return values;
}

// With C the conditioning, P encoderRecoverPinv and T targetProj, this computes (C * P) *
// transpose(T). The shapes go from frames x 1024 to frames x 32 and back to frames x 1024, so the
// output has the size of the input.
std::vector<float> reproject(std::span<const float> conditioning, std::int64_t frames,
                             const SpeakerProjection& projection) {
    // The products assume rows of exactly 1024, so an encoder with another width is stopped here
    // instead of being read with the wrong row length.
    if (frames < 0 || static_cast<std::int64_t>(conditioning.size()) != frames * width) {
        throw failure("Speaker projection needs " + std::to_string(frames) + " rows of " + std::to_string(width) +
                      " values, got " + std::to_string(conditioning.size()));
    }
    if (static_cast<std::int64_t>(projection.encoderRecoverPinv.size()) != matrixValues ||
        static_cast<std::int64_t>(projection.targetProj.size()) != matrixValues) {
        throw failure("Speaker projection matrices must hold " + std::to_string(matrixValues) + " values (got " +
                      std::to_string(projection.encoderRecoverPinv.size()) + " and " +
                      std::to_string(projection.targetProj.size()) + ")");
    }
    std::vector<float> result(conditioning.size());
    // No rows means nothing to multiply, and the empty result is already correct.
    if (frames == 0) return result;
    const auto rows = static_cast<int>(frames);
    std::vector<float> latent(static_cast<std::size_t>(frames * latentWidth));
    // In row-major order each leading dimension is the column count: 1024 for the rows, 32 for the
    // matrix and the latent. A beta of 0 makes the product overwrite the output instead of adding
    // to it.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, latentWidth, width, 1.0f, conditioning.data(), width,
                projection.encoderRecoverPinv.data(), latentWidth, 0.0f, latent.data(), latentWidth);
    // targetProj is stored as 1024 x 32 like the first matrix, so it is transposed here to lead
    // from 32 back to 1024. Its leading dimension stays 32, the width as stored.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, width, latentWidth, 1.0f, latent.data(), latentWidth,
                projection.targetProj.data(), latentWidth, 0.0f, result.data(), width);
    return result;
}

PocketTtsVoiceData cloneVoice(const fs::path& file, const coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    const auto samples = loadAudio(file);
    return cloneVoice(samples, encoder, projection);
}

// The samples must already be at sampleRate. Length is checked first, then the encoder runs once
// on a fixed-size input, and only the frames that cover real audio are kept.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    if (duration < minDurationSeconds) {
        throw failure("Audio too short for voice cloning: " + oneDecimal(duration) + "s (minimum " +
                      oneDecimal(minDurationSeconds) + "s required)");
    }
    // Anything beyond encoderInputSamples is left out. The duration in the log is that of the
    // whole recording, not of the part used.
    const auto used = std::min<std::size_t>(samples.size(), encoderInputSamples);
    logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) +
                  "s) padded/truncated to " + std::to_string(encoderInputSamples));
    // Zero-filled: a short recording is padded with silence.
    auto audio = coreml::MLMultiArray::make({1, 1, encoderInputSamples}, coreml::MLMultiArrayDataType::float32);
    std::memcpy(audio->dataPointer(), samples.data(), used * sizeof(float));
    const auto outputs = encoder.prediction(
        coreml::MLDictionaryFeatureProvider({{"audio", coreml::MLFeatureValue(std::move(audio))}}));
    const auto output = outputs->featureValue("conditioning");
    if (!output || !output->multiArrayValue()) throw failure("Failed to get conditioning output from encoder");
    const auto& conditioningArray = *output->multiArrayValue();
    // Checked before shape[1] and shape[2] are read just below; extractConditioning repeats the
    // test for those who call it directly.
    if (conditioningArray.shape().size() < 3) {
        throw failure("Encoder conditioning has " + std::to_string(conditioningArray.shape().size()) +
                      " dimensions, expected 3");
    }
    const std::int64_t encodedFrames = conditioningArray.shape()[1];
    const std::int64_t embDim = conditioningArray.shape()[2];
    // Rounds up so that a last, partly filled frame still counts: with a frameSize of 10, 25
    // samples would give (25 + 9) / 10 = 3 frames.
    const auto wanted = static_cast<std::int64_t>((used + frameSize - 1) / frameSize);
    // The encoder also encodes the silence added as padding, so its output is cut to the frames
    // wanted, and never beyond those it returned.
    const std::int64_t frames = std::min(wanted, encodedFrames);
    logger().info("Encoded to " + std::to_string(encodedFrames) + " frames, using " + std::to_string(frames));
    auto conditioning = extractConditioning(conditioningArray, frames, embDim);
    if (static_cast<std::int64_t>(conditioning.size()) != frames * embDim) {
        throw failure("Conditioning extraction mismatch: got " + std::to_string(conditioning.size()) + ", expected " +
                      std::to_string(frames * embDim));
    }
    // Keeps the number of rows, so `frames` still describes the prompt afterwards.
    if (projection) conditioning = reproject(conditioning, frames, *projection);
    return {std::move(conditioning), frames, std::nullopt};
}

// Writes the raw floats in memory order with no header; promptLength is not stored. A preset voice
// has an empty prompt and so gives an empty file, which loadVoice refuses.
void saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    const auto bytes = std::as_bytes(std::span(voice.audioPrompt));
    platform::fs::atomicWrite(file, bytes);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData loadVoice(const fs::path& file) {
    // Opening at the end makes tellg return the file size, from which everything else is derived.
    std::ifstream stream(file, std::ios::binary | std::ios::ate);
    // A failed open need not set errno, so EIO stands in when it is zero.
    if (!stream) throw platform::FileError(errno ? errno : EIO, "open", file);
    const std::streamoff end = stream.tellg();
    if (end < 0) throw platform::FileError(EIO, "read", file);
    const auto size = static_cast<std::uint64_t>(end);
    // Counts floats, not bytes: 4096 bytes are 1024 floats and one frame, while 4000 bytes are
    // 1000 floats and are refused. An empty file would pass the remainder test, as 0 % 1024 is 0,
    // so the size is tested as well.
    const std::uint64_t count = size / sizeof(float);
    // Judged by size first, so an oversized file is never read.
    if (size < 4 || count % width != 0) {
        throw failure("Invalid voice file size: " + std::to_string(size) + " bytes (not divisible by embedding dim " +
                      std::to_string(width) + ")");
    }
    if (count > static_cast<std::uint64_t>(maxVoiceFrames * width)) {
        throw failure("Voice file too large: " + std::to_string(count / width) + " frames (max " +
                      std::to_string(maxVoiceFrames) + ")");
    }
    std::vector<float> prompt(static_cast<std::size_t>(count));
    // The stream still stands at the end from the size query, and reading there would yield
    // nothing.
    stream.seekg(0);
    // A file that became shorter since its size was taken fails here instead of returning a partly
    // zero prompt.
    if (!stream.read(reinterpret_cast<char*>(prompt.data()), static_cast<std::streamsize>(count * sizeof(float)))) {
        throw platform::FileError(EIO, "read", file);
    }
    const auto frames = static_cast<std::int64_t>(count / width);
    logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(size / 1024) + " KB)");
    return {std::move(prompt), frames, std::nullopt};
}

}  // namespace velora::PocketTtsVoiceCloner
