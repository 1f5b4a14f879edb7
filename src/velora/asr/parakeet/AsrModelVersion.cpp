/*
 * Maps a model version to its hub repository, to the name shown when an older platform is refused,
 * and to its log name, each by a switch over the stored value.
 */
#include "velora/asr/parakeet/AsrModelVersion.h"

namespace velora {

Repo AsrModelVersion::repo() const noexcept {
    switch (value_) {
        case v2: return Repo::parakeetV2;
        case v3: return Repo::parakeetV3;
        case redux: return Repo::parakeetRedux;
        case ultra: return Repo::parakeetUltra;
        case davede2: return Repo::davede2;
        case tdtCtc110m: return Repo::parakeetTdtCtc110m;
        case tdtJa: return Repo::parakeetJa;
    }
    // Reached only by a value outside the enumerators, such as a cast integer; it falls back to
    // the v3 repository.
    return Repo::parakeetV3;
}

std::optional<std::string_view> AsrModelVersion::platformRequirementName() const noexcept {
    switch (value_) {
        case redux: return "Parakeet Verir";
        case davede2: return "Davede-2";
        default: return std::nullopt;
    }
}

std::string_view AsrModelVersion::name() const noexcept {
    switch (value_) {
        case v2: return "v2";
        case v3: return "v3";
        case redux: return "redux";
        case ultra: return "ultra";
        case davede2: return "davede2";
        case tdtCtc110m: return "tdtCtc110m";
        case tdtJa: return "tdtJa";
    }
    return "unknown";
}

}  // namespace velora
