/*
 * Keeps one constant table row per model repository and answers each question about a case by
 * reading that row. A `Repo` holds just its enum value, which doubles as the row index, so the
 * table order and the enum order must stay in step. The raw value is the key for text lookup and
 * also the source from which the name and the remote path are cut, while the sub-folder and any
 * special local folder are stored separately. The pinned revision is the one fact held outside the
 * table.
 */
#include "velora/models/Repo.h"

#include <array>

namespace velora {

namespace {

constexpr std::string_view owner = "Corvane/";

struct Entry {
    std::string_view rawValue;
    // Stored on its own because it can differ from the tail of the raw value: the 2240 ms Nemotron
    // row ends in "2240ms", but its files sit in "nemotron_coreml_2240ms".
    std::string_view subPath;      // empty: the whole repository
    std::string_view fixedFolder;  // empty: the name without "-coreml"
};

// Indexed by Repo::Value.
constexpr std::array<Entry, 49> entries = {{
    {"Corvane/tessan-coreml", "", ""},
    {"Corvane/silero-vad-coreml", "", ""},
    {"Corvane/localvqe-coreml", "", ""},
    {"Corvane/parakeet-tdt-0.6b-v3-coreml", "", ""},
    {"Corvane/parakeet-redux-coreml", "", ""},
    {"Corvane/parakeet-ultra-coreml", "", ""},
    {"Corvane/davede-2-coreml", "", ""},
    {"Corvane/parakeet-tdt-0.6b-v2-coreml", "", ""},
    {"Corvane/parakeet-ctc-110m-coreml", "", "parakeet-ctc-110m-coreml"},
    {"Corvane/parakeet-ctc-0.6b-coreml", "", "parakeet-ctc-0.6b-coreml"},
    {"Corvane/sensevoice-small-coreml", "", ""},
    {"Corvane/campplus-coreml", "", ""},
    {"Corvane/fsmn-vad-coreml", "", ""},
    {"Corvane/paraformer-large-zh-coreml", "", ""},
    {"Corvane/parakeet-0.6b-ja-coreml", "", "parakeet-ja"},
    {"Corvane/parakeet-realtime-eou-120m-coreml/160ms", "160ms", "parakeet-eou-streaming/160ms"},
    {"Corvane/parakeet-realtime-eou-120m-coreml/320ms", "320ms", "parakeet-eou-streaming/320ms"},
    {"Corvane/parakeet-realtime-eou-120m-coreml/1280ms", "1280ms", "parakeet-eou-streaming/1280ms"},
    {"Corvane/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {"Corvane/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {"Corvane/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {"Corvane/parakeet-unified-en-0.6b-coreml", "", ""},
    {"Corvane/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "", "nemotron-multilingual"},
    {"Corvane/speaker-diarization-coreml", "", ""},
    {"Corvane/kokoro-82m-coreml", "", "kokoro"},
    {"Corvane/kokoro-82m-coreml/ANE", "ANE", "kokoro-82m-coreml/ANE"},
    {"Corvane/kokoro-82m-coreml/ANE-zh", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {"Corvane/kokoro-82m-coreml/ANE-ja", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {"Corvane/diar-streaming-sortformer-coreml", "", "sortformer"},
    {"Corvane/nemotron-3-diarization-coreml", "", ""},
    {"Corvane/ls-eend-coreml/optimized/ami", "optimized/ami", "ls-eend/ami"},
    {"Corvane/ls-eend-coreml/optimized/ch", "optimized/ch", "ls-eend/ch"},
    {"Corvane/ls-eend-coreml/optimized/dih2", "optimized/dih2", "ls-eend/dih2"},
    {"Corvane/ls-eend-coreml/optimized/dih3", "optimized/dih3", "ls-eend/dih3"},
    {"Corvane/pocket-tts-coreml", "", ""},
    {"Corvane/charsiu-g2p-byt5-coreml", "", ""},
    {"Corvane/parakeet-tdt-ctc-110m-coreml", "", "parakeet-tdt-ctc-110m"},
    {"Corvane/cohere-transcribe-03-2026-coreml/q8", "q8", "cohere-transcribe/q8"},
    {"Corvane/canary-1b-v2-coreml", "", ""},
    {"Corvane/StyleTTS-2-coreml/iteration_3/compiled", "iteration_3/compiled", "styletts2"},
    {"Corvane/supertonic-3-coreml", "", "supertonic-3"},
    {"Corvane/neutts-2e-coreml", "", ""},
    {"Corvane/luxtts-coreml", "", ""},
    {"Corvane/vantil-v2-coreml/micro", "micro", "vantil-v2-coreml/micro"},
    {"Corvane/vantil-v2-coreml/nano", "nano", "vantil-v2-coreml/nano"},
    {"Corvane/moravo-8m-coreml/int8", "int8", "moravo-8m-coreml/int8"},
    {"Corvane/moravo-8m-coreml/fp32", "fp32", "moravo-8m-coreml/fp32"},
    {"Corvane/chatterbox-multilingual-coreml", "", ""},
    {"Corvane/chatterbox-nano-coreml", "", ""},
}};

// Checks the count, not the order: the last enumerator has value 48, so 49 rows are needed. Two
// swapped rows would still compile and give both cases the wrong repository. A case appended to
// the enum must replace `chatterboxNano` here.
static_assert(entries.size() == static_cast<std::size_t>(Repo::chatterboxNano) + 1);

// The index is not range-checked, so the value must be a declared enumerator.
const Entry& entryOf(Repo repo) { return entries[static_cast<std::size_t>(static_cast<Repo::Value>(repo))]; }

// `pattern` must not be empty, since an empty match would be found at the same place forever.
std::string removingAll(std::string text, std::string_view pattern) {
    // The search resumes at the erased position, where the following text has moved up, so
    // back-to-back matches are removed too.
    for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at)) {
        text.erase(at, pattern.size());
    }
    return text;
}

}  // namespace

std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) noexcept {
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // The row position is the enum value: a match on row 3 yields `parakeetV3`.
        if (entries[index].rawValue == rawValue) return Repo(static_cast<Value>(index));
    }
    return std::nullopt;
}

const std::vector<Repo>& Repo::allCases() {
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // returned reference.
    static const std::vector<Repo> cases = [] {
        std::vector<Repo> all;
        for (std::size_t index = 0; index < entries.size(); ++index) all.emplace_back(static_cast<Value>(index));
        return all;
    }();
    return cases;
}

std::string Repo::rawValue() const { return std::string(entryOf(*this).rawValue); }

// Relies on every row starting with `owner`; the cut drops its 8 characters, slash included.
std::string Repo::name() const { return std::string(entryOf(*this).rawValue.substr(owner.size())); }

std::string Repo::remotePath() const {
    // Repository names hold no "/", so the id ends at the first "/" after the owner.
    std::string_view raw = entryOf(*this).rawValue;
    // Searching from index 8 skips the owner's own slash at index 7.
    // "Corvane/kokoro-82m-coreml/ANE" gives "Corvane/kokoro-82m-coreml"; with no further slash,
    // `find` returns `npos` and the whole string is kept.
    return std::string(raw.substr(0, raw.find('/', owner.size())));
}

std::optional<std::string> Repo::subPath() const {
    const Entry& entry = entryOf(*this);
    if (entry.subPath.empty()) return std::nullopt;
    return std::string(entry.subPath);
}

std::string Repo::folderName() const {
    const Entry& entry = entryOf(*this);
    // A fixed folder is used verbatim, so it can keep a "-coreml" that the rule below would strip,
    // as "parakeet-ctc-110m-coreml" does.
    if (!entry.fixedFolder.empty()) return std::string(entry.fixedFolder);
    // The match is case-sensitive: a name ending in "-CoreML" would pass through unchanged.
    return removingAll(name(), "-coreml");
}

std::string Repo::revision() const {
    // Compares the case, not the repository, so another case that needs pinning needs its own
    // branch here.
    if (value_ == diarizer) return "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    return "main";
}

}  // namespace velora
