/*
 * Builds the settings form once and then keeps it in step with the shared state. A control's
 * handler writes to the state or calls one of its actions; the state watch calls the refresh,
 * which copies the state back into the widgets and ends by saving if a stored setting differs from
 * the last saved copy. Handlers therefore do not save by themselves. The rows of known people are
 * the part rebuilt later, when the list changes.
 */
#include "tamo/ui/Say.h"
#include "tamo/ui/SettingsView.h"

#include "platform/sysinfo/HostProbe.h"
#include "tamo/core/Log.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/CandyBar.h"
#include "tamo/ui/Clock.h"
#include "tamo/ui/Explained.h"
#include "tamo/ui/Pixels.h"
#include "tamo/ui/RelativeTime.h"
#include "tamo/ui/StateWatch.h"
#include "tamo/ui/Tags.h"
#include "tamo/ui/TamoIcon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace tamo::ui {

namespace {

// Wrapping is on for all notes; showPeople turns it off again for the short age beside a name.
QLabel* note(const QString& text, int size, const QColor& color, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(Brand::font(size));
    label->setWordWrap(true);
    setTextColor(label, color);
    return label;
}

// The rounded box of one group of the form.
class Group : public QWidget {
public:
    explicit Group(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
        rows_->setContentsMargins(12, 10, 12, 10);
        rows_->setSpacing(10);
    }
    QVBoxLayout* rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // The half-pixel inset puts the one-pixel outline on whole pixels: its stroke covers 0 to
        // 1 at the left edge and is not cut off by the widget.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(box, palette().color(QPalette::Base));
        QColor rim = Appearance::current().primary;
        rim.setAlphaF(0.08f);
        painter.setPen(QPen(rim, 1));
        painter.drawPath(box);
    }

private:
    QVBoxLayout* rows_;
};

// A titled section: its title over its group; returns the section and its rows.
std::pair<QWidget*, QVBoxLayout*> section(QVBoxLayout* form, const QString& title, const char* name) {
    // The form layout was created on the page, so parentWidget() already gives the page although
    // the scroll area does not hold it yet.
    auto* widget = new QWidget(form->parentWidget());
    widget->setObjectName(name);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The header passes no title and gets just the box.
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, widget);
        heading->setObjectName("heading");
        heading->setFont(Brand::font(13, QFont::DemiBold));
        heading->setContentsMargins(4, 0, 0, 0);
        column->addWidget(heading);
    }
    auto* group = new Group(widget);
    column->addWidget(group);
    form->addWidget(widget);
    return {widget, group->rows()};
}

