/*
 * Fronts one model store with a ready flag and a default voice, and turns each synthesis request
 * into a synthesizer call. A request first checks the flag, then settles the voice, then runs
 * inside withModelStore with this manager's store. The mutex covers just the flag and the default
 * voice, and is released before models load or audio is made. Cloning goes to the store and the
 * voice cloner without looking at the flag.
 */
#include "velora/tts/pockettts/PocketTtsManager.h"

#include "platform/fs/FileOperations.h"
#include "velora/tts/pockettts/Cloning/PocketTtsVoiceCloner.h"
#include "velora/tts/pockettts/PocketTTSError.h"

namespace velora {

namespace synth = PocketTtsSynthesizer;

// The language goes to the store and is also kept here, because the synthesizer calls take it as
// an argument.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                                   PocketTtsModelStore::ModelOpener opener)
    : store_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement, computeUnits,
                                                   std::move(opener))),
      language_(language),
      defaultVoice_(std::move(defaultVoice)) {}

const AppLogger& PocketTtsManager::logger() {
    static const AppLogger instance("PocketTtsManager");
    return instance;
}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

std::string PocketTtsManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

void PocketTtsManager::initialize() {
    // Loads without holding the mutex, so isAvailable() and defaultVoice() need not wait for a
    // download. If this throws, the flag is not set here.
    store_->loadIfNeeded();
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger().notice("PocketTtsManager initialized");
}

// Checks the flag at this moment only: the lock is gone on return, so a cleanup() that follows
// does not stop a request already past this point.
void PocketTtsManager::requireInitialized() const {
    std::lock_guard lock(mutex_);
    if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

// Takes the mutex itself, which is not recursive, so callers must not hold it. Returns a copy, so
// a later setDefaultVoice() does not change a request under way.
std::string PocketTtsManager::voiceOrDefault(const OptionalVoice& voice) const {
    // An empty string still counts as a given voice; only an absent one selects the default.
    if (voice) return *voice;
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, const OptionalVoice& voice,
                                                       float temperature, bool deEss, int maxTokensPerChunk) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss, int maxTokensPerChunk) {
    requireInitialized();
    // The nullopt passed below is the seed: offline calls offer no way to fix it, unlike
    // makeSession().
    return synth::withModelStore(store_, [&] {
               return synth::synthesize(text, voiceData, temperature, std::nullopt, deEss, maxTokensPerChunk,
                                        language_);
           })
        .audio;
}

synth::SynthesisResult PocketTtsManager::synthesizeDetailed(std::string_view text, const OptionalVoice& voice,
                                                            float temperature, bool deEss, int maxTokensPerChunk) {
    requireInitialized();
    const std::string name = voiceOrDefault(voice);
    return synth::withModelStore(store_, [&] {
        return synth::synthesize(text, name, temperature, std::nullopt, deEss, maxTokensPerChunk, language_);
    });
}

synth::FrameStream PocketTtsManager::synthesizeStreaming(std::string_view text, const OptionalVoice& voice,
                                                         float temperature, int maxTokensPerChunk) {
    requireInitialized();
    const std::string name = voiceOrDefault(voice);
    return synth::withModelStore(store_, [&] {
        return synth::synthesizeStreaming(text, name, temperature, std::nullopt, maxTokensPerChunk, language_);
    });
}

synth::FrameStream PocketTtsManager::synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                         float temperature, int maxTokensPerChunk) {
    requireInitialized();
    return synth::withModelStore(store_, [&] {
        return synth::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk, language_);
    });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const OptionalVoice& voice, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    requireInitialized();
    // Resolves the name to voice data directly on the store, ahead of withModelStore, so a failing
    // voice lookup throws before any session is made.
    const auto voiceData = store_->voiceData(voiceOrDefault(voice));
    // The other overload checks the flag again, so a cleanup() during the voice lookup still ends
    // in the "not initialized" error.
    return makeSession(voiceData, temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    requireInitialized();
    return synth::withModelStore(store_,
                                 [&] { return synth::makeSession(voiceData, temperature, seed, language_); });
}

void PocketTtsManager::synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                                        const OptionalVoice& voice, float temperature, bool deEss,
                                        int maxTokensPerChunk) {
    // Nothing is removed up front: the file is replaced in one step once the audio exists.
    const auto wav = synthesize(text, voice, temperature, deEss, maxTokensPerChunk);
    platform::fs::atomicWrite(output, std::as_bytes(std::span(wav)));
    // Logs the file name without its folder.
    logger().notice("Saved synthesized audio to: " + output.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

// Drops the flag alone, so a later initialize() finds the store loaded and returns quickly. The
// default voice is kept too.
void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

// False until the store knows its pack folder, so false before initialize() does not mean that
// cloneVoice() would fail.
bool PocketTtsManager::isVoiceCloningAvailable() const { return store_->isMimiEncoderAvailable(); }

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& audioFile) {
    // Must come first: the store hands out its encoder only after this call has succeeded.
    store_->loadMimiEncoderIfNeeded();
    return store_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
    store_->loadMimiEncoderIfNeeded();
    return store_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const {
    PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const std::filesystem::path& audioFile,
                                                      const std::filesystem::path& file) {
    auto voice = cloneVoice(audioFile);
    // The voice is returned only if saving works; when saveVoice() throws, the caller gets no
    // voice and has to clone again.
    PocketTtsVoiceCloner::saveVoice(voice, file);
    return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const std::filesystem::path& file) const {
    return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace velora
