/*
 * Runs the downloader's static ensure methods against a local hub tree whose files a test can add,
 * delete or script to fail. A test usually calls a method, then compares the returned path, the
 * files on disk, the requests recorded by hub_ and the messages caught by sink_. Clearing those
 * two recorders between calls lets a second call be judged alone, which is how cache hits are
 * shown. How a failed fetch surfaces depends on the asset: some methods throw, while the optional
 * ones return nullopt and log a message. Destinations come from modelsRoot(), from cacheRoot()
 * when no root is given, or from a temporary repository folder.
 */
#include "velora/tts/rorudivur/Assets/RorudiVurResourceDownloader.h"

#include "RorudiVurHubFixture.h"
#include "platform/error/FileError.h"
#include "velora/shared/download/AssetDownloader.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurVoicePack.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using Downloader = RorudiVurResourceDownloader;

class RorudiVurResourceDownloaderTests : public rorudivurhub::RorudiVurHubFixture {};

// Two calls with the same arguments: the first fills an empty root, the second has to be satisfied
// from disk.
TEST_F(RorudiVurResourceDownloaderTests, ModelsAreFetchedOnceThenFoundInTheCache) {
    const fs::path folder = Downloader::ensureModels(RorudiVurVariant::english, modelsRoot());
    EXPECT_EQ(folder, aneFolder());
    // A compiled bundle is a folder, so its mere presence proves little; one file at its top and
    // one nested under weights show that the subfolders were fetched as well.
    for (const auto& name : {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                             "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",
                             "KokoroTail_v2.mlmodelc"}) {
        EXPECT_TRUE(fs::exists(folder / name / "model.mil")) << name;
        EXPECT_TRUE(fs::exists(folder / name / "weights/weight.bin")) << name;
    }
    EXPECT_EQ(rorudivurhub::fileText(folder / "vocab.json"), rorudivurhub::fileText(hubRoot() / "ANE/vocab.json"));
    // 522240 bytes is 510 * 1024, the full size of a binary voice pack and the "510 KB" in the
    // conversion message tested further down.
    EXPECT_EQ(fs::file_size(folder / "af_heart.bin"), 522240u);
    EXPECT_EQ(downloaderMessageCount("Downloading Vessley Kokoro models (english) from HuggingFace..."), 1u);
    EXPECT_FALSE(fs::exists(cacheRoot())) << "a given models root keeps the cache root out of it";

    // Without clearing both recorders, the requests and messages of the first call would be
    // counted against the second.
    hub_.clearRequests();
    sink_->clear();
    EXPECT_EQ(Downloader::ensureModels(RorudiVurVariant::english, modelsRoot()), folder);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(downloaderMessageCount("Vessley Kokoro models (english) found in cache at " + folder.string()), 1u);
    EXPECT_TRUE(migrationMessages().empty());
}

// With nullopt as the root, the folder is built under cacheRoot() and ends in a part that depends
// on the variant, here "ANE-ja".
TEST_F(RorudiVurResourceDownloaderTests, ModelsWithoutARootLandInTheCacheRootPerVariant) {
    const fs::path folder = Downloader::ensureModels(RorudiVurVariant::japanese, std::nullopt);
    EXPECT_EQ(folder, cacheRoot() / "Models" / "kokoro-82m-coreml" / "ANE-ja");
    // The lookup that downloads nothing must name the same folder that ensureModels filled, or
    // callers of the two would disagree about where the models are.
    EXPECT_EQ(Downloader::repositoryDirectory(RorudiVurVariant::japanese, std::nullopt), folder);
    EXPECT_EQ(fs::file_size(folder / "voices/jf_alpha.bin"), 522240u);
    EXPECT_TRUE(fs::exists(folder / "KokoroVocoder.mlmodelc/coremldata.bin"));
    // French resolves to the folder that the first test obtained for English, so variants can
    // share one folder on disk.
    EXPECT_EQ(Downloader::repositoryDirectory(RorudiVurVariant::french, modelsRoot()), aneFolder());
}

