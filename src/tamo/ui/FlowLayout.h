// A left-to-right wrapping layout: items keep their ideal size, a line breaks
// only when the next item would pass the maximum width, and the first item of
// a line is never wrapped, however wide.
//
//   auto* flow = new tamo::ui::FlowLayout(8);     // 8 px between items and lines
//   row->setLayout(flow);
//   flow->addWidget(chip);
#pragma once

#include <QLayout>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace tamo::ui {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(qreal spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // One rectangle per size, in order, for lines no wider than `maxWidth`.
    static std::vector<QRectF> place(const std::vector<QSizeF>& sizes, qreal spacing, qreal maxWidth);
    // The size the items take: the proposed width when there is one (else the
    // largest right edge) by the largest bottom edge; 0 without items.
    static QSizeF measure(const std::vector<QSizeF>& sizes, qreal spacing, std::optional<qreal> proposedWidth);

    qreal flowSpacing() const { return spacing_; }

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> itemSizes() const;

    qreal spacing_;
    QList<QLayoutItem*> items_;
};

}  // namespace tamo::ui
