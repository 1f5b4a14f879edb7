// Any bytes opened as an audio file and turned into 16 kHz mono samples.
#include "FuzzInput.h"

#include "platform/audio/AudioFile.h"
#include "platform/audio/ByteSource.h"
#include "velora/shared/AudioConverter.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads straight from the fuzzer's buffer without copying or owning it, so the source must not
// outlive the call that was given those bytes.
class MemoryByteSource final : public platform::audio::ByteSource {
public:
    MemoryByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t read(std::span<std::byte> buffer) override {
        // Testing the position first keeps the subtraction from wrapping. With 10 bytes, position
        // 8 and a buffer of 4, it gives 2, and the next read gives 0.
        const size_t count = position_ < size_ ? std::min(buffer.size(), size_ - position_) : 0;
        if (count > 0) std::memcpy(buffer.data(), data_ + position_, count);
        position_ += count;
        return count;
    }
    // The offset is limited while still 64 bits wide, before the cast; a seek past the end lands
    // on the end.
    void seek(uint64_t offset) override { position_ = static_cast<size_t>(std::min<uint64_t>(offset, size_)); }
    std::optional<uint64_t> size() const override { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only these two error types count as a refusal; any other exception reaches the fuzzer.
    try {
        auto file = platform::audio::AudioFile::openForReading(std::make_unique<MemoryByteSource>(data, size), "input");
        velora::AudioConverter converter;
        converter.resampleAudioFile(file);
    } catch (const platform::audio::AudioFileError&) {
    } catch (const velora::AudioConverterError&) {
    }
    return 0;
}
