// A setting's two-line label: the title over a small wrapping explanation.
#pragma once

#include <QWidget>

namespace tamo::ui {

class Explained : public QWidget {
public:
    Explained(const QString& title, const QString& detail, QWidget* parent = nullptr);
};

}  // namespace tamo::ui
