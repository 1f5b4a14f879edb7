// The whole-recording entry points: preparation followed by clustering, from
// samples, from any sample source, or from an audio file.
#include "velora/diarizer/offline/OfflineDiarizerManager.h"

#include "velora/shared/AudioSourceFactory.h"

namespace velora {

namespace {

// Deletes the decoded samples whichever way the run ends.
class TemporaryAudioCleanup {
public:
    // The guard keeps a reference, so the source must outlive it. In process it is declared after
    // the shared pointer to the source and is therefore destroyed first, on return as well as on
    // an exception.
    explicit TemporaryAudioCleanup(const DiskBackedAudioSampleSource& source) : source_(source) {}
    ~TemporaryAudioCleanup() { source_.cleanup(); }
    TemporaryAudioCleanup(const TemporaryAudioCleanup&) = delete;
    TemporaryAudioCleanup& operator=(const TemporaryAudioCleanup&) = delete;

private:
    const DiskBackedAudioSampleSource& source_;
};

}  // namespace

DiarizationResult OfflineDiarizerManager::process(std::span<const float> audio,
                                                  const ProgressCallback& progressCallback) {
    return cluster(prepare(audio, progressCallback));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds,
                                                  const ProgressCallback& progressCallback) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback));
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& url,
                                                  const ProgressCallback& progressCallback) {
    auto loaded = AudioSourceFactory().makeDiskBackedSource(url, config_.segmentation.sampleRate);
    // Only the source member is moved out of loaded, so loadDuration can still be read below.
    // Shared ownership is needed because prepare takes a shared pointer to a const source.
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(loaded.source));
    const TemporaryAudioCleanup cleanup(*source);
    // The guard runs after cluster has returned, so the decoded samples stay on disk through both
    // preparation and clustering.
    return cluster(prepare(source, loaded.loadDuration, progressCallback));
}

}  // namespace velora
