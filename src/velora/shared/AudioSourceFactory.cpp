/*
 * Decodes audio block by block, converts it to mono float samples at the requested rate, appends
 * them to a temporary file and returns a source that maps that file. The converter drives the
 * work: it pulls input blocks through StreamInput and hands each filled output buffer to a lambda
 * that writes it. A read failure cannot travel through the pull callback's status, so StreamInput
 * stores its text and the writing lambda raises it. The writer must be closed before the file is
 * mapped, and a guard deletes the file on every exit before the source is ready.
 */
#include "velora/shared/AudioSourceFactory.h"

#include "velora/shared/DoubleDescription.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace velora {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::ConverterInputStatus;
using platform::audio::FormatConverter;
using platform::audio::FormatConverterError;
using platform::audio::PCMBuffer;
using platform::audio::RawSampleFileWriter;

namespace {

constexpr std::uint32_t inputBlockFrames = 16384;
constexpr std::uint32_t minimumOutputFrames = 1024;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for bytes above 127.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What the converter's input callback shares with the conversion loop. The
// converter may call back on a thread of its choosing, hence the locks.
class StreamInput {
public:
    StreamInput(AudioFile& file, PCMBuffer& block) : file_(file), block_(block) {}

    // Each call refills the same block, so the returned pointer shows new data after the next
    // call. Once the end has been reported, later calls report it again without touching the file.
    const PCMBuffer* next(ConverterInputStatus& status) {
        if (ended()) {
            status = ConverterInputStatus::endOfStream;
            return nullptr;
        }
        try {
            // FFmpeg's frame count is an estimate for some formats, so read to the end of the stream.
            file_.read(block_, inputBlockFrames);
        } catch (const std::exception& failure) {
            // A failed read is turned into an empty block, which takes the end-of-stream path
            // below; the stored text is what tells it apart from a real end.
            std::lock_guard lock(errorMutex_);
            readError_ = failure.what();
            block_.setFrameLength(0);
        }
        if (block_.frameLength() > 0) {
            status = ConverterInputStatus::haveData;
            return &block_;
        }
        {
            std::lock_guard lock(endMutex_);
            ended_ = true;
        }
        status = ConverterInputStatus::endOfStream;
        return nullptr;
    }

    std::optional<std::string> readError() const {
        std::lock_guard lock(errorMutex_);
        return readError_;
    }

private:
    bool ended() const {
        std::lock_guard lock(endMutex_);
        return ended_;
    }

    // Held by reference: the file and the block must outlive this object.
    AudioFile& file_;
    PCMBuffer& block_;
    mutable std::mutex endMutex_;
    bool ended_ = false;
    mutable std::mutex errorMutex_;
    std::optional<std::string> readError_;
};

// Removes the temporary file unless the source that owns it was handed out.
class TemporaryFileGuard {
public:
    // An empty path means the guard was never armed or has been released. The error_code overload
    // is used because an exception leaving a destructor would end the program.
    ~TemporaryFileGuard() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    void arm(std::filesystem::path path) { path_ = std::move(path); }
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

}  // namespace

// The text is built from message_, not from the moved-from parameter, which relies on message_
// being declared before text_.
AudioSourceError::AudioSourceError(std::string message)
    : message_(std::move(message)), text_("Processing failed: " + message_) {}

AudioSourceError AudioSourceError::processingFailed(std::string message) { return AudioSourceError(std::move(message)); }

AudioSourceError AudioSourceError::failedToAllocateBuffer(const std::string& kind, std::int64_t requestedFrames) {
    return processingFailed("Failed to allocate " + lowercased(kind) + " buffer (" + std::to_string(requestedFrames) + " frames)");
}

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::filesystem::path AudioSourceFactory::makeTemporaryURL() const {
    return platform::audio::makeUniqueTemporaryPath("velora-streaming-", ".raw");
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                    std::int64_t targetSampleRate) const {
    // The opener runs inside the other overload's try block, so a file that cannot be opened is
    // also reported as an AudioSourceError.
    return makeDiskBackedSource([&url] { return AudioFile::openForReading(url); }, targetSampleRate);
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const FileOpener& openFile,
                                                                    std::int64_t targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    // Meeting audio must not linger in the temporary folder after a failure.
    TemporaryFileGuard guard;
    try {
        AudioFile file = openFile();
        const AudioFormat& inputFormat = file.processingFormat();
        const auto outputFormat = AudioFormat::make(CommonFormat::float32, static_cast<double>(targetSampleRate), 1, false);

        const std::filesystem::path url = makeTemporaryURL();
        // The optional lets creation have its own try block and error message while the writer
        // lives on after it.
        std::optional<RawSampleFileWriter> handle;
        try {
            handle.emplace(RawSampleFileWriter::create(url));
        } catch (const std::exception&) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + url.string());
        }
        // Armed only once creation has succeeded, so the guard does not delete a path this call
        // failed to create.
        guard.arm(url);

