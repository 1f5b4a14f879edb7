/*
 * Splits streamed text into a committed part that only grows until a reset and a ghost part that
 * each new partial replaces. Text is committed through its last punctuation mark, on request, or,
 * if enabled, when the debounce timer runs out after a partial without a mark. The public methods
 * do their work inside `queue_.sync`, which guards the shared texts, timer and callback; the
 * private helpers do not enter the queue themselves and must be called from it. Changes leave
 * through `report`, which builds one update for both the callback and the caller.
 */
#include "velora/asr/parakeet/PunctuationCommitLayer.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/dispatch/RepeatingTimer.h"
#include "platform/text/Unicode.h"

namespace velora {

namespace {

// Unicode White_Space, line breaks included.
bool isWhiteSpaceScalar(char32_t scalar) {
    return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x20 || scalar == 0x85 || scalar == 0xA0 ||
           scalar == 0x1680 || (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x2028 || scalar == 0x2029 ||
           scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

// A character counts as white space when its first scalar is.
bool isWhiteSpaceCharacter(const std::string& character) {
    std::u32string scalars = platform::text::unicodeScalars(character);
    return !scalars.empty() && isWhiteSpaceScalar(scalars.front());
}

bool endsInWhiteSpace(const std::string& text) {
    if (text.empty()) return false;
    std::vector<std::string> characters = platform::text::graphemeClusters(text);
    return !characters.empty() && isWhiteSpaceCharacter(characters.back());
}

// Joins two texts, adding one space where the first ends in a visible
// character, so a commit never glues two words together.
std::string spaced(const std::string& committed, const std::string& addition) {
    if (committed.empty() || addition.empty() || endsInWhiteSpace(committed)) return committed + addition;
    return committed + " " + addition;
}

std::chrono::nanoseconds timeoutDuration(double seconds) {
    // Beyond about 292 years a nanosecond count no longer fits; such a timer never fires anyway.
    constexpr double longest = 9.0e18;
    // 0.5 s becomes 500,000,000 ns; 1e10 s would be 1e19 ns and is cut to `longest`, which lies
    // below the int64_t maximum of about 9.22e18.
    double nanoseconds = seconds * 1e9;
    return std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds < longest ? nanoseconds : longest));
}

double checkedTimeout(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        throw std::invalid_argument("debounceTimeout must be a finite number of seconds, zero or more");
    }
    return seconds;
}

// The real-clock debounce: a repeating timer the layer stops after its first tick.
class ClockDebounceTimer final : public PunctuationCommitLayer::DebounceTimer {
public:
    ClockDebounceTimer(platform::dispatch::SerialQueue& queue, std::chrono::nanoseconds delay,
                       std::function<void()> fire)
        : timer_(queue, delay, std::move(fire)) {
        timer_.start();
    }
    void cancel() override { timer_.cancel(); }

private:
    platform::dispatch::RepeatingTimer timer_;
};

// Used when the constructor gets no factory. A replacement must run `fire` on the queue it is
// handed, because `onDebounceTimeout` touches the shared state without entering the queue itself.
PunctuationCommitLayer::DebounceTimerFactory clockDebounceTimers() {
    return [](platform::dispatch::SerialQueue& queue, std::chrono::nanoseconds delay, std::function<void()> fire) {
        return std::make_unique<ClockDebounceTimer>(queue, delay, std::move(fire));
    };
}

std::string joined(const std::vector<std::string>& characters, size_t begin, size_t end) {
    std::string text;
    for (size_t i = begin; i < end; ++i) text += characters[i];
    return text;
}

}  // namespace

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, DebounceTimerFactory timerFactory)
    : debounceTimeout_(checkedTimeout(debounceTimeout)),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      timerFactory_(timerFactory ? std::move(timerFactory) : clockDebounceTimers()),
      lastUpdateTime_(std::chrono::system_clock::now()),
      queue_("PunctuationCommitLayer") {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    // The timer's handler captures `this`, so the timer is released on the queue, in turn with
    // other queued work, while the members still exist.
    queue_.sync([this] { debounceTask_.reset(); });
}

