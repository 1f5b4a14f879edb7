// What the update row of the menu shows: one case and its line.
//
//   auto state = tamo::update::UpdateRowState::busy("Checking for Updates…");
//   state.enabled();       // false
//   state.description();   // "busy: Checking for Updates…"
#pragma once

#include <string>

namespace tamo::update {

struct UpdateRowState {
    enum class Kind {
        action,  // a check can be started
        offer,   // a newer version is available
        busy,    // a check or install is running
        done,    // the check found nothing newer
        said,    // a check or install failed
    };
    // The mark at the row's trailing end.
    enum class Accessory { none, spinner, done, dot };

    Kind kind = Kind::action;
    std::string text;

    static UpdateRowState action(std::string text) { return {Kind::action, std::move(text)}; }
    static UpdateRowState offer(std::string text) { return {Kind::offer, std::move(text)}; }
    static UpdateRowState busy(std::string text) { return {Kind::busy, std::move(text)}; }
    static UpdateRowState done(std::string text) { return {Kind::done, std::move(text)}; }
    static UpdateRowState said(std::string text) { return {Kind::said, std::move(text)}; }

    bool enabled() const { return kind == Kind::action || kind == Kind::offer; }
    Accessory accessory() const;
    // "action: ", "offer: ", "busy: ", "done: " or "said: " and the line.
    std::string description() const;

    bool operator==(const UpdateRowState&) const = default;
};

}  // namespace tamo::update
