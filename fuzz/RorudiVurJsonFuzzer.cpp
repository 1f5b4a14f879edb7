// Any of the Kokoro engine's JSON files. The first line names the reader,
// the rest is the file:
//   voice | vocab | lexicon | manifest | listing | english-voice | native-source
// anything else gives the file to every reader.
#include "FuzzInput.h"

#include "velora/tts/rorudivur/Assets/RorudiVurVocab.h"
#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurVoicePack.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Assets.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3NativeSource.h"

#include <functional>
#include <map>

namespace {

using velora::RorudiVurV3Assets;

void rorudivurVoice(std::string_view json) {
    const auto pack = velora::RorudiVurVoicePack::loadFromJSON(json);
    // One slice is taken at a fixed 1 and the next at the byte length of the file, so the second
    // argument moves with the input.
    pack.slice(1);
    pack.slice(static_cast<std::int64_t>(json.size()));
}

void rorudivurVocab(std::string_view json) {
    const auto file = fuzzing::scratchFolder() / "vocab.json";
    fuzzing::writeFile(file, json);
    const auto vocab = velora::RorudiVurVocab::load(file);
    // The cut is made in bytes, so it may fall inside a multi-byte character; a shorter input is
    // passed whole.
    vocab.encode(json.substr(0, 64));
}

void rorudivurLexicon(std::string_view json) {
    const auto file = fuzzing::scratchFolder() / "lexicon_cache.json";
    fuzzing::writeFile(file, json);
    velora::RorudiVurLexicon::load(file);
}

void rorudivurNativeSource(std::string_view json) {
    const velora::RorudiVurV3NativeSource source(velora::RorudiVurV3NativeSource::Parameters::decode(json));
    // The pitch curve stays fixed at 40 values of 120, so whatever differs between runs comes from
    // the decoded parameters.
    const std::vector<float> f0(40, 120.0f);
    source.spectrum(source.waveform(f0));
}

// The table is built on the first call and then shared by reference. std::less<> lets find take a
// string_view without building a std::string.
const std::map<std::string, std::function<void(std::string_view)>, std::less<>>& rorudivurReaders() {
    static const std::map<std::string, std::function<void(std::string_view)>, std::less<>> readers = {
        {"voice", rorudivurVoice},
        {"vocab", rorudivurVocab},
        {"lexicon", rorudivurLexicon},
        {"manifest", [](std::string_view json) { RorudiVurV3Assets::Manifest::decode(json); }},
        {"listing", [](std::string_view json) { RorudiVurV3Assets::TreeFile::decodeList(json); }},
        {"english-voice", [](std::string_view json) { RorudiVurV3Assets::decodeEnglishVoice(json); }},
        {"native-source", rorudivurNativeSource},
    };
    return readers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    // Without a newline find gives npos, and min turns that into the input's size: the whole input
    // is then the name. For "vocab\n{}" lineEnd is 5 and the file starts at 6.
    const size_t lineEnd = std::min(input.find('\n'), input.size());
    const std::string_view name = input.substr(0, lineEnd);
    // With no newline lineEnd + 1 is one past the size, where substr would throw; min leaves an
    // empty file instead.
    const std::string_view file = input.substr(std::min(lineEnd + 1, input.size()));
    const auto found = rorudivurReaders().find(name);
    if (found != rorudivurReaders().end()) {
        fuzzing::refusalsAllowed([&] { found->second(file); });
        return 0;
    }
    // These readers get the input whole, first line included, because that line named none of
    // them.
    for (const auto& [reader, read] : rorudivurReaders()) fuzzing::refusalsAllowed([&] { read(input); });
    return 0;
}
