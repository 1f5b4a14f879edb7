/*
 * Keeps a list of the state's meetings and a detail pane in step through the shared
 * NotesSelection. A pick in the list goes through rememberPick to setId, whose idChanged leads
 * back to showSelection and showDetail. A change of the state arrives through StateWatch at
 * refresh, which resets the rows only if one differs and then brings the detail pane up to date.
 * While the code itself moves the list's selection, picking_ keeps rememberPick from taking that
 * for a pick.
 */
#include "tamo/ui/NotesView.h"

#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/Clock.h"
#include "tamo/ui/DateText.h"
#include "tamo/ui/MeetingView.h"
#include "tamo/ui/NotesSelection.h"
#include "tamo/ui/Pixels.h"
#include "tamo/ui/Say.h"
#include "tamo/ui/StateActions.h"
#include "tamo/ui/StateWatch.h"
#include "tamo/ui/StatusDot.h"

#include <QAbstractListModel>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tamo::ui {

namespace {

// The empty list's picture: the resting face of the toasts.
const QStringList emptySprite{
    ".##.....##.", ".##.....##.", ".##.....##.", ".#########.", "###########", "##.#####.##",
    "###########", "####...####", "###########", ".#########.", "...........",
};

// RowDelegate uses these both to measure and to paint; a change made in only one of the two would
// cut rows off or leave gaps.
constexpr int rowPaddingX = 10;
constexpr int rowPaddingY = 3 + 4;  // the row's own 3, inside the list's inset
constexpr int lineGap = 3;
constexpr int partGap = 6;

QFont titleFont() { return Brand::font(13, QFont::DemiBold); }
QFont lineFont() { return Brand::font(11); }

}  // namespace

// What a row shows of its meeting; the date text follows from `brief`. Outside
// the anonymous namespace: the list model holds rows, and a unity build
// compiles this file as a header.
struct NotesViewRow {
    QString id;
    QString title;
    Meeting brief;  // the times and status, for the date, the length and the status word
    QString date;
    // Finished with a transcript only: marked "no notes" like a failed one.
    bool noNotes = false;
    // Leaves out `date`, which is still blank in new rows when setMeetings compares them with the
    // old ones.
    bool sameAs(const NotesViewRow& other) const {
        return id == other.id && title == other.title && brief == other.brief && noNotes == other.noNotes;
    }
    Meeting::Status shownStatus() const { return noNotes ? Meeting::Status::failed : brief.status; }
};

// Holds its own copies of what the rows show, so painting never reaches into the state's meetings.
class NotesView::ListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // False, and nothing redrawn, when no row would change.
    bool setMeetings(const std::vector<Meeting>& meetings) {
        std::vector<NotesViewRow> rows;
        rows.reserve(meetings.size());
        for (const Meeting& meeting : meetings) {
            // Only the times and the status are copied, so a change to a meeting's notes alone,
            // with title and marks unchanged, does not reset the list.
            Meeting brief;
            brief.startedAt = meeting.startedAt;
            brief.endedAt = meeting.endedAt;
            brief.status = meeting.status;
            rows.push_back({QString::fromStdString(meeting.id), QString::fromStdString(meeting.title()),
                            std::move(brief), {}, meeting.lacksNotes()});
        }
        // The sizes are compared first because std::equal reads as many of the old rows as there
        // are new ones.
        if (rows.size() == rows_.size() &&
            std::equal(rows.begin(), rows.end(), rows_.begin(), [](const NotesViewRow& a, const NotesViewRow& b) { return a.sameAs(b); })) {
            return false;
        }
        const Date now = std::chrono::system_clock::now();
        DateText::Formatter thisYear("EEEdMMMHHmm", Words::locale(Words::english));
        // One formatter serves every row outside the current year. Date{}, the clock's epoch,
        // stands in for such a start so that the helper returns the pattern with the year.
        DateText::Formatter otherYear(DateText::withYearUnlessThisYear("EEEdMMMHHmm", Date{}, now),
                                      Words::locale(Words::english));
        for (NotesViewRow& row : rows) {
            // Given an empty pattern, the helper's result is empty only when no year was added,
            // which makes it a test for the current year.
            const bool sameYear = DateText::withYearUnlessThisYear("", row.brief.startedAt, now).empty();
            row.date = QString::fromStdString((sameYear ? thisYear : otherYear).format(row.brief.startedAt));
        }
        // A reset makes the view forget its selection and current row; reloadList puts them back
        // with showSelection.
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return true;
    }

    int rowOf(const std::string& id) const {
        QString wanted = QString::fromStdString(id);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].id == wanted) return static_cast<int>(i);
        }
        // Reached for an id that no row has, such as that of a deleted meeting; showSelection then
        // clears the list's selection.
        return -1;
    }

    int rowCount(const QModelIndex& parent) const override {
        // The list is flat: rows exist only under the invalid root index.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
        const NotesViewRow& row = rows_[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole: return row.title;
        case idRole: return row.id;
        case dateRole: return row.date;
        // Worked out on each request and not stored, so a repaint is enough to move on the length
        // of a meeting still recording.
        case lengthRole: return QString::fromStdString(MeetingView::lengthText(row.brief, Clock::now()));
        case statusRole: return StatusDot::word(row.shownStatus());
        // The status as a number, from which the delegate takes both word and colour. The named
        // roles start one above Qt::UserRole and so do not collide with it.
        case Qt::UserRole: return static_cast<int>(row.shownStatus());
        default: return {};
        }
    }

