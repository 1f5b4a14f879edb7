/*
 * Shows the first-run page and keeps it in step with a shared TamoState. The constructor makes the
 * fixed parts, then a StateWatch calls refresh, which rewrites the texts and bars and has
 * buildSteps replace the permission rows when an answer differs. The static functions turn a state
 * into a line of text or a yes or no without touching a widget. Clicks go the other way: a row's
 * button calls one of the state's callbacks, and the outcome comes back through the state. The
 * state is held by reference, so it must outlive this widget.
 */
#include "tamo/ui/Say.h"
#include "tamo/ui/Welcome.h"

#include "tamo/core/Words.h"
#include "tamo/models/NotesModel.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/CandyBar.h"
#include "tamo/ui/PillButton.h"
#include "tamo/ui/StateWatch.h"
#include "tamo/ui/StepRow.h"
#include "tamo/ui/TamoIcon.h"

#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace tamo::ui {

namespace {

// A download fraction as a whole percentage, cut towards zero.
std::string percentOf(double share) { return Words::percentOf(share); }

QLabel* smallLine(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(Brand::font(12));
    label->setWordWrap(true);
    setTextColor(label, Appearance::current().secondary);
    return label;
}

}  // namespace

Welcome::Welcome(TamoState& state, std::function<void()> close, QWidget* parent)
    : QWidget(parent), state_(state), close_(std::move(close)) {
    setObjectName("welcome");
    // The same size that Windows::showWelcome passes for the window around it, so change the two
    // together.
    setFixedSize(460, 600);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 34, 0, 28);
    column->setSpacing(18);
    column->addWidget(new TamoIcon(84, this), 0, Qt::AlignHCenter);

    auto* greeting = new QVBoxLayout;
    greeting->setSpacing(6);
    greeting->setContentsMargins(0, 0, 0, 6);
    QLabel* hello = Brand::title(say("HI, I'M TAMO").toUpper(), 24, this);
    hello->setObjectName("hello");
    greeting->addWidget(hello, 0, Qt::AlignHCenter);
    auto* promise = new QLabel(say("I take notes of your calls, on this computer. Nothing leaves it."), this);
    promise->setObjectName("promise");
    promise->setFont(Brand::font(13));
    promise->setWordWrap(true);
    promise->setAlignment(Qt::AlignHCenter);
    setTextColor(promise, Appearance::current().secondary);
    greeting->addWidget(promise);
    column->addLayout(greeting);

    auto* list = new QVBoxLayout;
    list->setContentsMargins(32, 0, 32, 0);
    list->setSpacing(16);
    // The steps get a layout of their own, so that buildSteps can take rows out and add new ones
    // at the end without disturbing the model lines below.
    checklist_ = new QVBoxLayout;
    checklist_->setSpacing(16);
    list->addLayout(checklist_);
    auto* models = new QVBoxLayout;
    models->setSpacing(6);
    modelText_ = smallLine(this, "modelLine");
    modelBar_ = new CandyBar(std::nullopt, this);
    notesText_ = smallLine(this, "notesLine");
    notesBar_ = new CandyBar(std::nullopt, this);
    for (QWidget* part : std::initializer_list<QWidget*>{modelText_, modelBar_, notesText_, notesBar_}) {
        models->addWidget(part);
    }
    list->addLayout(models);
    column->addLayout(list);
    column->addStretch(1);

    done_ = new PillButton(say("Done"), false, [this] { finish(); }, this);
    done_->setObjectName("done");
    column->addWidget(done_, 0, Qt::AlignHCenter);

    // Both lines must stay below the creation of the widgets, since refresh uses the labels, the
    // bars, done_ and checklist_ without checking them for null. The direct call fills the page
    // before any change is announced.
    new StateWatch(state_, [this] { refresh(); }, this);
    refresh();
}

// Each permission is an optional bool, and comparing with true makes an unanswered one count like
// a refused one. The calendar plays no part.
bool Welcome::ready(const TamoState& state) {
    return state.microphone.get() == true && state.systemAudio.get() == true;
}

// The first case that holds wins, so failure comes before progress. With modelFailed set, a
// storage problem present and a share of 0.5, the line is the storage problem's text and no
// percentage. A problem text without modelFailed is passed over, and the last line is for a state
// where nothing has been reported yet.
std::string Welcome::modelLine(const TamoState& state) {
    if (const auto& problem = state.storageProblem.get(); problem && state.modelFailed) return *problem;
    if (const auto& problem = state.modelProblem.get(); problem && state.modelFailed) return *problem;
    if (state.modelFailed) return Words::say("The voice models didn't download. Check your connection.");
    if (state.modelShare.get()) {
        return Words::say("Getting the voice models (about 630 MB): %@", {percentOf(*state.modelShare.get())});
    }
    if (state.modelReady) return Words::say("The voice models are ready.");
    return Words::say("Waking the voice models…");
}

