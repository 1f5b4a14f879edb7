/*
 * Shows speech turns as a foldable list of rows under a clickable heading. New data enters through
 * setMeeting, which replaces the stored turns and voices when they differ; a click enters through
 * toggle. Both end in updateShown, which sets the chevron, builds a first batch if there is none
 * and shows or hides the row container. Rows are appended strictly in turn order, so built_ is
 * both the number of rows in the layout and the index of the next turn to build.
 */
#include "tamo/ui/TranscriptView.h"

#include "tamo/core/Library.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/Speakers.h"
#include "tamo/ui/Symbols.h"
#include "tamo/ui/WrappingLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tamo::ui {

namespace {

// The heading: a plain button holding the pixel-font title and the chevron.
class Heading : public QAbstractButton {
public:
    explicit Heading(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so a body is required; the label and the
    // chevron are child widgets and paint themselves.
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

TranscriptView::TranscriptView(const Meeting& meeting, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const Appearance& look = Appearance::current();

    heading_ = new Heading(this);
    heading_->setObjectName("transcriptHeading");
    auto* headingRow = new QHBoxLayout(heading_);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(6);
    QString title = QString::fromStdString(Words::say("Transcript")).toUpper();
    QLabel* titleLabel = Brand::title(title, 13, heading_);
    titleLabel->setObjectName("title");
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColor(titleLabel, look.secondary);
    chevron_ = new SymbolView(Symbol::chevronRight, 10, look.secondary, heading_);
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    headingRow->addWidget(titleLabel, 0, Qt::AlignVCenter);
    headingRow->addWidget(chevron_, 0, Qt::AlignVCenter);
    heading_->setAccessibleName(title);
    connect(heading_, &QAbstractButton::clicked, this, [this] { toggle(); });
    column->addWidget(heading_);

    rows_ = new QWidget(this);
    rows_->setObjectName("turns");
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(12);
    column->addWidget(rows_);
    // Has to come last: it uses the chevron, the row container and its layout, which have no value
    // before this constructor sets them.
    setMeeting(meeting);
}

void TranscriptView::setMeeting(const Meeting& meeting) {
    std::vector<Meeting::Turn> turns = meeting.turns.value_or(std::vector<Meeting::Turn>{});
    // Set before any row is built, because turnsShown reads it in the loop below.
    hasNotes_ = meeting.notes.has_value();
    bool changed = turns != turns_ || meeting.voices != voices_;
    if (changed) {
        // Keep as many rows built as before, so the reader's place stays;
        // none while the turns are folded away (notes just arrived).
        int keep = built_;
        clearRows();
        turns_ = std::move(turns);
        voices_ = meeting.voices;
        // makeRow looks names up here, so the voices must be in place before the loop. The loop
        // goes in whole batches: with 50 rows built before and 90 turns now, it builds 40, then
        // 80, and stops.
        names_ = Meeting{};
        names_.voices = voices_;
        while (turnsShown() && built_ < std::min(keep, turnCount())) buildMore();
    }
    // Needed even when no turn changed, since notes that came or went can fold or unfold the list.
    updateShown();
}

// Without notes the flip shows no effect, but it is remembered and decides once notes arrive.
void TranscriptView::toggle() {
    open_ = !open_;
    updateShown();
}

bool TranscriptView::turnsShown() const { return open_ || !hasNotes_; }

void TranscriptView::updateShown() {
    bool shown = turnsShown();
    // The chevron says what the reader sees: down whenever the turns show,
    // also for a meeting without notes that the heading cannot fold.
    chevron_->setSymbol(shown ? Symbol::chevronDown : Symbol::chevronRight, Appearance::current().secondary);
    // Folding keeps the rows, so only the first opening builds here.
    if (shown && built_ == 0) buildMore();
    rows_->setVisible(shown && built_ > 0);
}

// For 90 turns successive calls reach 40, 80 and 90 rows; a further call adds none.
void TranscriptView::buildMore() {
    if (!turnsShown()) return;
    int end = std::min(turnCount(), built_ + batch);
    for (int i = built_; i < end; ++i) rowsLayout_->addWidget(makeRow(i));
    built_ = end;
    rows_->setVisible(built_ > 0);
}

QWidget* TranscriptView::row(int index) const {
    if (index < 0 || index >= built_) return nullptr;
    // Layout position equals turn index because the layout holds nothing but rows.
    return rowsLayout_->itemAt(index)->widget();
}

void TranscriptView::clearRows() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater leaves the widget alive until the event loop runs again, so it is hidden
            // at once. The layout item is separate and is deleted below.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    built_ = 0;
}

QWidget* TranscriptView::makeRow(int index) {
    const Meeting::Turn& turn = turns_[static_cast<size_t>(index)];
    auto* row = new QWidget(rows_);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Compares turns, not built rows, so a batch border never repeats a speaker. For speakers A,
    // A, B the rows 0 and 2 get a line; index 0 is tested first so that -1 is never read.
    bool newSpeaker = index == 0 || turns_[static_cast<size_t>(index - 1)].speaker != turn.speaker;
    if (newSpeaker) {
        auto* line = new QWidget(row);
        line->setObjectName("speakerLine");
        auto* lineLayout = new QHBoxLayout(line);
        // Adds to the 12 between rows: a new speaker starts 18 below the previous turn.
        lineLayout->setContentsMargins(0, index == 0 ? 0 : 6, 0, 0);
        lineLayout->setSpacing(8);
        auto* name = new WrappingLabel(QString::fromStdString(names_.name(turn.speaker)), Brand::font(12, QFont::Bold),
                                       line, false);
        name->setObjectName("speaker");
        setTextColor(name, Speakers::color(turn.speaker));
        auto* clock = new WrappingLabel(QString::fromStdString(Library::clock(turn.start)), Brand::font(11), line, false);
        clock->setObjectName("clock");
        setTextColor(clock, Appearance::current().tertiary);
        lineLayout->addWidget(name);
        lineLayout->addWidget(clock);
        lineLayout->addStretch(1);
        column->addWidget(line);
    }
    auto* text = new WrappingLabel(QString::fromStdString(turn.text), Brand::font(13), row);
    text->setObjectName("text");
    column->addWidget(text);
    return row;
}

}  // namespace tamo::ui