// With "." as a mark and nothing committed, "Hi. How are" has its mark at 2 and its ghost start at
// 4, which commits "Hi. " and leaves "How are" as ghost. Text through the mark is appended to the
// committed text, so a caller passes only what has not been committed yet.
CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    return queue_.sync([&] {
        invalidateDebounce();
        lastUpdateTime_ = std::chrono::system_clock::now();

        std::vector<std::string> characters = platform::text::graphemeClusters(text);
        size_t markIndex = characters.size();
        // Searches from the end, so with both "." and "?" as marks "A. B? C" commits through the
        // question mark. Decrementing inside the test keeps the unsigned index in range and lets
        // empty text skip the loop.
        for (size_t i = characters.size(); i-- > 0;) {
            if (punctuationMarks_.contains(characters[i])) {
                markIndex = i;
                break;
            }
        }
        if (markIndex == characters.size()) {
            ghostText_ = text;
            startDebounceTimer();
            return report(std::nullopt);
        }

        size_t ghostStart = markIndex + 1;
        while (ghostStart < characters.size() && isWhiteSpaceCharacter(characters[ghostStart])) ++ghostStart;
        std::string separator = joined(characters, markIndex + 1, ghostStart);
        committedText_ = spaced(committedText_, joined(characters, 0, markIndex + 1));
        // A final mark gets a space after it, so the next partial is not glued on; `spaced` sees
        // that space and adds no second.
        committedText_ += separator.empty() ? " " : separator;
        ghostText_ = joined(characters, ghostStart, characters.size());
        return report(CommitReason::punctuation(characters[markIndex]));
    });
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    return queue_.sync([&] { return commitOnRequest(CommitReason::endOfUtterance()); });
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    return queue_.sync([&] { return commitOnRequest(CommitReason::manualCommit()); });
}

void PunctuationCommitLayer::reset() {
    queue_.sync([&] {
        invalidateDebounce();
        committedText_.clear();
        ghostText_.clear();
        lastUpdateTime_ = std::chrono::system_clock::now();
        report(std::nullopt);
    });
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    queue_.sync([&] { updateCallback_ = std::move(callback); });
}

std::string PunctuationCommitLayer::committedText() const {
    return queue_.sync([&] { return committedText_; });
}

std::string PunctuationCommitLayer::ghostText() const {
    return queue_.sync([&] { return ghostText_; });
}

std::chrono::system_clock::time_point PunctuationCommitLayer::lastUpdateTime() const {
    return queue_.sync([&] { return lastUpdateTime_; });
}

// Reports even when the ghost is empty, so each request yields an update carrying its reason; a
// debounce timeout stays silent in that case.
CommitLayerUpdate PunctuationCommitLayer::commitOnRequest(CommitReason reason) {
    invalidateDebounce();
    lastUpdateTime_ = std::chrono::system_clock::now();
    commitGhost();
    return report(std::move(reason));
}

void PunctuationCommitLayer::invalidateDebounce() {
    // Runs on the queue, so cancelling never waits for a running timer handler.
    debounceTask_.reset();
    // A tick already on its way still carries the old number, and `onDebounceTimeout` drops it.
    ++debounceGeneration_;
}

void PunctuationCommitLayer::startDebounceTimer() {
    invalidateDebounce();
    // Read after invalidating, since that call changes the number; a copy taken earlier would make
    // the new timer's own tick look stale.
    const uint64_t generation = debounceGeneration_;
    debounceTask_ = timerFactory_(queue_, timeoutDuration(debounceTimeout_),
                                  [this, generation] { onDebounceTimeout(generation); });
}

void PunctuationCommitLayer::onDebounceTimeout(uint64_t generation) {
    // A tick of a replaced timer must not touch the current one.
    if (generation != debounceGeneration_) return;
    // One shot: a clock timer would tick again.
    if (debounceTask_) debounceTask_->cancel();
    if (!commitOnTimeout_) return;
    if (commitGhost()) report(CommitReason::debounceTimeout());
}

// Moves the ghost to the end of the committed text and tells whether there was one. "Hi." and
// "there" become "Hi. there", with no space added at the end.
bool PunctuationCommitLayer::commitGhost() {
    if (ghostText_.empty()) return false;
    if (!committedText_.empty() && !endsInWhiteSpace(committedText_)) committedText_ += " ";
    committedText_ += ghostText_;
    ghostText_.clear();
    return true;
}

CommitLayerUpdate PunctuationCommitLayer::makeUpdate(std::optional<CommitReason> reason) const {
    return CommitLayerUpdate{committedText_, ghostText_, spaced(committedText_, ghostText_), std::move(reason),
                             std::chrono::system_clock::now()};
}

CommitLayerUpdate PunctuationCommitLayer::report(std::optional<CommitReason> reason) {
    CommitLayerUpdate update = makeUpdate(std::move(reason));
    // The callback runs before the calling method returns, with the state already changed.
    if (updateCallback_) updateCallback_(update);
    return update;
}

}  // namespace velora