// Also ordered, with problems first. A share that is present hides "ready", so a download in
// progress shows its percentage even when notesReady is set.
std::string Welcome::notesLine(const TamoState& state) {
    if (state.notesProblemBrief.get()) return Words::say("can't be used");
    if (state.notesFailed) return Words::say("didn't download");
    if (state.notesShare.get()) return percentOf(*state.notesShare.get());
    if (state.notesReady) return Words::say("ready");
    return Words::say("waiting");
}

// A stored model name that fromRawValue does not know is treated as the fast model. An installed
// model still gets its line while a share is present.
bool Welcome::showsNotesLine(const TamoState& state) {
    NotesModel model = NotesModel::fromRawValue(state.notesModel.get()).value_or(NotesModel::fast);
    return !(model.installed() && !state.notesShare.get());
}

void Welcome::buildSteps() {
    for (StepRow* step : steps_) {
        // The old row remains a child of this widget until the event loop deletes it, so it has to
        // leave the layout and be hidden now or it would show along with its replacement.
        checklist_->removeWidget(step);
        // A step's own button may be what led here: let its click finish.
        step->hide();
        step->deleteLater();
    }
    steps_.clear();
    const std::optional<bool>& microphone = state_.microphone.get();
    const std::optional<bool>& systemAudio = state_.systemAudio.get();
    // Tests whether there is an answer, not what it is: nullopt gives "Allow", while both true and
    // false give "Open Settings".
    auto button = [](const std::optional<bool>& answer) { return say(answer ? "Open Settings" : "Allow"); };
    // Calls the state's callback when clicked, as the application has set it by then.
    auto action = [](const std::optional<bool>& answer, const std::function<void()>& ask,
                     const std::function<void()>& open) -> std::function<void()> {
        // The lambdas keep references to the state's own std::function members, which is how a
        // callback set later is still found. Passing a temporary to action would leave a dangling
        // reference.
        if (answer) return [&open] { open(); };
        return [&ask] { ask(); };
    };
    // The second argument carries the order of the steps: true here, the microphone's grant for
    // the sound, and both grants for the calendar.
    steps_.push_back(new StepRow(microphone == true, true, say("Your microphone"),
                                 say("To hear you in calls. Only while Tamo takes notes."), button(microphone),
                                 action(microphone, state_.askMicrophone, state_.openMicrophoneSettings), this));
    steps_.push_back(new StepRow(systemAudio == true, microphone == true, say("The computer's sound"),
                                 say("To hear the others: what each other app plays. Tamo's own sounds are left out."),
                                 button(systemAudio),
                                 action(systemAudio, state_.askSystemAudio, state_.openSystemAudioSettings), this));
    steps_.push_back(new StepRow(state_.calendar, ready(state_), say("Your calendar (if you like)"),
                                 say("A meeting's title and who was invited, to name the voices."), say("Allow"),
                                 [this] { state_.askCalendar(); }, this));
    // One name for each step pushed above, in the same order. The loop below indexes this array by
    // the size of steps_, so a new step needs a new name here.
    const char* names[] = {"microphone", "systemAudio", "calendar"};
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        steps_[i]->setObjectName(names[i]);
        checklist_->addWidget(steps_[i]);
    }
}

void Welcome::refresh() {
    // Rebuilt only when a step changes: progress comes many times a second.
    std::array<int, 3> answers{state_.microphone.get() ? int(*state_.microphone.get()) : -1,
                               state_.systemAudio.get() ? int(*state_.systemAudio.get()) : -1, int(state_.calendar)};
    // Answers are coded -1 for none, 0 for no and 1 for yes. answers_ starts as 0, 0, 0, which is
    // also what two refusals and no calendar give, so the check for empty steps_ is what
    // guarantees the first build.
    if (steps_.empty() || answers != answers_) buildSteps();
    answers_ = answers;
    modelText_->setText(QString::fromStdString(modelLine(state_)));
    modelBar_->setShare(state_.modelShare.get());
    modelBar_->setVisible(!state_.modelReady && !state_.modelFailed);
    bool notes = showsNotesLine(state_);
    notesText_->setText(say("The notes model: %@", {notesLine(state_)}));
    notesText_->setVisible(notes);
    notesBar_->setShare(state_.notesShare.get());
    // Needs a share as well as the line, so a model that is waiting or has failed shows its text
    // without a bar.
    notesBar_->setVisible(notes && state_.notesShare.get());
    done_->setEnabled(ready(state_));
    done_->setProminent(ready(state_));
}

// Can be called directly, not just by the button, so it checks the permissions itself. close_
// comes last because it may schedule this widget's deletion, as Windows::closeWelcome does.
void Welcome::finish() {
    if (!ready(state_)) return;
    state_.finishWelcome();
    state_.celebrate();
    if (close_) close_();
}

}  // namespace tamo::ui
