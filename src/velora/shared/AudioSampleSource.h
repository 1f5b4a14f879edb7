// Long recordings read a range at a time: a source tells how many samples it
// holds and copies any range of them, from memory or from a mapped temporary
// file of raw samples (see AudioSourceFactory).
#pragma once

#include "platform/fs/MappedFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace velora {

// Which side of a call a stream carries.
enum class AudioSource { microphone, system };

class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    virtual std::int64_t sampleCount() const = 0;
    // Copies min(sampleCount - offset, count) samples from `offset` to the start
    // of `destination`, which holds at least `count` floats. A negative offset
    // counts as 0 (the count is not reduced); nothing is copied for count <= 0
    // or offset >= sampleCount. Elements past those copied are left untouched.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    const std::vector<float>& samples() const noexcept { return samples_; }
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

private:
    std::vector<float> samples_;
};

// Samples in a temporary file of little-endian floats, read through a read-only
// mapping. Copies share the mapping; only AudioSourceFactory makes one.
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    static constexpr std::int64_t floatStride = 4;

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

    // Deletes the temporary file; a file that cannot be removed is left silently.
    // The samples stay readable while the source lives.
    void cleanup() const noexcept;

private:
    friend class AudioSourceFactory;
    DiskBackedAudioSampleSource(std::shared_ptr<const platform::fs::MappedFile> mappedData, std::filesystem::path fileURL);

    std::shared_ptr<const platform::fs::MappedFile> mappedData_;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_;
};

}  // namespace velora
