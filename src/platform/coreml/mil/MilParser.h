// Parser of model.mil program text (both the program 1.0 and 1.3 spellings)
// into a Program; syntax errors are LoadErrors naming the file and line.
#pragma once

#include "platform/coreml/mil/MilProgram.h"

#include <string>
#include <string_view>

namespace coreml::mil {

// `fileLabel` is used in error texts ("<fileLabel>:<line>: <problem>").
Program parseProgram(std::string_view text, const std::string& fileLabel);

}  // namespace coreml::mil