        // An output format that could not be made and a converter that could not be made both end
        // in the error below.
        auto converter = outputFormat ? FormatConverter::make(inputFormat, *outputFormat) : nullptr;
        if (!converter) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                     "; failed to create converter");
        }
        logger_.debug("Streaming conversion " + doubleDescription(inputFormat.sampleRate()) + "Hz×" +
                      std::to_string(inputFormat.channelCount()) + "ch → " + doubleDescription(outputFormat->sampleRate()) +
                      "Hz×" + std::to_string(outputFormat->channelCount()) + "ch");

        std::int64_t total = 0;
        try {
            total = streamConvert(file, *converter, *handle);
        } catch (const std::exception& failure) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + failure.what());
            throw;
        }
        // Writing is finished before the size is taken and the file is mapped, because the sample
        // count of the source comes from the mapped size.
        handle->synchronize();
        handle->close();

        // The size serves the log alone, so failing to read it does not fail the conversion.
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(url, sizeError);
        if (!sizeError) logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(total));

        DiskBackedAudioSampleSource source(std::make_shared<const platform::fs::MappedFile>(url), url);
        if (source.sampleCount() != total) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(total) + "); continuing");
        }
        // Released only after the mapping has succeeded; any earlier exception still removes the
        // file.
        guard.release();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return Result{std::move(source), elapsed.count()};
    } catch (const AudioSourceError&) {
        // Passed on unchanged, since wrapping it again would nest a second "Processing failed: "
        // inside the message.
        throw;
    } catch (const std::exception& failure) {
        const std::string message = std::string("Streaming audio source creation failed: ") + failure.what();
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

std::int64_t AudioSourceFactory::streamConvert(AudioFile& audioFile, FormatConverter& converter,
                                               RawSampleFileWriter& handle) const {
    auto input = PCMBuffer::make(audioFile.processingFormat(), inputBlockFrames);
    if (!input) throw AudioSourceError::failedToAllocateBuffer("Input", inputBlockFrames);
    const double outputRate = converter.outputFormat().sampleRate();
    const double inputRate = converter.inputFormat().sampleRate();
    // Room for what one input block becomes: 48000 Hz to 16000 Hz gives ceil(5461.33) = 5462
    // frames, and 192000 Hz to 8000 Hz gives 683, raised to 1024 below. The upper bound keeps the
    // cast defined, as converting a double beyond the uint32 range is not.
    const auto capacity = static_cast<std::uint32_t>(
        std::min(std::ceil(outputRate * inputBlockFrames / inputRate), 4294967295.0));
    auto output = PCMBuffer::make(converter.outputFormat(), std::max(capacity, minimumOutputFrames));
    if (!output) throw AudioSourceError::failedToAllocateBuffer("Output", capacity);

    StreamInput stream(audioFile, *input);
    std::int64_t total = 0;
    const auto writeFill = [&](const PCMBuffer& filled) {
        // Checked before writing, so output delivered after a failed read raises the error instead
        // of being appended.
        if (const auto readError = stream.readError()) {
            throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
        }
        const std::uint32_t frames = filled.frameLength();
        if (frames == 0) return;
        const float* samples = filled.floatChannelData(0);
        if (!samples) throw AudioSourceError::processingFailed("Missing channel data during conversion");
        handle.append({samples, frames});
        // The output has one channel, so frames equal samples and the total can be compared with
        // the mapped sample count.
        total += frames;
    };
    try {
        converter.convertToEnd(
            *output, [&stream](std::uint32_t, ConverterInputStatus& status) { return stream.next(status); }, writeFill);
    } catch (const FormatConverterError& error) {
        // Converter errors alone are translated here; an AudioSourceError thrown by writeFill does
        // not match this handler and reaches the caller as it is.
        throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + error.what());
    }
    return total;
}

}  // namespace velora
