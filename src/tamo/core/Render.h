// The sample meetings the product screenshots show and the self-test reuses.
// Each is built once, on first use, with times relative to that moment.
#pragma once

#include "tamo/core/Meeting.h"

namespace tamo {

struct Render {
    // A finished meeting: notes, three voices (one named, one suggested),
    // three next steps (the first done) and five turns.
    static const Meeting& sample();
    // A meeting being processed: an event title, nothing else yet.
    static const Meeting& processing();
    // A meeting whose notes failed.
    static const Meeting& failed();
};

}  // namespace tamo
