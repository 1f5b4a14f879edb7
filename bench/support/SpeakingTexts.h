// The texts the speaking benchmarks read aloud: one sentence, and a paragraph
// of meeting notes long enough to be cut into several chunks.
#pragma once

namespace benchsupport {

inline constexpr const char* speakingSentence = "The quick brown fox jumps over the lazy dog near the river bank.";

inline constexpr const char* speakingParagraph =
    "Meeting notes are only useful when somebody reads them, so the summary comes first. "
    "We agreed to ship the new recorder on Friday, after one more round of testing on older laptops. "
    "Maria will check the microphone settings, and Tom will write the release announcement. "
    "The question of cloud backups stays open until the security review is done. "
    "Everyone should send their comments on the draft before Wednesday evening. "
    "Next week we meet an hour later, because the design team presents its new screens first. "
    "Please remember that the office is closed on Monday for the holiday. "
    "Finally, thank you all for the careful work on the transcription engine this month.";

}  // namespace benchsupport
