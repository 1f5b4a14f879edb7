/*
 * One mutex guards the deque and its end flags, and pop sleeps on ready_ until a chunk arrives or
 * finish or fail closes the queue. Queued chunks are handed out before the end or the error is
 * reported.
 */
#include "velora/diarizer/offline/SegmentationChunkQueue.h"

namespace velora {

bool SegmentationChunkQueue::push(SegmentationChunk chunk) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Tested before closed_, so after terminate a push returns false even on a finished queue.
        if (terminated_) return false;
        if (closed_) return true;  // dropped, like a yield after the end
        chunks_.push_back(std::move(chunk));
    }
    // Notified after the lock is released, so the woken consumer need not wait for it.
    ready_.notify_one();
    return true;
}

void SegmentationChunkQueue::finish() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
    }
    ready_.notify_all();
}

void SegmentationChunkQueue::fail(std::exception_ptr error) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return;
        closed_ = true;
        error_ = std::move(error);
    }
    ready_.notify_all();
}

void SegmentationChunkQueue::terminate() {
    std::lock_guard<std::mutex> hold(lock_);
    terminated_ = true;
    chunks_.clear();
}

std::optional<SegmentationChunk> SegmentationChunkQueue::pop() {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] { return !chunks_.empty() || closed_; });
    if (!chunks_.empty()) {
        auto chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

}  // namespace velora
