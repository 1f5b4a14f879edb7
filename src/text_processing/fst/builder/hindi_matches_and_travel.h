// Hindi numbers of sport and travel that a count or a range would misread:
// match scores ("3-0 से हराया", "स्कोर 0-0", "1-1 की बराबरी"), cricket scores
// of runs and wickets ("स्कोर 245/6", "289/9 का स्कोर"), and train and flight
// numbers after the bare noun ("ट्रेन 12627", "फ़्लाइट 6E 2134"), said digit by
// digit as announcements say them.
#pragma once

#include "text_processing/fst/builder/number_reader.h"
#include "text_processing/fst/builder/token_classifier.h"

#include <vector>

namespace text_processing::fst::builder {

// `letter_names`: the Latin letters and their Hindi names (an airline's code).
std::vector<TokenClass> hindi_match_and_travel_classes(const NumberTables& tables, const StringPairs& letter_names);

}  // namespace text_processing::fst::builder