// Deleting one required file makes an otherwise complete folder count as incomplete. The repair
// asks for vocab.json once and for no model.mil, so files already present are kept.
TEST_F(RorudiVurResourceDownloaderTests, MissingVocabularyDownloadsAgainAndOfflineModeFailsUnchanged) {
    Downloader::ensureModels(RorudiVurVariant::english, modelsRoot());
    fs::remove(aneFolder() / "vocab.json");
    hub_.clearRequests();
    Downloader::ensureModels(RorudiVurVariant::english, modelsRoot());
    EXPECT_TRUE(fs::exists(aneFolder() / "vocab.json"));
    EXPECT_EQ(fileRequests("ANE/vocab.json"), 1u);
    EXPECT_EQ(fileRequests("model.mil"), 0u);

    fs::remove(aneFolder() / "vocab.json");
    // The same gap as before, but now the hub may not be used: the call has to end in a
    // DownloadError and not return an incomplete folder.
    ModelHub::setOfflineMode(true);
    EXPECT_THROW(Downloader::ensureModels(RorudiVurVariant::english, modelsRoot()), DownloadError);
}

// One row of the voice table. An empty cachedFile starts from an empty repository; a non-empty
// error means the call must throw, and expectedFile is then left empty because no path comes back.
struct VoiceCase {
    const char* name;
    std::string voice;
    RorudiVurVariant variant;
    std::string cachedFile;  // relative to the repository folder, written before the call
    std::string expectedFile;
    std::vector<std::string> expectedRequests;  // path suffixes asked of the hub, in order
    std::string error;                          // what() of the expected error, or empty
};

