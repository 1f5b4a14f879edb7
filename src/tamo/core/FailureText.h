// The text a failure is reported with: its own description, followed by the
// address being loaded when a transfer failed somewhere beneath it (so "Could
// not connect to the server." says which server and which file), and for a
// failed connection what to do about it.
//
//   catch (const std::exception& error) { log << "error: " << tamo::FailureText::of(error); }
#pragma once

#include <exception>
#include <string>

namespace tamo {

struct FailureText {
    static std::string of(const std::exception& error);
};

}  // namespace tamo
