// One removable word: the word and a small cross on a capsule that brightens
// while the pointer is over it. Part of Tags.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace tamo::ui {

class Tag : public QWidget {
public:
    Tag(const QString& word, std::function<void()> remove, QWidget* parent = nullptr);

    QString word() const { return word_; }
    QAbstractButton* removeButton() const { return cross_; }
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString word_;
    QAbstractButton* cross_;
    bool hovered_ = false;
};

}  // namespace tamo::ui
