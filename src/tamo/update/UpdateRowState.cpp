/*
 * Maps a row's kind to its trailing mark and to a labelled line of text, reading only the state's
 * own fields.
 */
#include "tamo/update/UpdateRowState.h"

namespace tamo::update {

UpdateRowState::Accessory UpdateRowState::accessory() const {
    switch (kind) {
        case Kind::offer: return Accessory::dot;
        case Kind::busy: return Accessory::spinner;
        case Kind::done: return Accessory::done;
        // An idle or failed row carries no mark, so both kinds share the return below the switch.
        case Kind::action:
        case Kind::said: break;
    }
    return Accessory::none;
}

std::string UpdateRowState::description() const {
    switch (kind) {
        case Kind::action: return "action: " + text;
        case Kind::offer: return "offer: " + text;
        case Kind::busy: return "busy: " + text;
        case Kind::done: return "done: " + text;
        case Kind::said: return "said: " + text;
    }
    return text;
}

}  // namespace tamo::update