private:
    std::vector<NotesViewRow> rows_;
};

namespace {

// Paints a row: the title on at most two lines over the date, the length and
// the status word.
class RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(QListView* list) : QStyledItemDelegate(list), list_(list) {}

    // Wraps the title at the same width and font as paint(), so the height fits the lines drawn.
    // With two title lines of 16 and a detail line of 14, the row is 7 * 2 + 32 + 3 + 14 = 63
    // pixels high.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        int lines = static_cast<int>(NotesView::titleLines(index.data().toString(), titleFont(), textWidth()).size());
        int height = rowPaddingY * 2 + QFontMetrics(titleFont()).lineSpacing() * std::max(1, lines) + lineGap +
                     QFontMetrics(lineFont()).height();
        return {list_->viewport()->width(), height};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const Appearance& look = Appearance::current();
        bool selected = option.state & QStyle::State_Selected;
        QColor primary = selected ? QColor(Qt::white) : look.primary;
        QColor secondary = selected ? QColor(255, 255, 255, 200) : look.secondary;
        if (selected) {
            QPainterPath back;
            // The inset leaves a strip free around the highlight, so it does not touch the row
            // above or below.
            back.addRoundedRect(QRectF(option.rect).adjusted(4, 1, -4, -1), 6, 6);
            painter->fillPath(back, Pixels::candy()[0]);
        }
        int x = option.rect.left() + rowPaddingX;
        int y = option.rect.top() + rowPaddingY;
        QFontMetrics titleMetrics(titleFont());
        painter->setFont(titleFont());
        painter->setPen(primary);
        for (const QString& line : NotesView::titleLines(index.data().toString(), titleFont(), textWidth())) {
            // drawText takes the baseline and not the top of the line, hence the added ascent.
            painter->drawText(x, y + titleMetrics.ascent(), line);
            y += titleMetrics.lineSpacing();
        }
        y += lineGap;
        QFontMetrics lineMetrics(lineFont());
        painter->setFont(lineFont());
        int baseline = y + lineMetrics.ascent();
        auto part = [&](const QString& text, const QColor& color) {
            // An empty part returns before x moves, so a missing status word leaves no gap.
            if (text.isEmpty()) return;
            painter->setPen(color);
            painter->drawText(x, baseline, text);
            x += lineMetrics.horizontalAdvance(text) + partGap;
        };
        part(index.data(NotesView::dateRole).toString(), secondary);
        part("·", secondary);
        part(index.data(NotesView::lengthRole).toString(), secondary);
        auto status = static_cast<Meeting::Status>(index.data(Qt::UserRole).toInt());
        // On the violet highlight the status gives up its own colour for white; otherwise a status
        // without a colour uses the secondary one.
        part(StatusDot::word(status), selected ? primary : StatusDot::colorOf(status).value_or(secondary));
        painter->restore();
    }

