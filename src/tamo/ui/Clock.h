// The present moment as the views see it: the system clock, or a fixed or
// scripted one that a test or a render sets.
//
//   tamo::ui::Clock::Override fixed([] { return someDate; });   // until it goes out of scope
//   tamo::Date now = tamo::ui::Clock::now();
#pragma once

#include "tamo/core/InternetDate.h"

#include <functional>

namespace tamo::ui {

struct Clock {
    static Date now();

    // Replaces the clock while it lives; main thread only.
    class Override {
    public:
        explicit Override(std::function<Date()> now);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        std::function<Date()> previous_;
    };
};

}  // namespace tamo::ui
