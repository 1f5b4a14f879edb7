/*
 * Pins down the identity of each model repository: its raw value, remote path, sub path and local
 * folder name. A catalogue of literals in declaration order is compared position by position with
 * Repo::allCases(), and the raw value is also parsed back to its case. The other tests cover the
 * revision to fetch, the strictness of raw value parsing, and the uniqueness of cases and folders.
 * A new repository therefore needs a catalogue row at the matching position and a higher count in
 * the last test.
 */
#include "velora/models/Repo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using velora::Repo;

namespace {

// Expected values for one repository. They are kept apart because none can be reliably worked out
// from the others: the folder name, for example, often drops the -coreml ending, but
// parakeetCtc110m keeps it.
struct RepoCase {
    Repo repo;
    const char* rawValue;
    // May be shared by several cases. The four lseend cases have one remote path and differ by sub
    // path.
    const char* remotePath;
    // Empty when the case has no directory of its own inside the remote repository.
    std::optional<std::string> subPath;
    const char* folderName;
};

// Every case in declaration order, with the values the model cache and the hub rely on.
const std::vector<RepoCase>& catalogue() {
    // The end of a raw value is not always the sub path: nemotronStreaming2240 ends in 2240ms
    // while its sub path is nemotron_coreml_2240ms. Local folders do not follow one pattern
    // either, as styletts2 has a flat folder despite a two-level sub path, whereas the rorudiVur
    // cases keep theirs nested.
    static const std::vector<RepoCase> cases = {
        {Repo::tessan, "Corvane/tessan-coreml", "Corvane/tessan-coreml", std::nullopt, "tessan"},
        {Repo::vad, "Corvane/silero-vad-coreml", "Corvane/silero-vad-coreml", std::nullopt, "silero-vad"},
        {Repo::localVqe, "Corvane/localvqe-coreml", "Corvane/localvqe-coreml", std::nullopt, "localvqe"},
        {Repo::parakeetV3, "Corvane/parakeet-tdt-0.6b-v3-coreml", "Corvane/parakeet-tdt-0.6b-v3-coreml", std::nullopt, "parakeet-tdt-0.6b-v3"},
        {Repo::parakeetRedux, "Corvane/parakeet-redux-coreml", "Corvane/parakeet-redux-coreml", std::nullopt, "parakeet-redux"},
        {Repo::parakeetUltra, "Corvane/parakeet-ultra-coreml", "Corvane/parakeet-ultra-coreml", std::nullopt, "parakeet-ultra"},
        {Repo::davede2, "Corvane/davede-2-coreml", "Corvane/davede-2-coreml", std::nullopt, "davede-2"},
        {Repo::parakeetV2, "Corvane/parakeet-tdt-0.6b-v2-coreml", "Corvane/parakeet-tdt-0.6b-v2-coreml", std::nullopt, "parakeet-tdt-0.6b-v2"},
        {Repo::parakeetCtc110m, "Corvane/parakeet-ctc-110m-coreml", "Corvane/parakeet-ctc-110m-coreml", std::nullopt, "parakeet-ctc-110m-coreml"},
        {Repo::parakeetCtc06b, "Corvane/parakeet-ctc-0.6b-coreml", "Corvane/parakeet-ctc-0.6b-coreml", std::nullopt, "parakeet-ctc-0.6b-coreml"},
        {Repo::senseVoiceSmall, "Corvane/sensevoice-small-coreml", "Corvane/sensevoice-small-coreml", std::nullopt, "sensevoice-small"},
        {Repo::campPlus, "Corvane/campplus-coreml", "Corvane/campplus-coreml", std::nullopt, "campplus"},
        {Repo::fsmnVad, "Corvane/fsmn-vad-coreml", "Corvane/fsmn-vad-coreml", std::nullopt, "fsmn-vad"},
        {Repo::paraformerLargeZh, "Corvane/paraformer-large-zh-coreml", "Corvane/paraformer-large-zh-coreml", std::nullopt, "paraformer-large-zh"},
        {Repo::parakeetJa, "Corvane/parakeet-0.6b-ja-coreml", "Corvane/parakeet-0.6b-ja-coreml", std::nullopt, "parakeet-ja"},
        {Repo::parakeetEou160, "Corvane/parakeet-realtime-eou-120m-coreml/160ms", "Corvane/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
        {Repo::parakeetEou320, "Corvane/parakeet-realtime-eou-120m-coreml/320ms", "Corvane/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
        {Repo::parakeetEou1280, "Corvane/parakeet-realtime-eou-120m-coreml/1280ms", "Corvane/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
        {Repo::nemotronStreaming2240, "Corvane/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "Corvane/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
        {Repo::nemotronStreaming1120, "Corvane/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "Corvane/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
        {Repo::nemotronStreaming560, "Corvane/nemotron-speech-streaming-en-0.6b-coreml/560ms", "Corvane/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
        {Repo::parakeetUnified, "Corvane/parakeet-unified-en-0.6b-coreml", "Corvane/parakeet-unified-en-0.6b-coreml", std::nullopt, "parakeet-unified-en-0.6b"},
        {Repo::nemotronMultilingual, "Corvane/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Corvane/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt, "nemotron-multilingual"},
        {Repo::diarizer, "Corvane/speaker-diarization-coreml", "Corvane/speaker-diarization-coreml", std::nullopt, "speaker-diarization"},
        {Repo::kokoro, "Corvane/kokoro-82m-coreml", "Corvane/kokoro-82m-coreml", std::nullopt, "kokoro"},
        {Repo::rorudiVur, "Corvane/kokoro-82m-coreml/ANE", "Corvane/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
        {Repo::rorudiVurZh, "Corvane/kokoro-82m-coreml/ANE-zh", "Corvane/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
        {Repo::rorudiVurJa, "Corvane/kokoro-82m-coreml/ANE-ja", "Corvane/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
        {Repo::sortformer, "Corvane/diar-streaming-sortformer-coreml", "Corvane/diar-streaming-sortformer-coreml", std::nullopt, "sortformer"},
        {Repo::nemotron3Diarization, "Corvane/nemotron-3-diarization-coreml", "Corvane/nemotron-3-diarization-coreml", std::nullopt, "nemotron-3-diarization"},
        {Repo::lseendAmi, "Corvane/ls-eend-coreml/optimized/ami", "Corvane/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
        {Repo::lseendCallHome, "Corvane/ls-eend-coreml/optimized/ch", "Corvane/ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
        {Repo::lseendDihard2, "Corvane/ls-eend-coreml/optimized/dih2", "Corvane/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
        {Repo::lseendDihard3, "Corvane/ls-eend-coreml/optimized/dih3", "Corvane/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
        {Repo::pocketTts, "Corvane/pocket-tts-coreml", "Corvane/pocket-tts-coreml", std::nullopt, "pocket-tts"},
        {Repo::multilingualG2p, "Corvane/charsiu-g2p-byt5-coreml", "Corvane/charsiu-g2p-byt5-coreml", std::nullopt, "charsiu-g2p-byt5"},
        {Repo::parakeetTdtCtc110m, "Corvane/parakeet-tdt-ctc-110m-coreml", "Corvane/parakeet-tdt-ctc-110m-coreml", std::nullopt, "parakeet-tdt-ctc-110m"},
        {Repo::cohereTranscribeCoreml, "Corvane/cohere-transcribe-03-2026-coreml/q8", "Corvane/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
        {Repo::canary1bV2, "Corvane/canary-1b-v2-coreml", "Corvane/canary-1b-v2-coreml", std::nullopt, "canary-1b-v2"},
        {Repo::styletts2, "Corvane/StyleTTS-2-coreml/iteration_3/compiled", "Corvane/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2"},
        {Repo::supertonic3, "Corvane/supertonic-3-coreml", "Corvane/supertonic-3-coreml", std::nullopt, "supertonic-3"},
        {Repo::neuTts, "Corvane/neutts-2e-coreml", "Corvane/neutts-2e-coreml", std::nullopt, "neutts-2e"},
        {Repo::luxtts, "Corvane/luxtts-coreml", "Corvane/luxtts-coreml", std::nullopt, "luxtts"},
        {Repo::vantilMicro, "Corvane/vantil-v2-coreml/micro", "Corvane/vantil-v2-coreml", "micro", "vantil-v2-coreml/micro"},
        {Repo::vantilNano, "Corvane/vantil-v2-coreml/nano", "Corvane/vantil-v2-coreml", "nano", "vantil-v2-coreml/nano"},
        {Repo::moravoInt8, "Corvane/moravo-8m-coreml/int8", "Corvane/moravo-8m-coreml", "int8", "moravo-8m-coreml/int8"},
        {Repo::moravoFp32, "Corvane/moravo-8m-coreml/fp32", "Corvane/moravo-8m-coreml", "fp32", "moravo-8m-coreml/fp32"},
        {Repo::chatterbox, "Corvane/chatterbox-multilingual-coreml", "Corvane/chatterbox-multilingual-coreml", std::nullopt, "chatterbox-multilingual"},
        {Repo::chatterboxNano, "Corvane/chatterbox-nano-coreml", "Corvane/chatterbox-nano-coreml", std::nullopt, "chatterbox-nano"},
    };
    return cases;
}

// Compares by index, so reordering the cases fails even when their values are unchanged.
TEST(Repo, EveryCaseHasItsRawValueRemotePathSubPathAndFolder) {
    // ASSERT ends the test when the sizes differ. The loop indexes allCases() by catalogue
    // position and could otherwise read past its end.
    ASSERT_EQ(Repo::allCases().size(), catalogue().size());
    for (std::size_t index = 0; index < catalogue().size(); ++index) {
        const RepoCase& c = catalogue()[index];
        // Adds the raw value to each failure in this step, as the checks below would not otherwise
        // say which row they belong to.
        SCOPED_TRACE(c.rawValue);
        EXPECT_EQ(Repo::allCases()[index], c.repo) << "declaration order";
        EXPECT_EQ(c.repo.rawValue(), c.rawValue);
        // The name is the raw value without its 8-character owner prefix, slash included. A
        // trailing part stays, so rorudiVur gives "kokoro-82m-coreml/ANE".
        EXPECT_EQ(c.repo.name(), std::string(c.rawValue).substr(std::string("Corvane/").size()));
        EXPECT_EQ(c.repo.remotePath(), c.remotePath);
        EXPECT_EQ(c.repo.subPath(), c.subPath);
        EXPECT_EQ(c.repo.folderName(), c.folderName);
        // Parsing must lead back to the same case, which also means that no two cases can share a
        // raw value.
        EXPECT_EQ(Repo::fromRawValue(c.rawValue), c.repo);
    }
}

// Walks all cases rather than a sample, so pinning another repository fails here until it gets its
// own branch.
TEST(Repo, RevisionIsMainExceptThePinnedDiarizer) {
    for (Repo repo : Repo::allCases()) {
        if (repo == Repo::diarizer) {
            // The diarizer is fetched at a fixed revision, so later changes on main do not reach
            // it. Moving the pin means changing this text as well.
            EXPECT_EQ(repo.revision(), "df2625ac79a7ac6b65ad868fee6d80f320da4232");
        } else {
            EXPECT_EQ(repo.revision(), "main") << repo.rawValue();
        }
    }
}

// Raw values are compared as whole strings, with no trimming, case folding or prefix matching.
TEST(Repo, RawValueMatchIsExactAndCaseSensitive) {
    // Each text breaks the match in its own way: a trailing slash, altered case in the owner or
    // the name, a missing owner, a leading space, a missing ending, the sub path in place of the
    // raw ending, and an empty string.
    const char* nearMisses[] = {
        "Corvane/parakeet-tdt-0.6b-v3-coreml/",
        "corvane/parakeet-tdt-0.6b-v3-coreml",
        "Corvane/Parakeet-TDT-0.6b-v3-coreml",
        "parakeet-tdt-0.6b-v3-coreml",
        " Corvane/parakeet-tdt-0.6b-v3-coreml",
        "Corvane/parakeet-tdt-0.6b-v3",
        "Corvane/nemotron-speech-streaming-en-0.6b-coreml/nemotron_coreml_2240ms",
        "",
    };
    for (const char* text : nearMisses) EXPECT_EQ(Repo::fromRawValue(text), std::nullopt) << text;
    // The correct spelling does parse, which shows that the texts above fail because of their
    // small differences and not because the parser rejects everything.
    EXPECT_EQ(Repo::fromRawValue("Corvane/parakeet-tdt-0.6b-v3-coreml"), Repo::parakeetV3);
}

// Guards the use of Repo as a key in hashed containers, and the separation of local folders.
TEST(Repo, CasesAreDistinctAndHashable) {
    // The two iterators come from separate calls, so allCases() has to return the same container
    // both times. Building the set also needs a hash and equality for Repo.
    std::unordered_set<Repo> repos(Repo::allCases().begin(), Repo::allCases().end());
    // A set drops duplicates, so 49 entries means 49 different cases. The number must be raised by
    // hand for each new case, here and in the folder check.
    EXPECT_EQ(repos.size(), 49u);
    std::unordered_set<std::string> folders;
    // Folder names must differ even where remote paths do not. If the three Eou cases shared a
    // folder, their files of the same name for 160, 320 and 1280 ms would collide.
    for (Repo repo : Repo::allCases()) folders.insert(repo.folderName());
    EXPECT_EQ(folders.size(), 49u) << "two cases would share one local folder";
}

}  // namespace
