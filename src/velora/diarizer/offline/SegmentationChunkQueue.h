// The unbounded hand-over of decoded windows from the segmentation thread to
// the embedding thread: pushing never waits, popping waits for the next
// window, the end, or the error the queue was closed with.
#pragma once

#include "velora/diarizer/offline/SegmentationOutput.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace velora {

class SegmentationChunkQueue {
public:
    // False once the consumer has gone (the chunk is dropped).
    bool push(SegmentationChunk chunk);
    // Normal end; later calls (and a later fail) have no effect.
    void finish();
    // End with an error that pop() rethrows once the queued chunks are read.
    void fail(std::exception_ptr error);
    // The consumer has gone: pushes are refused from now on.
    void terminate();
    // The next chunk, none at the normal end; rethrows the closing error.
    std::optional<SegmentationChunk> pop();

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<SegmentationChunk> chunks_;
    bool closed_ = false;
    bool terminated_ = false;
    std::exception_ptr error_;
};

}  // namespace velora
