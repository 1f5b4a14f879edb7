// Where the capture components report events that the user never sees but the
// diagnostic log should hold: one event name and its fields, from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace tamo {

using LogFields = std::map<std::string, std::string>;
using LogSink = std::function<void(const std::string& event, const LogFields& fields)>;

}  // namespace tamo
