// The files of the headless processing mode: "transcript.json",
// "voices.json", "diarization.rttm" and "notes.<model>.json". JSON is
// pretty-printed with every object's members sorted by key.
#pragma once

#include "tamo/core/Meeting.h"
#include "tamo/core/Pipeline.h"

#include <string>
#include <string_view>

namespace tamo::process_outputs {

// `audio` is the input path as typed; `seconds` the converted input's length.
// Times are written to the microsecond in their shortest form, so a turn at
// 40.48 s reads 40.48 and not the 40.480000000000004 its sum came to.
std::string transcript(std::string_view audio, double seconds, const Pipeline::Result& result);

// One member per label, its print as an array of numbers.
std::string voices(const std::map<std::string, std::vector<float>>& prints);

// One line per turn; a blank inside the file id or a label becomes "_" so
// every field stays one token for tools that split lines at blanks.
std::string rttm(std::string_view fileId, const std::vector<Meeting::Turn>& turns);

// The input's last path component without its extension.
std::string fileId(std::string_view input);

// `seconds` is the generation time, written rounded to a tenth.
std::string notes(const Meeting::Notes& notes, std::string_view model, double seconds);

// Half away from zero, to one decimal.
double tenths(double seconds);

// To the nearest microsecond; a value that is no finite number stays as it is.
double microseconds(double seconds);

}  // namespace tamo::process_outputs
