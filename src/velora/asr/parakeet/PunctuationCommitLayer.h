// Splits a streaming recogniser's running text into committed text, which
// never changes again, and ghost text, the still-tentative tail, so a display
// does not flicker. Text is committed up to the last punctuation mark of each
// partial text, at the end of an utterance, on request, and optionally when the
// partial text stays unchanged for a debounce interval.
//
//   velora::PunctuationCommitLayer layer(1.5, {".", "?", "!"}, true);
//   layer.setUpdateCallback([](const velora::CommitLayerUpdate& update) { show(update.totalText); });
//   layer.processPartialText("Hello world. How are");   // commits "Hello world. "
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/SerialQueue.h"

namespace velora {

// Why text was committed.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };

    Kind kind = Kind::manualCommit;
    // The mark (one user-perceived character, UTF-8) for `punctuation`; empty otherwise.
    std::string mark;

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

    bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
    std::string committedText;  // everything committed so far
    std::string ghostText;      // the tentative text after it
    std::string totalText;      // what to display
    // The reason of the commit this update reports; none when nothing was committed.
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // One pending debounce: `fire` runs once on the layer's queue after the
    // delay unless cancel() comes first. Destroying it cancels it.
    class DebounceTimer {
    public:
        virtual ~DebounceTimer() = default;
        // Safe from the queue, also from inside `fire`.
        virtual void cancel() = 0;
    };
    // Starts a debounce timer. The default runs on the real clock; tests pass
    // their own to fire timers when they choose instead of waiting.
    using DebounceTimerFactory = std::function<std::unique_ptr<DebounceTimer>(
        platform::dispatch::SerialQueue& queue, std::chrono::nanoseconds delay, std::function<void()> fire)>;

    // `debounceTimeout` in seconds must be finite and not negative, else
    // std::invalid_argument. `punctuationMarks` are single characters (UTF-8).
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                           DebounceTimerFactory timerFactory = nullptr);
    // A pending debounce timer ends without effect.
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    // The recogniser's current tentative text (what follows the committed text).
    CommitLayerUpdate processPartialText(const std::string& text);
    // The recogniser reported the end of an utterance.
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    // Clears both texts; reports three empty texts.
    void reset();
    // Receives every update, including commits by timeout; it runs on the
    // layer's own thread and may call the layer again. Null switches it off.
    void setUpdateCallback(UpdateCallback callback);

    double debounceTimeout() const { return debounceTimeout_; }
    const std::set<std::string>& punctuationMarks() const { return punctuationMarks_; }
    bool commitOnTimeout() const { return commitOnTimeout_; }
    std::string committedText() const;
    std::string ghostText() const;
    std::chrono::system_clock::time_point lastUpdateTime() const;

private:
    void invalidateDebounce();
    void startDebounceTimer();
    void onDebounceTimeout(uint64_t generation);
    // Appends the ghost text to the committed text; false when there was none.
    bool commitGhost();
    CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const;
    CommitLayerUpdate report(std::optional<CommitReason> reason);
    CommitLayerUpdate commitOnRequest(CommitReason reason);

    const double debounceTimeout_;
    const std::set<std::string> punctuationMarks_;
    const bool commitOnTimeout_;
    const DebounceTimerFactory timerFactory_;

    // Everything below lives on the queue, which serialises the layer's
    // operations with the timer's commits.
    std::string committedText_;
    std::string ghostText_;
    std::chrono::system_clock::time_point lastUpdateTime_;
    uint64_t debounceGeneration_ = 0;
    UpdateCallback updateCallback_;
    mutable platform::dispatch::SerialQueue queue_;
    // Declared after the queue: the timer must go first.
    std::unique_ptr<DebounceTimer> debounceTask_;
};

}  // namespace velora
