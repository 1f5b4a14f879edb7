// How the speaker memory treats seeded speakers whose ids it already holds.
#pragma once

namespace velora {

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace velora
