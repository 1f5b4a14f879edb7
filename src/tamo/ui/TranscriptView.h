// A meeting's transcript: a heading that folds it, and one block per turn
// with a speaker line (name and start time) only where the speaker changes.
// Folded while the meeting has notes and the user has not opened it.
//
// Rows are built in batches as they come near the visible area
// (buildMore), so opening a long call's meeting builds only its first rows.
#pragma once

#include "tamo/core/Meeting.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tamo::ui {

class SymbolView;

class TranscriptView : public QWidget {
public:
    static constexpr int batch = 40;

    explicit TranscriptView(const Meeting& meeting, QWidget* parent = nullptr);

    // Keeps `open`; rebuilds the rows only when what they show changed.
    void setMeeting(const Meeting& meeting);

    bool isOpen() const { return open_; }
    // The heading's action: flips `open`.
    void toggle();
    // The turns are on screen: opened, or the meeting has no notes.
    bool turnsShown() const;

    QAbstractButton* heading() const { return heading_; }
    SymbolView* chevron() const { return chevron_; }

    int turnCount() const { return static_cast<int>(turns_.size()); }
    int builtRows() const { return built_; }
    bool hasMore() const { return turnsShown() && built_ < turnCount(); }
    // Builds the next batch of rows when the turns are shown.
    void buildMore();
    // Row i, or none while it is not built yet.
    QWidget* row(int index) const;

private:
    QWidget* makeRow(int index);
    void clearRows();
    void updateShown();

    std::vector<Meeting::Turn> turns_;
    std::optional<std::vector<Meeting::Voice>> voices_;
    Meeting names_;
    bool hasNotes_ = false;
    bool open_ = false;
    int built_ = 0;
    QAbstractButton* heading_;
    SymbolView* chevron_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
};

}  // namespace tamo::ui
