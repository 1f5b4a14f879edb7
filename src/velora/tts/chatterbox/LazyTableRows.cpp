/*
 * Serves table rows as floats, converting a row from the mapped bytes on its first request and
 * handing out the same stored copy from then on. A flag per row says whether its floats are ready;
 * row tests it without the lock and takes the one shared mutex only when the row seems unfilled.
 * The file is held so that the mapped bytes stay readable for later conversions.
 */
#include "velora/tts/chatterbox/LazyTableRows.h"

#include "platform/dsp/HalfPrecision.h"
#include "platform/fs/MappedFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace velora::chatterbox {

LazyTableRows::LazyTableRows(std::shared_ptr<const platform::fs::MappedFile> file, std::span<const std::byte> bytes,
                             Element element, std::int64_t rows, std::int64_t cols)
    : file_(std::move(file)),
      bytes_(bytes.data()),
      element_(element),
      cols_(cols),
      floats_(new float[static_cast<std::size_t>(rows * cols)]),
      widened_(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(rows))) {}

const float* LazyTableRows::row(std::int64_t r) const noexcept {
    float* target = floats_.get() + r * cols_;
    auto& widened = widened_[static_cast<std::size_t>(r)];
    // The acquire pairs with the release store below, so a thread that sees true also sees the
    // finished floats.
    if (!widened.load(std::memory_order_acquire)) {
        const std::lock_guard lock(widening_);
        // Another thread may have filled the row while this one waited for the lock; relaxed is
        // enough, as the mutex already orders the two.
        if (!widened.load(std::memory_order_relaxed)) {
            widen(r, target);
            widened.store(true, std::memory_order_release);
        }
    }
    return target;
}

void LazyTableRows::widen(std::int64_t r, float* target) const noexcept {
    const auto cols = static_cast<std::size_t>(cols_);
    if (element_ == Element::f32) {
        std::memcpy(target, bytes_ + static_cast<std::size_t>(r) * cols * sizeof(float), cols * sizeof(float));
        return;
    }
    // The file gives no alignment for its halves: they are copied out in blocks first.
    const std::byte* source = bytes_ + static_cast<std::size_t>(r) * cols * sizeof(std::uint16_t);
    std::array<std::uint16_t, 1024> halves;
    // A row of 1500 halves goes in blocks of 1024 and 476.
    for (std::size_t done = 0; done < cols; done += halves.size()) {
        const std::size_t count = std::min(halves.size(), cols - done);
        std::memcpy(halves.data(), source + done * sizeof(std::uint16_t), count * sizeof(std::uint16_t));
        platform::dsp::convertFloat16ToFloat32(std::span(halves.data(), count), std::span(target + done, count));
    }
}

}  // namespace velora::chatterbox
