// The text a failure is reported with: its own description, followed by the
// address being loaded when a transfer failed somewhere beneath it (so "Could
// not connect to the server." says which server and which file), and for a
// failed connection what to do about it. Bytes a terminal or a window could
// not show as written (a damaged file's, quoted by a parser) are escaped.
//
//   catch (const std::exception& error) { log << "error: " << tamo::FailureText::of(error); }
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tamo {

struct FailureText {
    static std::string of(const std::exception& error);
    // `text` with every byte that is not part of a well-formed UTF-8
    // character, every control character (C0, DEL and C1) and every
    // bidirectional override or isolate written as "\xNN" (a character's
    // bytes one by one), and a backslash doubled, so an escape never reads
    // as text.
    static std::string readable(std::string_view text);
};

}  // namespace tamo
