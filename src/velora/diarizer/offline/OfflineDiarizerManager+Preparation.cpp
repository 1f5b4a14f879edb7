// Preparation: segmentation (producer) and embedding extraction (consumer) on
// two threads joined by an unbounded queue; the first error wins and cancels
// the other side.
#include "velora/diarizer/offline/OfflineDiarizerManager.h"

#include "platform/dispatch/CancellationToken.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/diarizer/offline/OfflineEmbeddingExtractor.h"
#include "velora/diarizer/offline/OfflineSegmentationProcessor.h"
#include "velora/diarizer/offline/PLDATransform.h"
#include "velora/diarizer/offline/SegmentationChunkQueue.h"
#include "velora/shared/DoubleDescription.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace velora {

namespace {

using platform::dispatch::CancellationScope;
using platform::dispatch::CancellationToken;

double preparationSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first error of the run; later ones are dropped.
class FirstError {
public:
    // True when this was the first.
    bool record(std::exception_ptr error) {
        // Both worker threads may report at once; testing and storing under one lock ensures that
        // exactly one of them gets true.
        std::lock_guard<std::mutex> hold(lock_);
        if (error_) return false;
        error_ = std::move(error);
        return true;
    }
    std::exception_ptr get() {
        std::lock_guard<std::mutex> hold(lock_);
        return error_;
    }

private:
    std::mutex lock_;
    std::exception_ptr error_;
};

}  // namespace

// Copies the samples into a source of their own, so the caller's buffer need not outlive the call
// even though the result keeps the source for clustering. The loading time is 0 because the audio
// was already in memory.
PreparedDiarization OfflineDiarizerManager::prepare(std::span<const float> audio,
                                                    const ProgressCallback& progressCallback) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(audio.begin(), audio.end())), 0.0,
                   progressCallback);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds, const ProgressCallback& progressCallback) {
    // Both threads work from local copies of the configuration and models, not from the members.
    // Validation comes before model loading, so a bad setting fails without that cost.
    const OfflineDiarizerConfig config = config_;
    config.validate();
    if (!models_) prepareModels(std::nullopt, std::nullopt, false);
    // Tested again because the load above may return without having set the models.
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels models = *models_;

    const auto started = std::chrono::steady_clock::now();
    const std::int64_t totalSamples = audioSource->sampleCount();
    const std::int64_t step = config.samplesPerStep();
    // Rounds up, so a partial last step counts: with a step of 32000, 480000 samples give 15
    // windows and 480001 give 16. Empty audio still reports 1. This number only feeds the progress
    // callback.
    const int expectedWindows = static_cast<int>(std::max<std::int64_t>(1, (totalSamples + step - 1) / step));

    // The run's own token: cancelled by the first error or by the caller's token.
    const CancellationToken runToken;
    // Forwards the caller's cancellation to the run's token. The registration is kept in a named
    // variable so that it lasts until the function returns, past both joins.
    const auto callerRegistration = CancellationToken::current().onCancel([runToken] { runToken.cancel(); });
    SegmentationChunkQueue queue;
    FirstError firstError;
    // Either thread may call this. Only the first error cancels the run, but the queue is told
    // each time; record() takes its own copy of the pointer, so error is still valid for the
    // queue.
    const auto fail = [&](std::exception_ptr error) {
        if (firstError.record(error)) runToken.cancel();
        queue.fail(error);
    };

    SegmentationOutput segmentation;
    double segmentationSeconds = 0;
    // Writes segmentation and its timing through references without a lock; that is sound only
    // because this function reads them after the join.
    std::thread producer([&] {
        const CancellationScope scope(runToken);
        try {
            const OfflineSegmentationProcessor processor;
            const auto begin = std::chrono::steady_clock::now();
            segmentation = processor.process(*audioSource, *models.segmentationModel, config,
                                             [&](const SegmentationChunk& chunk) {
                                                 // Chunk indices start at 0, hence the + 1. The
                                                 // callback runs during segmentation, while the
                                                 // thread that called prepare() is starting the
                                                 // consumer or waiting, so it must not assume that it
                                                 // is on the caller's thread. Its running time counts
                                                 // as segmentation time.
                                                 if (progressCallback) progressCallback(chunk.chunkIndex + 1, expectedWindows);
                                                 // A refused push tells the processor to stop, so no
                                                 // more windows are segmented for a queue that no
                                                 // longer accepts them.
                                                 return queue.push(chunk) ? SegmentationChunkContinuation::proceed
                                                                          : SegmentationChunkContinuation::stop;
                                             });
            queue.finish();
            segmentationSeconds = preparationSecondsSince(begin);
        } catch (...) {
            // An exception that escaped a thread function would end the process through
            // std::terminate, so it is stored here and rethrown after the joins.
            fail(std::current_exception());
        }
    });

    std::vector<TimedEmbedding> embeddings;
    double embeddingSeconds = 0;
    std::thread consumer([&] {
        const CancellationScope scope(runToken);
        try {
            // Built inside the try block so that a failing constructor also goes through fail().
            // The timer starts afterwards, yet it includes the time spent in pop() waiting for
            // segmentation.
            const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                      PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
            const auto begin = std::chrono::steady_clock::now();
            embeddings = extractor.extractEmbeddings(*audioSource, [&] { return queue.pop(); });
            embeddingSeconds = preparationSecondsSince(begin);
        } catch (...) {
            // Closes the queue from the consumer's side before the error is recorded, since
            // nothing will take further chunks from it.
            queue.terminate();
            fail(std::current_exception());
        }
    });
    // Both joins must come before the rethrow: destroying a std::thread that is still joinable
    // terminates the process, and the workers use locals of this function.
    producer.join();
    consumer.join();
    // Reports the original cause, not the follow-on error that cancelling the other thread may
    // have produced.
    if (auto error = firstError.get()) std::rethrow_exception(error);

    logger_.debug("Segmentation completed in " + doubleDescription(segmentationSeconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings.size()) + " vectors in " +
                  doubleDescription(embeddingSeconds) + "s (async)");
    PreparedDiarization prepared;
    // Moved only now, because both threads dereferenced the pointer until they ended. cluster()
    // uses the source again when it re-embeds spans.
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation);
    prepared.timedEmbeddings = std::move(embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentationSeconds;
    prepared.embeddingExtractionSeconds = embeddingSeconds;
    // Counts from after model loading to the end of both threads, so it can be shorter than the
    // two stage times added together.
    prepared.prepareWallSeconds = preparationSecondsSince(started);
    return prepared;
}

}  // namespace velora
