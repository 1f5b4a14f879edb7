// Engines for the pipeline whose answers a test writes down: words and
// diarizer output picked by the stream they are asked about, a record of the
// calls, and switches that make a load or a call fail.
//
//   auto loader = std::make_shared<tamo::testing::ScriptedLoader>();
//   loader->words = [](const std::vector<float>& s) { return s.size() == 32000 ? theirs : mine; };
//   tamo::Pipeline pipeline(loader);
//   pipeline.prepare("models");
#pragma once

#include "tamo/core/PipelineEngines.h"

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamo::testing {

// Has its own type so a test can tell a scripted load failure from other runtime errors.
struct ScriptedFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Must be owned by a shared_ptr, because each load function calls shared_from_this. Every engine
// holds the loader the same way, so the script and the record of calls outlive the test's own
// pointer while an engine is in use.
class ScriptedLoader : public EngineLoader, public std::enable_shared_from_this<ScriptedLoader> {
public:
    using Samples = std::vector<float>;

    // Runs on the thread that calls the engine, without the mutex, so set it before engines work
    // on other threads. An exception thrown here reaches the engine's caller.
    std::function<std::vector<velora::WordTiming>(const Samples&)> words = [](const Samples&) {
        return std::vector<velora::WordTiming>{};
    };
    std::function<std::vector<SpeakerStretch>(const Samples&)> stretches = [](const Samples&) {
        return std::vector<SpeakerStretch>{};
    };
    std::function<OfflineDiarization(const Samples&)> offline = [](const Samples&) { return OfflineDiarization{}; };

    // Names of the loads that fail ("words", "speakers", "offline").
    std::vector<std::string> failingLoads;

    std::vector<std::string> loads() const {
        // The copy is made under the lock, so a test can read it while engines run on other
        // threads.
        std::lock_guard lock(mutex_);
        return loads_;
    }
    // Calls in order: "words:<samples>", "speakers:<samples>", "offline:<samples>".
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::filesystem::path asrDirectory() const {
        std::lock_guard lock(mutex_);
        return asrDirectory_;
    }

    std::shared_ptr<WordsEngine> loadWords(const std::filesystem::path& directory) override {
        load("words");
        {
            // Taken only after load() has returned, since load() locks the same non-recursive
            // mutex. A failing load throws first and leaves the directory as it was.
            std::lock_guard lock(mutex_);
            asrDirectory_ = directory;
        }
        return std::make_shared<Words>(shared_from_this());
    }
    std::shared_ptr<SpeakersEngine> loadSpeakers() override {
        load("speakers");
        return std::make_shared<Speakers>(shared_from_this());
    }
    std::shared_ptr<OfflineEngine> loadOffline() override {
        load("offline");
        return std::make_shared<Offline>(shared_from_this());
    }

private:
    struct Words : WordsEngine {
        explicit Words(std::shared_ptr<ScriptedLoader> owner) : owner(std::move(owner)) {}
        std::vector<velora::WordTiming> words(const Samples& samples) override {
            // Recorded before the script runs, so a call whose script throws still appears in
            // calls(). The lock is free again by then, and the script may ask for calls() itself.
            owner->called("words", samples);
            return owner->words(samples);
        }
        std::shared_ptr<ScriptedLoader> owner;
    };
    struct Speakers : SpeakersEngine {
        explicit Speakers(std::shared_ptr<ScriptedLoader> owner) : owner(std::move(owner)) {}
        std::vector<SpeakerStretch> stretches(const Samples& samples) override {
            owner->called("speakers", samples);
            return owner->stretches(samples);
        }
        std::shared_ptr<ScriptedLoader> owner;
    };
    struct Offline : OfflineEngine {
        explicit Offline(std::shared_ptr<ScriptedLoader> owner) : owner(std::move(owner)) {}
        OfflineDiarization diarize(const Samples& samples) override {
            owner->called("offline", samples);
            return owner->offline(samples);
        }
        std::shared_ptr<ScriptedLoader> owner;
    };

    // Records the attempt before deciding its outcome: with "speakers" in failingLoads, loads()
    // gains "speakers" and the caller gets "cannot load speakers".
    void load(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            loads_.push_back(name);
        }
        for (const auto& failing : failingLoads) {
            if (failing == name) throw ScriptedFailure("cannot load " + name);
        }
    }
    // Keeps only the sample count: 32000 samples given to the words engine become "words:32000".
    void called(const std::string& name, const Samples& samples) {
        std::lock_guard lock(mutex_);
        calls_.push_back(name + ":" + std::to_string(samples.size()));
    }

    // Guards the three fields below; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> loads_;
    std::vector<std::string> calls_;
    std::filesystem::path asrDirectory_;
};

}  // namespace tamo::testing