TEST_F(RorudiVurResourceDownloaderTests, VoicePacksAreCleanedCachedFetchedOrRefused) {
    // The refusal texts come from the error factory itself, so the table stays correct when the
    // list of known voices changes. The name passed in is the bare voice name that the request
    // used.
    const std::string englishRefusal = RorudiVurError::voiceNotFound("zz_none", RorudiVurVariant::english,
                                                                    RorudiVurVariant(RorudiVurVariant::english).knownVoices())
                                           .what();
    const std::string mandarinRefusal =
        RorudiVurError::voiceNotFound("zf_404", RorudiVurVariant::mandarin,
                                      RorudiVurVariant(RorudiVurVariant::mandarin).knownVoices())
            .what();
    // Cleaning removes single characters and keeps letters, digits and underscores: "../af_heart"
    // becomes "af_heart", and "日本/_1!" becomes "日本_1", with the text on both sides of the slash
    // kept. "--" leaves nothing and is refused before a request is made. English packs lie beside
    // the models and are tried as .bin, then as JSON; Mandarin packs lie under voices/ and have
    // the .bin form alone.
    const std::vector<VoiceCase> cases{
        {"path parts are dropped; a cached pack is used unmeasured", "../af_heart", RorudiVurVariant::english,
         "af_heart.bin", "af_heart.bin", {}, ""},
        {"letters and digits of any script survive", "日本/_1!", RorudiVurVariant::english, "日本_1.bin",
         "日本_1.bin", {}, ""},
        {"nothing left after cleaning", "--", RorudiVurVariant::english, "", "", {},
         "RorudiVur download failed: Invalid voice name: --"},
        {"english pack from the ANE folder", "af_bella", RorudiVurVariant::english, "", "af_bella.bin",
         {"ANE/af_bella.bin"}, ""},
        {"mandarin pack from its voices folder", "zf_001", RorudiVurVariant::mandarin, "", "voices/zf_001.bin",
         {"ANE-zh/voices/zf_001.bin"}, ""},
        {"mandarin has no JSON fallback", "zf_404", RorudiVurVariant::mandarin, "", "",
         {"ANE-zh/voices/zf_404.bin"}, mandarinRefusal},
        {"english without either form", "zz_none", RorudiVurVariant::english, "", "",
         {"ANE/zz_none.bin", "voices/zz_none.json"}, englishRefusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per row, so a pack fetched for one voice cannot pass as a cache hit for the
        // next.
        rorudivurfixtures::TemporaryFolder repository;
        // Four bytes instead of 522240: getting this file back unchanged shows that an existing
        // pack is accepted by its presence, without a size check.
        if (!c.cachedFile.empty()) rorudivurfixtures::writeText(repository.path() / c.cachedFile, "tiny");
        hub_.clearRequests();
        try {
            const fs::path file = Downloader::ensureVoicePack(c.voice, repository.path(), c.variant);
            // Reached when nothing was thrown, so a row that expects an error fails here.
            EXPECT_TRUE(c.error.empty()) << "no error for " << c.voice;
            EXPECT_EQ(file, repository.path() / c.expectedFile);
            if (c.cachedFile.empty()) {
                EXPECT_EQ(fs::file_size(file), 522240u);
            } else {
                EXPECT_EQ(rorudivurhub::fileText(file), "tiny");
            }
        } catch (const RorudiVurError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        // Requests are compared in the order they were made, which is what proves that the .bin
        // form is tried before the JSON form.
        std::vector<std::string> asked;
        for (const auto& request : hub_.requests()) asked.push_back(request.path);
        // This has to be an ASSERT: the loop below indexes expectedRequests by the positions of
        // asked and would read past its end if more requests were made.
        ASSERT_EQ(asked.size(), c.expectedRequests.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            EXPECT_TRUE(asked[i].ends_with(c.expectedRequests[i])) << asked[i];
        }
        if (!c.error.empty()) {
            // An empty voices folder may stay behind after a refusal, since a pack kept in a
            // subfolder needs that folder; a file in it may not, because the next call would take
            // it for a cached pack.
            EXPECT_TRUE(fs::is_empty(repository.path()) ||
                        (fs::is_directory(repository.path() / "voices") && fs::is_empty(repository.path() / "voices")))
                << "a refused voice leaves no file";
        }
    }
}

// Round trip: known storage is written out as JSON rows, served by the hub, converted to .bin by
// the downloader and loaded again. Spanish is used here and follows the same ANE/ then voices/
// route as English.
TEST_F(RorudiVurResourceDownloaderTests, EnglishVoiceFallsBackToTheJsonFormAndConvertsIt) {
    const auto storage = rorudivurfixtures::indexedVoicePackStorage();
    const std::string json = rorudivurfixtures::jsonVoicePack(rorudivurfixtures::jsonVoicePackRows(storage));
    hub_.addFile(rorudivurhub::kokoroRepoId, "voices/x.json", json);
    // A ".bin" one byte short is not accepted either.
    hub_.addFile(rorudivurhub::kokoroRepoId, "ANE/short.bin", std::string(522239, '\0'));
    // Gives the voice with the truncated .bin a valid JSON form, so the fallback has something to
    // succeed with after the size is rejected.
    hub_.addFile(rorudivurhub::kokoroRepoId, "voices/short.json", json);

    // "x" has its JSON form added above and "short" has both forms, yet the expected requests are
    // the same: the .bin once, then the JSON once. The loop variable is a std::string so that the
    // + expressions below concatenate.
    for (const std::string voice : {"x", "short"}) {
        SCOPED_TRACE(voice);
        rorudivurfixtures::TemporaryFolder repository;
        hub_.clearRequests();
        sink_->clear();
        const fs::path file = Downloader::ensureVoicePack(voice, repository.path(), RorudiVurVariant::spanish);
        EXPECT_EQ(file, repository.path() / (voice + ".bin"));
        // Comparing the loaded storage with the source catches a wrong row order or lost
        // precision, which a size check would miss.
        EXPECT_EQ(RorudiVurVoicePack::load(file).storage(), storage);
        EXPECT_EQ(fileRequests("ANE/" + voice + ".bin"), 1u);
        EXPECT_EQ(fileRequests("voices/" + voice + ".json"), 1u);
        // The JSON size is divided as an integer, so the message rounds down: 2047 bytes would be
        // reported as 1 KB.
        EXPECT_EQ(downloaderMessageCount("Converted voice pack '" + voice + "' from voices/" + voice + ".json (" +
                                         std::to_string(json.size() / 1024) + " KB \u2192 510 KB)"),
                  1u);
    }
}

// The body is well-formed JSON, but its single row holds two numbers and does not make a voice
// pack. The failed conversion is reported as voiceNotFound with the voice name, the same kind a
// caller gets when neither form exists.
TEST_F(RorudiVurResourceDownloaderTests, UndecodableJsonVoiceIsNotFoundAndWritesNothing) {
    hub_.addFile(rorudivurhub::kokoroRepoId, "voices/bad.json", R"({"1": [1, 2]})");
    rorudivurfixtures::TemporaryFolder repository;
    try {
        Downloader::ensureVoicePack("bad", repository.path(), RorudiVurVariant::english);
        // Without this line, a call that returned normally would skip the catch block and the test
        // would pass.
        ADD_FAILURE() << "no error";
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::voiceNotFound);
        EXPECT_EQ(error.text(), "bad");
    }
    // A leftover bad.bin would be accepted by the next call, because cached packs are not
    // measured.
    EXPECT_FALSE(fs::exists(repository.path() / "bad.bin"));
}

// The two lexicon methods return different things: the English one an optional folder that
// contains the file, the general one the path of the file itself.
TEST_F(RorudiVurResourceDownloaderTests, LexiconCachesAreFilesInTheKokoroFolder) {
    const auto english = Downloader::ensureEnglishLexicon(std::nullopt);
    ASSERT_TRUE(english.has_value());
    EXPECT_EQ(*english, cacheRoot() / "Models" / "kokoro");
    EXPECT_EQ(rorudivurhub::fileText(*english / "us_lexicon_cache.json"),
              rorudivurfixtures::hubFileContent("us_lexicon_cache.json"));

    const fs::path french = Downloader::ensureLexiconCache("fr_lexicon_cache.json", std::nullopt);
    EXPECT_EQ(french, cacheRoot() / "Models" / "kokoro" / "fr_lexicon_cache.json");
    EXPECT_EQ(rorudivurhub::fileText(french), rorudivurfixtures::hubFileContent("fr_lexicon_cache.json"));

    // Repeating both calls must yield the same paths without touching the hub, so the presence of
    // the files is enough.
    hub_.clearRequests();
    EXPECT_EQ(Downloader::ensureLexiconCache("fr_lexicon_cache.json", std::nullopt), french);
    EXPECT_EQ(Downloader::ensureEnglishLexicon(std::nullopt), english);
    EXPECT_TRUE(hub_.requests().empty());
}

// The same 404 has two outcomes. The English lexicon has a fallback, so its absence gives nullopt
// and one warning; for another language the download error is thrown to the caller.
TEST_F(RorudiVurResourceDownloaderTests, MissingLexiconIsAnErrorOrForEnglishOneWarning) {
    fs::remove(hubRoot() / "us_lexicon_cache.json");
    fs::remove(hubRoot() / "fr_lexicon_cache.json");

    EXPECT_EQ(Downloader::ensureEnglishLexicon(modelsRoot()), std::nullopt);
    const auto logged = warnings("RorudiVurResourceDownloader");
    // ASSERT guards the logged[0] access that follows.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message,
              "English lexicon cache unavailable (Unexpected response (status 404) while downloading "
              "us_lexicon_cache.json) \u2014 falling back to BART G2P only");

    try {
        Downloader::ensureLexiconCache("fr_lexicon_cache.json", modelsRoot());
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading fr_lexicon_cache.json");
    }
    EXPECT_FALSE(fs::exists(modelsRoot() / "kokoro" / "fr_lexicon_cache.json"));

    ModelHub::setOfflineMode(false);
    // The cache root is redirected to a path that the next statement occupies with a regular file,
    // so no directory can be created beneath it. That makes the call fail before a download could
    // start.
    environment_.set("XDG_CACHE_HOME", (temp_.path() / "blocked").string());
    rorudivurfixtures::writeText(temp_.path() / "blocked", "a file where the cache root should go");
    // Drops the warning of the 404 case, so the count of one below belongs to the blocked cache
    // root.
    sink_->clear();
    EXPECT_EQ(Downloader::ensureEnglishLexicon(std::nullopt), std::nullopt) << "a cache root error is not thrown";
    EXPECT_EQ(warnings("RorudiVurResourceDownloader").size(), 1u);
}

