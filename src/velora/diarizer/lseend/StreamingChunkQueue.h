// A float queue that cuts a stream into overlapping chunks: each emitted chunk
// is chunkFloats new floats plus the context around them, and the queue
// advances by chunkFloats only, so the next chunk re-reads the context. It
// starts with the left context as zeros. Consumed floats are dropped lazily,
// only when an append would otherwise grow the storage.
//
//   velora::StreamingChunkQueue queue(/*chunk*/ 100, /*left*/ 7, /*right*/ 3, /*stride*/ 23);
//   queue.append(frames);
//   while (auto chunk = queue.popNextChunk()) use(*chunk);   // 110 x 23 floats each
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velora {

class StreamingChunkQueue {
public:
    // Lengths count frames of `stride` floats.
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> floats);
    void appendZeros(std::int64_t count);

    // One chunk (paddedChunkFloats floats), valid until the next change of the
    // queue; none when not enough floats are unread.
    std::optional<std::span<const float>> popNextChunk();
    // Every whole chunk at once: n × chunkFloats + contextFloats floats.
    std::optional<std::span<const float>> popAllChunks();
    // Back to the start: only the left-context zeros (capacity kept).
    void reset();

    std::int64_t stride() const noexcept { return stride_; }
    std::int64_t contextFloats() const noexcept { return contextFloats_; }
    std::int64_t chunkFloats() const noexcept { return chunkFloats_; }
    std::int64_t paddedChunkFloats() const noexcept { return paddedChunkFloats_; }
    std::int64_t unreadFloats() const noexcept { return static_cast<std::int64_t>(buffer_.size()) - head_; }
    std::int64_t readyChunks() const noexcept;
    bool hasChunk() const noexcept { return unreadFloats() >= paddedChunkFloats_; }
    bool isEmpty() const noexcept { return buffer_.empty(); }

private:
    // Drops the consumed floats when `incoming` more would not fit the capacity.
    void makeRoom(std::size_t incoming);
    std::span<const float> take(std::int64_t floats, std::int64_t advance);

    std::int64_t stride_;
    std::int64_t contextFloats_;
    std::int64_t chunkFloats_;
    std::int64_t paddedChunkFloats_;
    std::int64_t leftContextFloats_;
    std::int64_t head_ = 0;
    std::vector<float> buffer_;
};

}  // namespace velora
