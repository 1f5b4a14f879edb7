// Which meeting the notes window shows. One lives for the whole process
// (Windows::selection()); the list writes it when the user clicks a row and
// the application writes it to open a given meeting. The id may name a
// meeting that no longer exists: the window then shows none selected.
//
//   tamo::ui::NotesSelection selection;
//   QObject::connect(&selection, &tamo::ui::NotesSelection::idChanged, [&] { ... });
//   selection.setId("1760600000000-sample01");
#pragma once

#include <QObject>

#include <optional>
#include <string>

namespace tamo::ui {

class NotesSelection : public QObject {
    Q_OBJECT

public:
    explicit NotesSelection(QObject* parent = nullptr);

    const std::optional<std::string>& id() const { return id_; }
    // Tells idChanged only when the id really changes. Main thread only.
    void setId(std::optional<std::string> id);

signals:
    void idChanged();

private:
    std::optional<std::string> id_;
};

}  // namespace tamo::ui