// The shared assets go into the "kokoro" folder under the given root, separate from the folder of
// a model variant.
TEST_F(RorudiVurResourceDownloaderTests, SharedG2PModelsAreFetchedIntoTheKokoroFolderOnce) {
    Downloader::ensureG2PAssets(modelsRoot());
    const fs::path folder = modelsRoot() / "kokoro";
    EXPECT_TRUE(fs::exists(folder / "G2PEncoder.mlmodelc/model.mil"));
    EXPECT_TRUE(fs::exists(folder / "G2PDecoder.mlmodelc/coremldata.bin"));
    EXPECT_EQ(rorudivurhub::fileText(folder / "g2p_vocab.json"), rorudivurfixtures::hubFileContent("g2p_vocab.json"));
    EXPECT_EQ(downloaderMessageCount("Downloading shared kokoro G2P assets from HuggingFace..."), 1u);

    hub_.clearRequests();
    sink_->clear();
    Downloader::ensureG2PAssets(modelsRoot());
    EXPECT_TRUE(hub_.requests().empty());
    // A repeated call is silent here, unlike ensureModels, which logs that it found its models in
    // the cache.
    EXPECT_TRUE(downloaderMessages().empty());
}

// Completeness is judged per bundle: a damaged encoder is repaired while an intact decoder next to
// it is left alone.
TEST_F(RorudiVurResourceDownloaderTests, OnlyIncompleteMultilingualBundlesAreFetched) {
    const fs::path folder = modelsRoot() / "kokoro";
    // Both bundles start complete with the text "cached", then the encoder loses its weight file.
    // That marker later tells files that were kept from files that were downloaded.
    rorudivurfixtures::writeCompiledBundleFiles(folder / "MultilingualG2PDecoder.mlmodelc", "cached");
    rorudivurfixtures::writeCompiledBundleFiles(folder / "MultilingualG2PEncoder.mlmodelc", "cached");
    fs::remove(folder / "MultilingualG2PEncoder.mlmodelc/weights/weight.bin");

    Downloader::ensureMultilingualG2PAssets(modelsRoot());
    EXPECT_EQ(fileRequests("MultilingualG2PEncoder.mlmodelc/weights/weight.bin"), 1u);
    EXPECT_EQ(hub_.requests("MultilingualG2PDecoder.mlmodelc/model.mil").size(), 0u);
    // Broader than the check for model.mil above: no requested path may mention the decoder at
    // all.
    for (const auto& request : hub_.requests()) EXPECT_EQ(request.path.find("Decoder"), std::string::npos) << request.path;
    // The hub serves the bundle's own name as the content of this file, so the comparison proves
    // it came from the hub and is not a leftover "cached" file.
    EXPECT_EQ(rorudivurhub::fileText(folder / "MultilingualG2PEncoder.mlmodelc/weights/weight.bin"),
              "MultilingualG2PEncoder.mlmodelc");
    EXPECT_EQ(rorudivurhub::fileText(folder / "MultilingualG2PDecoder.mlmodelc/model.mil"), "cached");
    EXPECT_EQ(downloaderMessageCount("Downloading MultilingualG2PEncoder.mlmodelc from HuggingFace..."), 1u);
    EXPECT_FALSE(fs::exists(cacheRoot()));
}

