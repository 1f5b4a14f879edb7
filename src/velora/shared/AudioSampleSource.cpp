/*
 * Serves ranges of float samples from a vector or a mapped file; both copies first clamp the
 * request through one shared helper, then do a single memcpy.
 */
#include "velora/shared/AudioSampleSource.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace velora {

namespace {

// The number of samples to copy, or 0; `offset` is clamped to 0 on the way.
std::int64_t rangeToCopy(std::int64_t sampleCount, std::int64_t& offset, std::int64_t count) {
    if (count <= 0 || sampleCount <= 0) return 0;
    offset = std::max<std::int64_t>(offset, 0);
    if (offset >= sampleCount) return 0;
    // With 10 samples, offset 8 and count 5 give 2, while offset -3 and count 5 give 5 from the
    // start. Subtracting avoids the overflow that offset + count could hit for a huge count.
    return std::min(sampleCount - offset, count);
}

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const std::int64_t n = rangeToCopy(sampleCount(), offset, count);
    if (n > 0) std::memcpy(destination, samples_.data() + offset, static_cast<std::size_t>(n) * sizeof(float));
}

// The size is read through the member because the parameter has already been moved from; the
// division drops trailing bytes short of a whole sample, so 10 bytes make 2 samples.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const platform::fs::MappedFile> mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)),
      fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(mappedData_->size()) / floatStride) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const std::int64_t n = rangeToCopy(sampleCount_, offset, count);
    if (n <= 0) return;
    const auto bytes = mappedData_->span(static_cast<std::uint64_t>(offset * floatStride),
                                         static_cast<std::uint64_t>(n * floatStride));
    std::memcpy(destination, bytes.data(), bytes.size());
}

void DiskBackedAudioSampleSource::cleanup() const noexcept {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

}  // namespace velora
