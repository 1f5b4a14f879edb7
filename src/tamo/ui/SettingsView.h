// The settings window's content: one grouped form, scrolling inside a fixed
// frame, with the header, the missing permissions, how calls are taken, the
// notes model and the dictionary words, the known voices, the application's
// switches with the diagnostic report, and how it all works. Controls write
// the state (or call its callbacks); a change of a stored setting is saved at
// once, whoever made it, but never merely because the view was shown.
//
//   auto* settings = new tamo::ui::SettingsView(state, 640);
#pragma once

#include "tamo/core/People.h"
#include "tamo/core/TamoState.h"

#include <QScrollArea>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tamo::ui {

class CandyBar;
class Explained;
class Tags;

class SettingsView : public QScrollArea {
public:
    // Below this much memory the fast model's line warns that the precise
    // one needs more.
    static constexpr std::uint64_t preciseMemory = 38654705664ull;  // 36 GiB

    // `memoryBytes`: the machine's physical memory.
    SettingsView(TamoState& state, int height, std::uint64_t memoryBytes = hostMemory(), QWidget* parent = nullptr);
    ~SettingsView() override;

    // MemTotal of /proc/meminfo.
    static std::uint64_t hostMemory();
    // The line under the notes model picker.
    static std::string notesDetail(const TamoState& state, std::uint64_t memoryBytes);
    // What "Add" does with the typed text: the word to add, or none when it
    // is blank (spaces and tabs) or already among `words` exactly.
    static std::optional<std::string> wordToAdd(const std::string& typed, const std::vector<std::string>& words);

    // Reads the state again now (and saves what changed); also done after
    // each change the state announces.
    void refresh();
    // What "Add" and Return in the word field do.
    void add();

    QWidget* permissions() const { return permissions_; }
    QWidget* microphoneRow() const { return microphoneRow_; }
    QPushButton* microphoneButton() const { return microphoneButton_; }
    QWidget* soundRow() const { return soundRow_; }
    QPushButton* soundButton() const { return soundButton_; }
    QComboBox* startPicker() const { return startPicker_; }
    QWidget* calendarRow() const { return calendarRow_; }
    QPushButton* calendarButton() const { return calendarButton_; }
    QCheckBox* keepAudio() const { return keepAudio_; }
    QComboBox* notesPicker() const { return notesPicker_; }
    QLabel* notesDetailLabel() const;
    CandyBar* notesBar() const { return notesBar_; }
    Tags* tags() const { return tags_; }
    QLineEdit* wordField() const { return wordField_; }
    QPushButton* addButton() const { return addButton_; }
    QLabel* voicesHint() const { return voicesHint_; }
    // One per known person, in stored order.
    std::vector<QWidget*> personRows() const { return personRows_; }
    QCheckBox* sound() const { return sound_; }
    QCheckBox* login() const { return login_; }
    QCheckBox* updates() const { return updates_; }
    QPushButton* reportButton() const { return report_; }

private:
    struct Saved {
        TamoState::Start start;
        bool keepAudio;
        bool muted;
        bool updates;
        std::vector<std::string> words;
        std::string notesModel;
        bool operator==(const Saved&) const = default;
    };
    static Saved savedOf(const TamoState& state);

    void buildHeader(QVBoxLayout* form);
    void buildPermissions(QVBoxLayout* form);
    void buildTakingNotes(QVBoxLayout* form);
    void buildNotes(QVBoxLayout* form);
    void buildVoices(QVBoxLayout* form);
    void buildTamo(QVBoxLayout* form);
    void buildHowItWorks(QVBoxLayout* form);
    void showPeople();
    void saveChanges();

    TamoState& state_;
    std::uint64_t memoryBytes_;
    Saved saved_;
    QWidget* permissions_ = nullptr;
    QWidget* microphoneRow_ = nullptr;
    QPushButton* microphoneButton_ = nullptr;
    QWidget* soundRow_ = nullptr;
    QPushButton* soundButton_ = nullptr;
    QComboBox* startPicker_ = nullptr;
    QWidget* calendarRow_ = nullptr;
    QPushButton* calendarButton_ = nullptr;
    QCheckBox* keepAudio_ = nullptr;
    QComboBox* notesPicker_ = nullptr;
    Explained* notesLabel_ = nullptr;
    CandyBar* notesBar_ = nullptr;
    Tags* tags_ = nullptr;
    QLineEdit* wordField_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QLabel* voicesHint_ = nullptr;
    QVBoxLayout* voices_ = nullptr;
    std::vector<QWidget*> personRows_;
    std::vector<QLabel*> personAgo_;
    std::vector<Person> shownPeople_;
    QCheckBox* sound_ = nullptr;
    QCheckBox* login_ = nullptr;
    QCheckBox* updates_ = nullptr;
    QPushButton* report_ = nullptr;
};

}  // namespace tamo::ui
