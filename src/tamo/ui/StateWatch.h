// Runs a refresh after the application state changed. The state announces a
// change before it happens, so the refresh is queued to the event loop; any
// number of changes in one turn of the loop give one refresh.
//
//   auto* watch = new tamo::ui::StateWatch(state, [this] { refresh(); }, this);
#pragma once

#include "tamo/core/TamoState.h"

#include <QObject>

#include <functional>

namespace tamo::ui {

class StateWatch : public QObject {
public:
    StateWatch(TamoState& state, std::function<void()> changed, QObject* parent = nullptr);
    ~StateWatch() override;
    StateWatch(const StateWatch&) = delete;
    StateWatch& operator=(const StateWatch&) = delete;

private:
    void willChange();

    TamoState& state_;
    std::function<void()> changed_;
    ChangePublisher::Token token_;
    bool pending_ = false;
};

}  // namespace tamo::ui
