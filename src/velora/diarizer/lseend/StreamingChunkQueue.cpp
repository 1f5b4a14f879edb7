/*
 * Buffers floats in one vector and hands out views of it, with head_ marking the first unread
 * float. Popping only moves head_; the storage changes on append or reset, which ends the life of
 * earlier views.
 */
#include "velora/diarizer/lseend/StreamingChunkQueue.h"

#include <algorithm>

namespace velora {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride_(stride),
      contextFloats_(stride * (leftContextLength + rightContextLength)),
      chunkFloats_(stride * chunkLength),
      paddedChunkFloats_(chunkFloats_ + contextFloats_),
      leftContextFloats_(stride * leftContextLength) {
    buffer_.reserve(static_cast<std::size_t>(2 * paddedChunkFloats_));
    buffer_.assign(static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

std::int64_t StreamingChunkQueue::readyChunks() const noexcept {
    // A zero chunk would divide by zero here, and in popNextChunk it would never advance.
    if (chunkFloats_ <= 0) return 0;
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

void StreamingChunkQueue::makeRoom(std::size_t incoming) {
    if (buffer_.size() + incoming > buffer_.capacity() && head_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
        head_ = 0;
    }
}

void StreamingChunkQueue::append(std::span<const float> floats) {
    makeRoom(floats.size());
    buffer_.insert(buffer_.end(), floats.begin(), floats.end());
}

void StreamingChunkQueue::appendZeros(std::int64_t count) {
    if (count <= 0) return;
    makeRoom(static_cast<std::size_t>(count));
    buffer_.resize(buffer_.size() + static_cast<std::size_t>(count), 0.0f);
}

std::span<const float> StreamingChunkQueue::take(std::int64_t floats, std::int64_t advance) {
    // No bounds check: callers make sure enough floats are unread.
    std::span<const float> slice(buffer_.data() + head_, static_cast<std::size_t>(floats));
    head_ += advance;
    return slice;
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (chunkFloats_ <= 0 || unreadFloats() < paddedChunkFloats_) return std::nullopt;
    return take(paddedChunkFloats_, chunkFloats_);
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (chunkFloats_ <= 0 || unreadFloats() < paddedChunkFloats_) return std::nullopt;
    // With chunkFloats 2300 and contextFloats 230, 4830 unread floats give 2 chunks: all 4830 are
    // returned, head_ moves by 4600, and the last 230 stay as context.
    const std::int64_t chunks = (unreadFloats() - contextFloats_) / chunkFloats_;
    return take(chunks * chunkFloats_ + contextFloats_, chunks * chunkFloats_);
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    // Clearing first matters: resizing alone would keep old samples as left context.
    buffer_.clear();
    buffer_.resize(static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

}  // namespace velora