// Covers a normal fetch of the pinyin tables, then two failures, a status 500 and a broken
// transfer, that must reach the caller and leave no file.
TEST_F(RorudiVurResourceDownloaderTests, MandarinPinyinTablesAreFetchedAndAServerErrorIsThrown) {
    rorudivurfixtures::TemporaryFolder repository;
    const fs::path folder = Downloader::ensureMandarinG2P(repository.path());
    EXPECT_EQ(folder, repository.path() / "g2p");
    EXPECT_EQ(rorudivurhub::fileText(folder / "pinyin_single.bin"),
              rorudivurfixtures::hubFileContent("ANE-zh/assets/pinyin_single.bin"));
    EXPECT_EQ(downloaderMessageCount("Downloading Mandarin G2P asset 'pinyin_phrases.bin' from "
                                     "Corvane/kokoro-82m-coreml/ANE-zh/assets/..."),
              1u);
    // Taken from the fixture's content, so the expected message follows the test data; the integer
    // division matches the rounding in the log.
    const std::size_t phrasesKB = rorudivurfixtures::hubFileContent("ANE-zh/assets/pinyin_phrases.bin").size() / 1024;
    EXPECT_EQ(downloaderMessageCount("Cached pinyin_phrases.bin (" + std::to_string(phrasesKB) + " KB)"), 1u);

    // A second, empty repository is needed, since in the first one the table already exists and
    // the scripted fault would not be reached.
    rorudivurfixtures::TemporaryFolder failing;
    hub_.script(rorudivurhub::kokoroRepoId, "ANE-zh/assets/pinyin_phrases.bin", {testsupport::HubFault::status(500)});
    try {
        Downloader::ensureMandarinG2P(failing.path());
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_STREQ(error.what(), "Unexpected response (status 500) while downloading Mandarin G2P asset pinyin_phrases.bin");
        EXPECT_EQ(error.statusCode(), 500);
    }
    // Being empty also shows the order: pinyin_single.bin was not written before
    // pinyin_phrases.bin failed. The g2p folder itself must exist by then, because fs::is_empty
    // throws for a missing path.
    EXPECT_TRUE(fs::is_empty(failing.path() / "g2p"));

    // A transfer cut off midway leaves nothing under the final name.
    hub_.script(rorudivurhub::kokoroRepoId, "ANE-zh/assets/pinyin_phrases.bin", {testsupport::HubFault::dropAfter(4)});
    // Which exception a dropped connection produces is left open; what counts is that the call
    // fails and that no partial file could be mistaken for a finished table.
    EXPECT_ANY_THROW(Downloader::ensureMandarinG2P(failing.path()));
    EXPECT_TRUE(fs::is_empty(failing.path() / "g2p"));
}

