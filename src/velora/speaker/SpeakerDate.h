// Dates of the speaker records: wall-clock time points, written to JSON as
// ISO 8601 UTC text with milliseconds ("2026-03-01T09:15:30.250Z").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velora {

using SpeakerDate = std::chrono::system_clock::time_point;

std::string iso8601Text(SpeakerDate date);
// Reads "YYYY-MM-DDTHH:MM:SS[.fff]Z" (any number of fraction digits); none for other text.
std::optional<SpeakerDate> parseIso8601(std::string_view text);

}  // namespace velora
