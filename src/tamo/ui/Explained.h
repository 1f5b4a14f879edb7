// A setting's two-line label: the title over a small wrapping explanation.
#pragma once

#include <QWidget>

class QLabel;

namespace tamo::ui {

class Explained : public QWidget {
public:
    Explained(const QString& title, const QString& detail, QWidget* parent = nullptr);

    void setDetail(const QString& detail);
    QLabel* detailLabel() const { return detail_; }

private:
    QLabel* detail_ = nullptr;
};

}  // namespace tamo::ui