private:
    // The vertical scroll bar is already taken off the viewport's width: 260 pixels leave 240 for
    // text. The minimum of 1 keeps the wrapping width positive while the list has no real size.
    int textWidth() const { return std::max(1, list_->viewport()->width() - 2 * rowPaddingX); }

    QListView* list_;
};

QWidget* buildEmptyState(QWidget* parent) {
    auto* empty = new QWidget(parent);
    empty->setObjectName("empty");
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(10);
    auto* picture = new QLabel(empty);
    picture->setObjectName("picture");
    // 66 × 66 pixels shown on 33 × 33: sharp cells on a dense screen.
    QImage image = Pixels::image(emptySprite, Pixels::candy()[0], 6).value_or(QImage());
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(2);
    picture->setPixmap(pixmap);
    picture->setFixedSize(image.width() / 2, image.height() / 2);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    auto* text = new QLabel(say("Your calls' notes land here."), empty);
    text->setObjectName("emptyText");
    text->setFont(Brand::font(12));
    setTextColor(text, Appearance::current().secondary);
    column->addWidget(text, 0, Qt::AlignHCenter);
    return empty;
}

}  // namespace

NotesView::NotesView(TamoState& state, NotesSelection& selection, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), state_(state), selection_(selection),
      actions_(std::make_unique<StateActions>(state)) {
    setObjectName("notes");
    setChildrenCollapsible(false);
    // The sidebar's tint: the violet of the palette.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, Pixels::candy()[0]);
    setPalette(tinted);

    auto* sidebar = new QWidget(this);
    sidebar->setObjectName("sidebar");
    sidebar->setMinimumWidth(220);
    // List and empty state share the grid's single cell, which lays the picture over the list.
    auto* stack = new QGridLayout(sidebar);
    stack->setContentsMargins(0, 0, 0, 0);
    list_ = new QListView(sidebar);
    list_->setObjectName("list");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the rows out again on each resize, since their heights depend on how the titles wrap at
    // the new width.
    list_->setResizeMode(QListView::Adjust);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    model_ = new ListModel(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new RowDelegate(list_));
    stack->addWidget(list_, 0, 0);
    empty_ = buildEmptyState(sidebar);
    stack->addWidget(empty_, 0, 0, Qt::AlignCenter);
    addWidget(sidebar);

    detail_ = new QStackedWidget(this);
    detail_->setObjectName("detail");
    placeholder_ = new QLabel(say("Pick a meeting"), detail_);
    placeholder_->setObjectName("placeholder");
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setFont(Brand::font(13));
    setTextColor(placeholder_, Appearance::current().secondary);
    detail_->addWidget(placeholder_);
    addWidget(detail_);
    // Extra width goes to the detail pane, while the sidebar keeps the size it was given.
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    setSizes({260, 700});

    // Connected after setModel, which gives the list a new selection model; a connection to an
    // earlier one would not hear the picks.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { rememberPick(); });
    connect(&selection_, &NotesSelection::idChanged, this, [this] {
        showSelection(true);
        showDetail();
    });
    new StateWatch(state_, [this] { refresh(); }, this);
    reloadList();
    // Needed besides reloadList: with no meetings at the start, the empty rows equal the model's
    // empty rows and reloadList returns before it sets this.
    empty_->setVisible(state_.meetings->empty());
    showSelection(true);
    showDetail();
}

NotesView::~NotesView() {
    // The meeting views act through actions_, which goes before the children.
    delete detail_;
}

QSize NotesView::minimumSizeHint() const { return QSplitter::minimumSizeHint().expandedTo({760, 480}); }