// The tables are fetched in the order start, trans, emit. With trans missing on the hub, start
// stays on disk, emit is not requested and the result is nullopt with a warning, not an exception.
TEST_F(RorudiVurResourceDownloaderTests, JiebaTablesStopAtTheFirstUnavailableOne) {
    fs::remove(hubRoot() / "ANE-zh/assets/jieba_hmm_trans.bin");
    rorudivurfixtures::TemporaryFolder repository;
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(repository.path()), std::nullopt);
    EXPECT_TRUE(fs::exists(repository.path() / "g2p/jieba_hmm_start.bin"));
    EXPECT_FALSE(fs::exists(repository.path() / "g2p/jieba_hmm_trans.bin"));
    EXPECT_EQ(fileRequests("jieba_hmm_emit.bin"), 0u);
    const auto logged = warnings("RorudiVurResourceDownloader");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message,
              "Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 404) while downloading "
              "jieba HMM asset jieba_hmm_trans.bin); HMM segmentation disabled.");

    // Rewrites the hub tree, which brings the deleted table back, so the second call can finish
    // what the first one began.
    rorudivurfixtures::writeKokoroHubRepository(hubRoot());
    hub_.clearRequests();
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(repository.path()), repository.path() / "g2p");
    EXPECT_EQ(fileRequests("jieba_hmm_start.bin"), 0u) << "what an earlier call wrote counts as present";
    EXPECT_EQ(fileRequests("jieba_hmm_emit.bin"), 1u);
}

// The method fetches the text files but not the model bundle, and returns the folder once both are
// there.
TEST_F(RorudiVurResourceDownloaderTests, G2pwNeedsItsTextFilesAndTheBundle) {
    rorudivurfixtures::TemporaryFolder repository;
    const fs::path folder = repository.path() / "g2pw";
    EXPECT_EQ(Downloader::ensureMandarinG2pw(repository.path()), std::nullopt);
    EXPECT_EQ(rorudivurhub::fileText(folder / "POLYPHONIC_CHARS.txt"),
              rorudivurfixtures::hubFileContent("ANE-zh/g2pw/POLYPHONIC_CHARS.txt"));
    EXPECT_EQ(fileRequests("g2pw/vocab.txt"), 1u);
    EXPECT_EQ(hub_.requests("coremldata.bin").size(), 0u) << "the bundle comes with the Mandarin models";
    const std::string missing = "g2pW CoreML bundle missing at " + (folder / "g2pw.mlmodelc").string() +
                                " \u2014 Mandarin G2P will run dict-only";
    EXPECT_EQ(downloaderMessageCount(missing), 1u);

    // The text files are now cached, so nothing is requested, yet the result remains nullopt: the
    // bundle is still missing, and the method does not try to download it.
    hub_.clearRequests();
    EXPECT_EQ(Downloader::ensureMandarinG2pw(repository.path()), std::nullopt);
    EXPECT_TRUE(hub_.requests().empty());

    // Placing the bundle on disk, as a model download would, is the single change needed to turn
    // nullopt into the folder.
    rorudivurfixtures::writeCompiledBundleFiles(folder / "g2pw.mlmodelc", "g2pw");
    EXPECT_EQ(Downloader::ensureMandarinG2pw(repository.path()), folder);

    // An empty repository makes the text files necessary again. vocab.txt is asked for first, so
    // its 404 ends the call before POLYPHONIC_CHARS.txt is requested.
    rorudivurfixtures::TemporaryFolder other;
    fs::remove(hubRoot() / "ANE-zh/g2pw/vocab.txt");
    sink_->clear();
    EXPECT_EQ(Downloader::ensureMandarinG2pw(other.path()), std::nullopt);
    EXPECT_EQ(downloaderMessageCount("g2pW asset 'vocab.txt' unavailable (Unexpected response (status 404) while "
                                     "downloading Mandarin g2pW asset vocab.txt) \u2014 Mandarin G2P will run dict-only"),
              1u);
    EXPECT_EQ(fileRequests("POLYPHONIC_CHARS.txt"), 0u);
}

