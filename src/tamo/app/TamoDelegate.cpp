/*
 * Builds the delegate with its services and holds the helpers its other parts share. Callbacks
 * capture a weak reference to one shared flag, which the destructor clears, so late timers and
 * worker results do nothing. Worker results return through the scheduler's main-thread queue and
 * check the flag there. While a recording runs, a self-renewing timer saves the stream starts and
 * picks the sprite; a generation number ends outdated timers.
 */
#include "tamo/app/TamoDelegate.h"

#include "tamo/core/Library.h"
#include "tamo/core/Log.h"
#include "tamo/core/Words.h"
#include "tamo/engines/SpeechEngines.h"
#include "tamo/shell/StatusItem.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tamo {

namespace {

// The sprite shows the listening face while either side is louder than this.
constexpr float loudEnough = 0.02f;
// In seconds, so the sprite is reconsidered nearly three times a second.
constexpr double earsInterval = 0.35;

}  // namespace

// `agenda` stays empty here, which makes the calendar look-up use the calendars configured in the
// state; `now` keeps its system clock default.
TamoDelegate::Services TamoDelegate::Services::installed(std::shared_ptr<Scheduler> scheduler,
                                                         std::shared_ptr<Surfaces> surfaces) {
    Services services;
    services.scheduler = std::move(scheduler);
    services.surfaces = std::move(surfaces);
    services.captures = std::make_shared<SoundServerCaptures>();
    services.engines = std::make_shared<SpeechEngines>();
    services.notesWriter = std::make_shared<LlamaNotesWriter>();
    services.models = std::make_shared<InstalledModelFiles>();
    services.microphone = std::make_shared<SoundServerMicrophone>();
    services.sound = std::make_shared<SoundServerOutput>();
    std::error_code error;
    // Linux links this path to the running executable. With an error code given, failure yields an
    // empty path instead of an exception.
    services.program = std::filesystem::read_symlink("/proc/self/exe", error);
    return services;
}

// The pipeline takes its engines from services_, not from the parameter, which has been moved from
// by then. This relies on services_ being declared before pipeline_.
TamoDelegate::TamoDelegate(Services services)
    : services_(std::move(services)), pipeline_(std::make_shared<Pipeline>(services_.engines)) {}

TamoDelegate::~TamoDelegate() {
    // Scheduled work still holding the delegate weakly finds it gone.
    *alive_ = false;
    alive_.reset();
    releaseRecording();
}

// The flag is checked when the action runs, not when it is wrapped, so an action may safely
// capture `this`.
std::function<void()> TamoDelegate::guarded(std::function<void()> action) {
    return [alive = std::weak_ptr<bool>(alive_), action = std::move(action)] {
        if (auto held = alive.lock(); held && *held) action();
    };
}

// Defined in a source file, so other files can use only the signatures instantiated below; a new
// one needs its own line there or it will not link.
template <class... Arguments>
std::function<void(Arguments...)> TamoDelegate::guardedWith(std::function<void(Arguments...)> action) {
    return [alive = std::weak_ptr<bool>(alive_), action = std::move(action)](Arguments... arguments) {
        if (auto held = alive.lock(); held && *held) action(arguments...);
    };
}

// The returned function carries the scheduler and the weak flag but not `this`, so a worker can
// call it at any time. The flag is tested inside the main-thread block, since a test on the worker
// could be outdated before the block runs.
std::function<void(std::function<void()>)> TamoDelegate::backToMain() {
    return [scheduler = services_.scheduler, alive = std::weak_ptr<bool>(alive_)](std::function<void()> block) {
        scheduler->onMain([alive, block = std::move(block)] {
            if (auto held = alive.lock(); held && *held) block();
        });
    };
}

// The instantiations the state's callbacks need.
template std::function<void(bool)> TamoDelegate::guardedWith(std::function<void(bool)>);
template std::function<void(const std::string&)> TamoDelegate::guardedWith(std::function<void(const std::string&)>);
template std::function<void(const std::string&, int)> TamoDelegate::guardedWith(
    std::function<void(const std::string&, int)>);
template std::function<void(const std::string&, const std::string&, const std::string&)> TamoDelegate::guardedWith(
    std::function<void(const std::string&, const std::string&, const std::string&)>);

// Captures nothing of the delegate, so a sink may outlive it.
LogSink TamoDelegate::logSink() const {
    return [](const std::string& event, const LogFields& fields) {
        Log::Fields line;
        for (const auto& [key, value] : fields) line.emplace(key, value);
        Log::note(event, line);
    };
}

// Muting is checked first, so a muted sound is not synthesised either.
void TamoDelegate::play(Chime::Sound sound) {
    if (state_.muted) return;
    auto found = sounds_.find(sound);
    if (found == sounds_.end()) found = sounds_.emplace(sound, Chime::samples(sound)).first;
    if (services_.sound) services_.sound->play(found->second, Chime::sampleRate);
}

// Only the title is translated here; callers pass the caption already translated.
void TamoDelegate::pop(std::string_view title, const std::string& caption) {
    if (!services_.surfaces || services_.surfaces->menuOpen()) return;
    services_.surfaces->toast(Words::say(title), caption);
}

void TamoDelegate::show(Sprite sprite) {
    if (services_.surfaces) services_.surfaces->show(sprite);
}

void TamoDelegate::animateEars() {
    // A new generation ends the ticks of any earlier animation.
    ++ears_;
    services_.scheduler->after(earsInterval, guarded([this, generation = ears_] { earsTick(generation); }));
}

// Stopping raises ears_, so a tick scheduled as generation 5 finds 6 and ends without renewing
// itself, even if a new recording has begun.
void TamoDelegate::earsTick(std::uint64_t generation) {
    if (generation != ears_ || state_.phase != TamoState::Phase::recording) return;
    keepStreamStarts();
    // The timer does not observe while the menu is open.
    if (!services_.surfaces || !services_.surfaces->menuOpen()) {
        const float mic = micFile_ ? micFile_->loudness() : 0;
        const float others = othersFile_ ? othersFile_->loudness() : 0;
        // One loud side is enough: 0.01 and 0.03 show listening, while exactly 0.02 still rests.
        show(std::max(mic, others) > loudEnough ? Sprite::listening : Sprite::resting);
    }
    services_.scheduler->after(earsInterval, guarded([this, generation] { earsTick(generation); }));
}

std::optional<Meeting> TamoDelegate::stored(const std::string& id) { return Library::read(id); }

bool TamoDelegate::runsFromTemporaryCopy(const std::filesystem::path& program) {
    return shell::StatusItem::runsFromTemporaryCopy(program);
}

}  // namespace tamo