void NotesView::refresh() {
    reloadList();
    // Runs even when the rows stayed the same, as they do not hold the notes and other details the
    // pane may have to update.
    showDetail();
    // The length of a meeting still recording runs on.
    list_->viewport()->update();
}

void NotesView::reloadList() {
    if (!model_->setMeetings(state_.meetings)) return;
    empty_->setVisible(state_.meetings->empty());
    showSelection(false);
}

void NotesView::showSelection(bool reveal) {
    // -1 stands both for no id and for an id without a row. The id itself stays in selection_, so
    // a meeting that turns up in a later reload is selected then.
    int row = selection_.id() ? model_->rowOf(*selection_.id()) : -1;
    // Both branches below can emit selectionChanged at once, while this method is still running,
    // so the flag has to surround them.
    picking_ = true;
    if (row < 0) {
        list_->clearSelection();
    } else {
        QModelIndex index = model_->index(row);
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        if (reveal) list_->scrollTo(index);
    }
    picking_ = false;
}

void NotesView::rememberPick() {
    if (picking_) return;
    QModelIndexList picked = list_->selectionModel()->selectedIndexes();
    // A cleared list does not clear the shared id; only a picked row replaces it.
    if (picked.isEmpty()) return;
    // idChanged is emitted inside this call, so the detail pane has already switched when it
    // returns. Picking the row that is already chosen ends in setId without a signal.
    selection_.setId(picked.first().data(idRole).toString().toStdString());
}

// Ends in one of three ways: the placeholder when the id is absent or unknown, the present view
// updated when it already shows this meeting, or a new view put in its place.
void NotesView::showDetail() {
    const std::vector<Meeting>& meetings = state_.meetings.get();
    const std::optional<std::string>& id = selection_.id();
    auto found = id ? std::find_if(meetings.begin(), meetings.end(),
                                   [&](const Meeting& meeting) { return meeting.id == *id; })
                    : meetings.end();
    if (found == meetings.end()) {
        detail_->setCurrentWidget(placeholder_);
        if (meetingView_) {
            detail_->removeWidget(meetingView_);
            // Its own dialog may be what led here: let its event finish.
            meetingView_->deleteLater();
            // Cleared at once, because the view lives on until the event loop deletes it and must
            // not be used by a later call.
            meetingView_ = nullptr;
        }
        return;
    }
    // The same meeting keeps its widget, so a state change does not rebuild the whole pane.
    if (meetingView_ && meetingView_->meeting().id == found->id) {
        if (meetingView_->meeting() == *found) meetingView_->refresh();
        else meetingView_->setMeeting(*found);
        return;
    }
    auto* view = new MeetingView(*found, *actions_, detail_);
    view->setObjectName("meeting");
    detail_->addWidget(view);
    // The new view becomes current before the old one is removed; otherwise the stack would have
    // to choose another page in between.
    detail_->setCurrentWidget(view);
    if (meetingView_) {
        detail_->removeWidget(meetingView_);
        meetingView_->deleteLater();
    }
    meetingView_ = view;
}

// Lets QTextLayout break the title and keeps two lines. A title breaking into "Weekly planning",
// "with the design" and "team" keeps the first line, and its second is cut from "with the design
// team" to something like "with the desi…".
QStringList NotesView::titleLines(const QString& title, const QFont& font, int width) {
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    int secondStart = -1;
    bool more = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Two lines are already stored, so this third one only shows that the title is too long.
        if (lines.size() == 2) {
            more = true;
            break;
        }
        if (lines.size() == 1) secondStart = line.textStart();
        // Trimming drops the space at which the line was broken.
        lines.append(title.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    // Elides everything from the second line's start on. The second line alone already fits the
    // width and would come back without an ellipsis.
    if (more) lines[1] = QFontMetrics(font).elidedText(title.mid(secondStart).simplified(), Qt::ElideRight, width);
    // Callers can count on at least one line, even if the title gave none.
    if (lines.isEmpty()) lines.append(QString());
    return lines;
}

}  // namespace tamo::ui