// Unlike voice packs, these files are checked on later calls too, so a damaged cached copy is
// replaced and not returned.
TEST_F(RorudiVurResourceDownloaderTests, JapaneseFilesAreValidatedOnEveryCall) {
    rorudivurfixtures::TemporaryFolder repository;
    const fs::path folder = Downloader::ensureJapaneseG2P(repository.path());
    EXPECT_EQ(folder, repository.path() / "g2p");
    for (const auto& name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
        EXPECT_EQ(rorudivurhub::fileText(folder / name), rorudivurhub::fileText(hubRoot() / "ANE-ja/assets" / name))
            << name;
    }
    EXPECT_EQ(downloaderMessageCount("Downloading Japanese G2P asset 'sys.dic' from "
                                     "Corvane/kokoro-82m-coreml/ANE-ja/assets/..."),
              1u);

    // The file still exists but is empty, so a check for existence alone would accept it.
    rorudivurfixtures::writeText(folder / "ja_words.txt", "");
    hub_.clearRequests();
    sink_->clear();
    EXPECT_EQ(Downloader::ensureJapaneseG2P(repository.path()), folder);
    EXPECT_EQ(rorudivurhub::fileText(folder / "ja_words.txt"), rorudivurfixtures::hubFileContent("ANE-ja/assets/ja_words.txt"));
    const auto logged = warnings("RorudiVurResourceDownloader");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message,
              "Cached Japanese G2P asset 'ja_words.txt' rejected (modelNotLoaded(\"Japanese G2P asset ja_words.txt is "
              "empty\")); re-downloading");
    // One request in total means the other four files passed their check and were not fetched
    // again; the ASSERT also protects the index on the next line.
    ASSERT_EQ(hub_.requests().size(), 1u);
    EXPECT_TRUE(hub_.requests()[0].path.ends_with("ANE-ja/assets/ja_words.txt"));
}

// Replacing a damaged file begins with removing it. If that removal fails, the error must reach
// the caller and the damaged file must not be returned as usable.
TEST_F(RorudiVurResourceDownloaderTests, JapaneseFileThatCannotBeRemovedIsAnErrorNotAHandOff) {
    rorudivurfixtures::TemporaryFolder repository;
    Downloader::ensureJapaneseG2P(repository.path());
    const fs::path matrix = repository.path() / "g2p/matrix.bin";
    // Two bytes are not a valid matrix, so the next call rejects the file and tries to remove it.
    rorudivurfixtures::writeText(matrix, "xx");
    // Swaps the deletion step for one that throws, which gives the same failure on every platform
    // without changing folder permissions.
    Downloader::setItemRemover([](const fs::path& item) { throw platform::FileError(EACCES, "remove", item); });
    hub_.clearRequests();
    try {
        Downloader::ensureJapaneseG2P(repository.path());
        ADD_FAILURE() << "the invalid file was handed on";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.path(), matrix);
    }
    EXPECT_EQ(rorudivurhub::fileText(matrix), "xx");
    // No request was made, so removal comes before the download: when it fails, the old bytes stay
    // in place and the hub is not contacted.
    EXPECT_TRUE(hub_.requests().empty());
}

// A 404 in the middle of the list shows the order: unk.dic is already stored, char.bin fails, and
// matrix.bin is not requested. Files fetched before the failure are kept.
TEST_F(RorudiVurResourceDownloaderTests, FailedJapaneseFetchIsThrown) {
    fs::remove(hubRoot() / "ANE-ja/assets/char.bin");
    rorudivurfixtures::TemporaryFolder repository;
    try {
        Downloader::ensureJapaneseG2P(repository.path());
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading Japanese G2P asset char.bin");
    }
    EXPECT_TRUE(fs::exists(repository.path() / "g2p/unk.dic"));
    EXPECT_FALSE(fs::exists(repository.path() / "g2p/char.bin"));
    EXPECT_EQ(fileRequests("matrix.bin"), 0u);
}

}  // namespace
}  // namespace velora
