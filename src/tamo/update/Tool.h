// Runs a program and collects what it prints: how the self-update asks a
// downloaded copy for its version.
//
//   auto [status, text] = tamo::update::Tool::output("/path/bin/tamo", {"--version"});
//   // status 0, text "tamo 0.2.0"
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamo::update {

struct Tool {
    struct Result {
        int status = -1;                  // the exit status; -1 when it could not start or was killed
        std::optional<std::string> text;  // standard output, only with status 0
    };

    // Standard error goes to /dev/null. With status 0 the output is decoded
    // as UTF-8 (invalid bytes replaced) and trimmed of white space at both ends.
    static Result output(const std::string& path, const std::vector<std::string>& arguments);
};

}  // namespace tamo::update
