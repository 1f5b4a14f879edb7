/*
 * Stores the id before emitting, so a slot reading id() gets the new value.
 */
#include "tamo/ui/NotesSelection.h"

namespace tamo::ui {

NotesSelection::NotesSelection(QObject* parent) : QObject(parent) {}

void NotesSelection::setId(std::optional<std::string> id) {
    if (id == id_) return;
    id_ = std::move(id);
    emit idChanged();
}

}  // namespace tamo::ui
