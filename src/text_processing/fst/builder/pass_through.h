// Grammars that keep the text as it is: the classifier marks every word and
// every ASCII punctuation mark as `tokens { name: "…" }`, the verbaliser gives
// a name back, and the post-processing grammar is the identity on any UTF-8
// text.
#pragma once

#include "text_processing/fst/builder/byte_grammar.h"

namespace text_processing::fst::builder {

StdVectorFst pass_through_classifier();
StdVectorFst pass_through_verbaliser();
StdVectorFst identity_grammar();

}  // namespace text_processing::fst::builder
