/*
 * Builds the chunk-loop configurations from a few sizes each and finds them again by name. The two
 * helpers hold what their presets share: both set the left context to 0 and the speaker cache to
 * 264, and split() also fixes the right context, fifo and update period. preset() strips trailing
 * int8 suffixes, looks up the remaining name and renames the model file on its own copy. The size
 * methods recompute their results from the fields on each call.
 */
#include "velora/diarizer/nemotron3/Nemotron3Config.h"

#include <array>
#include <utility>

namespace velora {

namespace {

constexpr std::string_view int8Suffix = "-int8";

Nemotron3Config monolithic(int chunkLen, int rightContext, int fifoLen, int updatePeriod, std::string fileName) {
    return Nemotron3Config(chunkLen, 0, rightContext, fifoLen, 264, updatePeriod, std::move(fileName), false);
}

Nemotron3Config split(int chunkLen, std::string fileName) {
    return Nemotron3Config(chunkLen, 0, 4, 40, 264, 40, std::move(fileName), true);
}

// The search resumes after the inserted text because the replacement may contain the pattern:
// "_int8.mlmodelc" holds ".mlmodelc", and rescanning it would never end. For the same reason the
// pattern must not be empty.
std::string replacingAll(std::string text, std::string_view pattern, std::string_view replacement) {
    for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + replacement.size())) {
        text.replace(at, pattern.size(), replacement);
    }
    return text;
}

// Names must match exactly, case included. The split variants are built anew on each call, while
// the others are copied out of the shared static presets.
std::optional<Nemotron3Config> exactPreset(std::string_view name) {
    if (name == "offline") return Nemotron3Config::offline();
    if (name == "low") return Nemotron3Config::low();
    if (name == "verylow") return Nemotron3Config::veryLow();
    if (name == "ultra") return Nemotron3Config::ultraLow();
    if (name == "fast") return Nemotron3Config::fast();
    if (name == "fast24") return Nemotron3Config::fast24();
    if (name == "fast32") return Nemotron3Config::fast32();
    if (name == "fast128") return Nemotron3Config::fast128();
    if (name == "efficient") return Nemotron3Config::efficient();
    if (name == "fast32-split") return split(32, "Nemotron3Diarizer_s32_split.mlmodelc");
    if (name == "fast32-split-w8a8") return split(32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc");
    if (name == "c128-split") return split(128, "Nemotron3Diarizer_c128_split.mlmodelc");
    if (name == "c128-split-w8a8") return split(128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc");
    if (name == "c192-split") return split(192, "Nemotron3Diarizer_c192_split.mlmodelc");
    if (name == "c256-split") return split(256, "Nemotron3Diarizer_c256_split.mlmodelc");
    return std::nullopt;
}

}  // namespace

Nemotron3Config::Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen,
                                 int spkcacheLen, int spkcacheUpdatePeriod, std::string modelFileName,
                                 bool splitGraph)
    : chunkLen(chunkLen),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(spkcacheLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod),
      modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

// Widening the first term makes the whole sum 64-bit, so large int fields cannot overflow it.
std::int64_t Nemotron3Config::chunkEncFrames() const noexcept {
    return std::int64_t{chunkLen} + chunkLeftContext + chunkRightContext;
}

std::int64_t Nemotron3Config::chunkMelFrames() const noexcept { return chunkEncFrames() * subsamplingFactor; }

// For fast128 this is 40 + 264 + 132 = 436 rows.
std::int64_t Nemotron3Config::packedFrames() const noexcept {
    return std::int64_t{fifoLen} + spkcacheLen + chunkEncFrames();
}

std::string Nemotron3Config::hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }

double Nemotron3Config::chunkSeconds() const noexcept {
    return static_cast<double>(std::int64_t{chunkLen} * subsamplingFactor) * 0.01;
}

// The right context counts because a core waits for it; the left context is audio already heard
// and adds nothing. low() waits for (9 + 4) × 8 = 104 mel frames, or 1.04 s.
double Nemotron3Config::latencySeconds() const noexcept {
    return static_cast<double>((std::int64_t{chunkLen} + chunkRightContext) * subsamplingFactor) * 0.01;
}

// Built on the first call and shared from then on; C++ makes this initialisation thread-safe. The
// other named presets work the same way.
const Nemotron3Config& Nemotron3Config::offline() {
    static const Nemotron3Config config = monolithic(340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc");
    return config;
}
const Nemotron3Config& Nemotron3Config::low() {
    static const Nemotron3Config config = monolithic(9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc");
    return config;
}
const Nemotron3Config& Nemotron3Config::veryLow() {
    static const Nemotron3Config config = monolithic(6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc");
    return config;
}
const Nemotron3Config& Nemotron3Config::ultraLow() {
    static const Nemotron3Config config = monolithic(3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc");
    return config;
}
const Nemotron3Config& Nemotron3Config::fast() {
    static const Nemotron3Config config = monolithic(9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc");
    return config;
}
const Nemotron3Config& Nemotron3Config::efficient() {
    static const Nemotron3Config config = monolithic(48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc");
    return config;
}
const Nemotron3Config& Nemotron3Config::fast24() {
    static const Nemotron3Config config = monolithic(24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc");
    return config;
}
const Nemotron3Config& Nemotron3Config::fast32() {
    static const Nemotron3Config config = monolithic(32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc");
    return config;
}
const Nemotron3Config& Nemotron3Config::fast128() {
    static const Nemotron3Config config = monolithic(128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc");
    return config;
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    if (name.ends_with(int8Suffix)) {
        // The recursion peels one suffix per level, and each level renames the file once on the
        // way back: "low-int8-int8" ends as "Nemotron3Diarizer_low_int8_int8.mlmodelc". The
        // optional holds a copy, so the static preset keeps its file name. An unknown base falls
        // through to exactPreset, which has no int8 names and returns none.
        if (auto base = preset(name.substr(0, name.size() - int8Suffix.size()))) {
            base->modelFileName = replacingAll(base->modelFileName, ".mlmodelc", "_int8.mlmodelc");
            return base;
        }
    }
    return exactPreset(name);
}

}  // namespace velora
