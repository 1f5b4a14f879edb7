// A fixture for tests of the pronunciation data that ships with the library:
// one converter per suite, made through the public entry exactly as the
// manager makes it, with no VELORA_RESOURCES set, so the files are found
// beside the program or in the build's source tree.
#pragma once

#include "velora/tts/luxtts/LuxTtsG2p.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace velora::luxg2ptest {

class ShippedG2pTest : public ::testing::Test {
protected:
    // Made once per suite: inflating and parsing the whole lexicon is the slow part.
    static void SetUpTestSuite() {
        std::optional<std::string> saved;
        if (const char* value = std::getenv("VELORA_RESOURCES")) saved = value;
        ::unsetenv("VELORA_RESOURCES");
        g2p_ = std::make_unique<LuxTtsG2p>();
        if (saved) ::setenv("VELORA_RESOURCES", saved->c_str(), 1);
    }
    static void TearDownTestSuite() { g2p_.reset(); }

    static inline std::unique_ptr<LuxTtsG2p> g2p_;
};

}  // namespace velora::luxg2ptest