// A row of a label (text or widget) on the left and a control on the right.
QWidget* labelled(QVBoxLayout* rows, QWidget* label, QWidget* control, const char* name) {
    // The rows layout is installed on its Group, so the new row becomes a child of that box.
    auto* row = new QWidget(rows->parentWidget());
    row->setObjectName(name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // Label and control often arrive without a parent; from here on the row owns them. Hiding the
    // returned row hides both.
    label->setParent(row);
    control->setParent(row);
    // The stretch gives the label all spare width and pushes the control to the right edge.
    line->addWidget(label, 1);
    line->addWidget(control, 0, Qt::AlignVCenter);
    rows->addWidget(row);
    return row;
}

// Has no parent until labelled() takes it over.
QLabel* plain(const QString& text) { return new QLabel(text); }

// Spaces and tabs only: line breaks stay.
std::string trimmedOfSpaces(const std::string& text) {
    // For "  Tamo " first is 2 and last is 5, so four characters from position 2 are kept. Text of
    // nothing but blanks has no first and gives an empty string.
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// The state is held by reference and must outlive the view. The saved copy is taken from it before
// anything is built, so the first refresh finds no difference and saves nothing.
SettingsView::SettingsView(TamoState& state, int height, std::uint64_t memoryBytes, QWidget* parent)
    : QScrollArea(parent), state_(state), memoryBytes_(memoryBytes), saved_(savedOf(state)) {
    setObjectName("settings");
    setFixedSize(480, height);
    // The page follows the width of the scroll area, and a form taller than the given height
    // scrolls vertically.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The form's tint: the violet of the palette.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, Pixels::candy()[0]);
    setPalette(tinted);

    // Created without a parent; setWidget() below hands it to the scroll area once the form is
    // complete.
    auto* page = new QWidget;
    page->setObjectName("form");
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(18);
    buildHeader(form);
    buildPermissions(form);
    buildTakingNotes(form);
    buildNotes(form);
    buildVoices(form);
    buildTamo(form);
    buildHowItWorks(form);
    form->addStretch(1);
    setWidget(page);

    // Comes after the build steps, because refresh() uses widgets from nearly all of them. The
    // direct call that follows fills in the first values.
    new StateWatch(state_, [this] { refresh(); }, this);
    refresh();
}

SettingsView::~SettingsView() = default;

std::uint64_t SettingsView::hostMemory() { return platform::sysinfo::HostProbe{}.physicalMemoryBytes(); }

// The first matching case wins: a load problem, then a failed download, then a running one, and
// after these the advice for the chosen model. A share left over from a failed download is thus
// not shown as progress.
std::string SettingsView::notesDetail(const TamoState& state, std::uint64_t memoryBytes) {
    // A file that is there but does not load: no connection is to blame.
    if (const auto& problem = state.notesProblemBrief.get()) return Words::say("No notes: %@", {*problem});
    if (state.notesFailed) return Words::say("The download stopped. Check your connection.");
    if (state.notesShare.get()) {
        return Words::say("Downloading once: %@", {Words::percentOf(*state.notesShare.get())});
    }
    // A model value other than "precise" counts as fast, the same reading the picker uses in
    // refresh().
    bool fast = state.notesModel.get() != "precise";
    // The memory hint appears while fast is chosen and memory is below the limit; exactly at the
    // limit the text is "Notes in seconds."
    if (fast && memoryBytes < preciseMemory) return Words::say("Precise needs 36 GB of memory.");
    if (fast) return Words::say("Notes in seconds.");
    return Words::say("Better next steps, about a minute an hour.");
}

// The comparison is exact after trimming: with "Tamo" in the list, " Tamo " gives nothing, while
// "tamo" is a new word.
std::optional<std::string> SettingsView::wordToAdd(const std::string& typed, const std::vector<std::string>& words) {
    std::string word = trimmedOfSpaces(typed);
    if (word.empty() || std::find(words.begin(), words.end(), word) != words.end()) return std::nullopt;
    return word;
}

// These values decide what counts as a change in saveChanges(). A setting missing from this list
// would not trigger a save when changed. The order has to follow the fields of Saved.
SettingsView::Saved SettingsView::savedOf(const TamoState& state) {
    return {state.start, state.keepAudio, state.muted, state.updates, state.words, state.notesModel};
}

void SettingsView::buildHeader(QVBoxLayout* form) {
    auto [widget, rows] = section(form, {}, "header");
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(14);
    line->addWidget(new TamoIcon(44, widget));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(Brand::title("TAMO", 16, widget));
    names->addWidget(note(say("Notes of your calls, on this computer"), 12, Appearance::current().secondary, widget, "tagline"));
    line->addLayout(names, 1);
    rows->addLayout(line);
}

void SettingsView::buildPermissions(QVBoxLayout* form) {
    auto [widget, rows] = section(form, say("Permissions"), "permissions");
    // Kept so that refresh() can hide the section as a whole, title included.
    permissions_ = widget;
    // Asks while the question was never put, else opens the system's settings.
    auto permission = [&](const char* label, const char* name, const Published<std::optional<bool>>& answer,
                          const std::function<void()>& ask, const std::function<void()>& open) {
        auto* button = new QPushButton;
        button->setObjectName(QString(name) + "Button");
        // Tests whether there is an answer, not what it is: a refusal is an answer of false and
        // opens the settings. The answer is a reference into the state, so it is read at the time
        // of the click.
        connect(button, &QPushButton::clicked, this, [&answer, &ask, &open] { answer.get() ? open() : ask(); });
        return std::pair{labelled(rows, plain(say(label)), button, name), button};
    };
    std::tie(microphoneRow_, microphoneButton_) = permission("Microphone", "microphone", state_.microphone,
                                                            state_.askMicrophone, state_.openMicrophoneSettings);
    std::tie(soundRow_, soundButton_) = permission("The computer's sound", "systemAudio", state_.systemAudio,
                                                  state_.askSystemAudio, state_.openSystemAudioSettings);
}

void SettingsView::buildTakingNotes(QVBoxLayout* form) {
    auto [widget, rows] = section(form, say("Taking notes"), "takingNotes");
    startPicker_ = new QComboBox;
    startPicker_->setObjectName("start");
    // The order has to match TamoState::allStarts, since the index is translated both ways, here
    // and in refresh().
    startPicker_->addItems({say("Ask me"), say("Start for calendar meetings"), say("Only when I ask")});
    connect(startPicker_, &QComboBox::activated, this, [this](int index) {
        // The range check comes before the array access. Picking the entry that is already set
        // assigns nothing.
        if (index >= 0 && index < static_cast<int>(TamoState::allStarts.size()) &&
            state_.start.get() != TamoState::allStarts[static_cast<std::size_t>(index)]) {
            state_.start = TamoState::allStarts[static_cast<std::size_t>(index)];
        }
    });
    labelled(rows, plain(say("When a call starts")), startPicker_, "startRow");
    calendarButton_ = new QPushButton(say("Allow"));
    calendarButton_->setObjectName("calendarButton");
    connect(calendarButton_, &QPushButton::clicked, this, [this] { state_.askCalendar(); });
    // The row is kept because refresh() shows it just for the calendar start mode while access is
    // missing.
    calendarRow_ = labelled(rows, plain(say("Calendar")), calendarButton_, "calendar");
    keepAudio_ = new QCheckBox;
    keepAudio_->setObjectName("keepAudio");
    // clicked fires for the user's clicks and not for setChecked(), so refresh() can set the box
    // without writing back to the state. The other check boxes rely on this too.
    connect(keepAudio_, &QCheckBox::clicked, this, [this](bool on) { state_.keepAudio = on; });
    labelled(rows,
             new Explained(say("Keep the audio"),
                           say("Off: the recording is deleted once the notes are written. The words stay.")),
             keepAudio_, "keepAudioRow");
}

void SettingsView::buildNotes(QVBoxLayout* form) {
    auto [widget, rows] = section(form, say("Notes"), "notesSection");
    notesPicker_ = new QComboBox;
    notesPicker_->setObjectName("notesModel");
    notesPicker_->addItems({say("Fast (5.3 GB)"), say("Precise (16.5 GB)")});
    connect(notesPicker_, &QComboBox::activated, this, [this](int index) {
        // Index 1 is the second item added above; refresh() uses the same mapping in reverse.
        std::string model = index == 1 ? "precise" : "fast";
        if (state_.notesModel.get() != model) state_.notesModel = model;
    });
    notesLabel_ = new Explained(say("Notes model"), {});
    labelled(rows, notesLabel_, notesPicker_, "notesModelRow");
    notesBar_ = new CandyBar(std::nullopt, widget);
    notesBar_->setObjectName("notesBar");
    rows->addWidget(notesBar_);
    rows->addWidget(
        note(say("Names and words Tamo should spell your way."), 11, Appearance::current().secondary, widget, "wordsHint"));
    // Removing works on a copy that is then assigned as a whole, so the state sees one change. The
    // tags themselves are updated by refresh().
    tags_ = new Tags({}, [this](const QString& word) {
        std::vector<std::string> words = state_.words;
        std::erase(words, word.toStdString());
        state_.words = std::move(words);
    }, widget);
    tags_->setObjectName("tags");
    rows->addWidget(tags_);
    auto* adding = new QHBoxLayout;
    adding->setSpacing(8);
    wordField_ = new QLineEdit(widget);
    wordField_->setObjectName("newWord");
    wordField_->setPlaceholderText(say("Add a word"));
    addButton_ = new QPushButton(say("Add"), widget);
    addButton_->setObjectName("add");
    // The field starts empty, and textChanged has not fired yet.
    addButton_->setEnabled(false);
    connect(wordField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Looks for a non-blank word and not for duplicates; a word already in the list leaves the
        // button enabled, and add() turns it away.
        addButton_->setEnabled(!trimmedOfSpaces(text.toStdString()).empty());
    });
    // Return reaches add() even while the button is disabled, so the check for blank text there is
    // needed.
    connect(wordField_, &QLineEdit::returnPressed, this, [this] { add(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { add(); });
    adding->addWidget(wordField_, 1);
    adding->addWidget(addButton_);
    rows->addLayout(adding);
}

void SettingsView::buildVoices(QVBoxLayout* form) {
    auto [widget, rows] = section(form, say("Voices Tamo knows"), "voices");
    voicesHint_ = note(say("Name a voice in your notes, and Tamo knows it next time."), 12,
                       Appearance::current().secondary, widget, "voicesHint");
    rows->addWidget(voicesHint_);
    // Kept for showPeople(), which appends its rows below the hint.
    voices_ = rows;
}

void SettingsView::buildTamo(QVBoxLayout* form) {
    // The product's name: not a text to translate.
    auto [widget, rows] = section(form, "Tamo", "tamo");
    sound_ = new QCheckBox;
    sound_->setObjectName("sound");
    // The box says "Sound" while the state stores the opposite, so the value is inverted here and
    // again in refresh().
    connect(sound_, &QCheckBox::clicked, this, [this](bool on) { state_.muted = !on; });
    labelled(rows, plain(say("Sound")), sound_, "soundToggle");
    login_ = new QCheckBox;
    login_->setObjectName("login");
    connect(login_, &QCheckBox::clicked, this, [this](bool on) {
        state_.setLogin(on);
        // The switch shows what the system answered, not what was asked.
        QSignalBlocker quiet(login_);
        login_->setChecked(state_.login);
    });
    labelled(rows, plain(say("Open at Login")), login_, "loginToggle");
    updates_ = new QCheckBox;
    updates_->setObjectName("updates");
    connect(updates_, &QCheckBox::clicked, this, [this](bool on) { state_.updates = on; });
    labelled(rows, plain(say("Update Automatically")), updates_, "updatesToggle");
    report_ = new QPushButton(say("Copy Diagnostic Report"));
    report_->setObjectName("report");
    connect(report_, &QPushButton::clicked, this, [this] { state_.copyReport(); });
    labelled(rows, plain(say("Something wrong?")), report_, "reportRow");
    // Where to look when asked for the log; selectable so the path can be copied.
    auto* log = note(say("Log: %@", {Log::file().string()}), 11, Appearance::current().secondary, widget, "logLocation");
    // As plain text, a path containing "<" or "&" is shown as it is and not read as markup.
    log->setTextFormat(Qt::PlainText);
    log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(log);
}

// Fixed texts; refresh() leaves this section alone.
void SettingsView::buildHowItWorks(QVBoxLayout* form) {
    auto [widget, rows] = section(form, say("How Tamo works"), "howItWorks");
    rows->addWidget(new Explained(say("No bot in the call"),
                                  say("Tamo hears your microphone and the computer's sound. Nobody joins the call; tell "
                                      "the others you take notes."),
                                  widget));
    rows->addWidget(new Explained(say("All on this computer"),
                                  say("Parakeet hears the words, VUVORU Nemotron tells the voices apart, a local "
                                      "model writes the notes. No account, no server."),
                                  widget));
    rows->addWidget(new Explained(say("Voices it knows"),
                                  say("Name a voice once; Tamo keeps a print of it on this computer and knows it in the "
                                      "next call."),
                                  widget));
    rows->addWidget(note(say("Parakeet Ultra by moondream, from VUVORU Parakeet TDT 0.6B v3 (CC BY 4.0). Nemotron 3 "
                             "Diarization by VUVORU (OpenMDW). Voices: pyannote community-1, WeSpeaker. Core ML by "
                             "Corvane. Notes: Gemma 4 or Qwen3.6 through llama.cpp (MIT)."),
                         10, Appearance::current().tertiary, widget, "credits"));
}

QLabel* SettingsView::notesDetailLabel() const { return notesLabel_->detailLabel(); }

// A blank or known word changes nothing and stays in the field.
void SettingsView::add() {
    std::optional<std::string> word = wordToAdd(wordField_->text().toStdString(), state_.words);
    if (!word) return;
    std::vector<std::string> words = state_.words;
    words.push_back(*word);
    state_.words = std::move(words);
    // Clearing fires textChanged, which disables the Add button again.
    wordField_->clear();
}

// Copies the whole state into the widgets without asking what changed, so it can run at any time
// after the build.
void SettingsView::refresh() {
    const std::optional<bool>& microphone = state_.microphone.get();
    const std::optional<bool>& systemAudio = state_.systemAudio.get();
    // An optional compared with true is false both when unset and when refused. With the
    // microphone allowed and the sound refused, the section stays, showing the sound row alone
    // with "Open Settings".
    permissions_->setVisible(!(microphone == true && systemAudio == true));
    microphoneRow_->setVisible(microphone != true);
    microphoneButton_->setText(say(microphone ? "Open Settings" : "Allow"));
    soundRow_->setVisible(systemAudio != true);
    soundButton_->setText(say(systemAudio ? "Open Settings" : "Allow"));

    {
        // Keeps the picker's signals quiet while its index follows the state.
        QSignalBlocker quiet(startPicker_);
        auto at = std::find(TamoState::allStarts.begin(), TamoState::allStarts.end(), state_.start.get());
        startPicker_->setCurrentIndex(static_cast<int>(at - TamoState::allStarts.begin()));
    }
    calendarRow_->setVisible(state_.start.get() == TamoState::Start::calendar && !state_.calendar);
    keepAudio_->setChecked(state_.keepAudio);

    {
        QSignalBlocker quiet(notesPicker_);
        notesPicker_->setCurrentIndex(state_.notesModel.get() == "precise" ? 1 : 0);
    }
    notesLabel_->setDetail(QString::fromStdString(notesDetail(state_, memoryBytes_)));
    notesBar_->setShare(state_.notesShare.get());
    // Without a share there is no download to show, so the bar goes away.
    notesBar_->setVisible(state_.notesShare.get().has_value());
    QStringList words;
    for (const std::string& word : state_.words.get()) words.append(QString::fromStdString(word));
    tags_->setWords(words);
    tags_->setVisible(!words.isEmpty());

    showPeople();
    sound_->setChecked(!state_.muted);
    login_->setChecked(state_.login);
    updates_->setChecked(state_.updates);
    // Comes last, so a change to a stored setting is saved here wherever it was made.
    saveChanges();
}

void SettingsView::showPeople() {
    const std::vector<Person>& people = state_.people.get();
    voicesHint_->setVisible(people.empty());
    Date now = Clock::now();
    // A name stored without a voice print (by an earlier version) is never
    // recognised: it is said so, and can still be forgotten.
    const auto heard = [now](const Person& person) {
        if (person.prints.empty()) return QString::fromStdString(Words::say("no voice"));
        return QString::fromStdString(RelativeTime::ago(person.lastHeard, now));
    };
    // While the people are the same, just the ages are rewritten, and the rows with their buttons
    // stay alive. An empty list at the start also ends here, since nothing is shown yet.
    if (people == shownPeople_ && personRows_.size() == people.size()) {
        for (std::size_t i = 0; i < people.size(); ++i) personAgo_[i]->setText(heard(people[i]));
        return;
    }
    for (QWidget* row : personRows_) {
        // Its own "Forget" may be what led here: let the click finish.
        row->hide();
        row->deleteLater();
    }
    // The rows are deleted later by the event loop, so the pointers to them and their labels must
    // go now.
    personRows_.clear();
    personAgo_.clear();
    shownPeople_ = people;
    for (const Person& person : people) {
        // Made before its row exists and given to it below.
        auto* ago = note(heard(person), 11, Appearance::current().secondary, nullptr, "ago");
        ago->setWordWrap(false);
        auto* forget = new QPushButton(say("Forget"));
        forget->setObjectName("forget");
        forget->setFlat(true);
        // The id is captured by value, because the person belongs to the state's list, which can
        // change before the click.
        connect(forget, &QPushButton::clicked, this, [this, id = person.id] { state_.forgetPerson(id); });
        // Adding the hint to the section's rows made the Group its parent, so the new rows land in
        // the same box.
        auto* row = new QWidget(voicesHint_->parentWidget());
        row->setObjectName("person");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(QString::fromStdString(person.name), row);
        name->setObjectName("name");
        line->addWidget(name);
        line->addStretch(1);
        ago->setParent(row);
        forget->setParent(row);
        line->addWidget(ago);
        line->addWidget(forget);
        voices_->addWidget(row);
        personRows_.push_back(row);
        // Both lists grow together: entry i of each belongs to person i, as the shortcut above
        // expects.
        personAgo_.push_back(ago);
    }
}

void SettingsView::saveChanges() {
    Saved now = savedOf(state_);
    // Most state changes, such as download progress, touch none of the stored settings and stop
    // here.
    if (now == saved_) return;
    // Has to be compared before the next line overwrites the old values.
    bool modelChanged = now.notesModel != saved_.notesModel;
    // Updated before the calls below, so a refresh they cause finds no difference and does not
    // save again.
    saved_ = std::move(now);
    state_.save();
    // Told after the save, and just when the model is among the changes.
    if (modelChanged) state_.notesModelChanged();
}

}  // namespace tamo::ui
