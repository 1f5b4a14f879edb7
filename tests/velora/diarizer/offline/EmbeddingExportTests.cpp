/*
 * Writes timed embeddings to JSON files in a temporary folder, then reads the files back to check
 * their content. A shared builder supplies records whose numbers are awkward to print, and a
 * fixture supplies the folder, the logger and a captured log. The tests cover an exact round trip,
 * replacement of an earlier file, and the two ways an export fails. In the failure cases they also
 * look at the disk, because a failed export must neither leave a new file nor alter an old one.
 */
#include "velora/diarizer/offline/EmbeddingExport.h"

#include "platform/audio/TestAudio.h"
#include "platform/error/FileError.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/DecodingError.h"
#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>

namespace {

using velora::EmbeddingExport;
using velora::TimedEmbedding;

// Binary mode keeps line endings as stored, so the text compared is the bytes on disk. A file that
// cannot be opened reads as an empty string.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// 1.0 / 3, 1.0 / 7 and 0.1f have no exact binary form, so a writer that printed too few digits
// would fail the equality checks. Chunk number is added to both times, which keeps records
// distinguishable.
TimedEmbedding sample(int chunk, float value) {
    TimedEmbedding embedding;
    embedding.chunkIndex = chunk;
    embedding.speakerIndex = 2;
    embedding.startFrame = 7;
    embedding.endFrame = 300;
    embedding.frameWeights = {0.5f, 1.0f};  // not exported
    embedding.startTime = 0.1 + chunk;
    embedding.endTime = 1.0 / 3 + chunk;
    embedding.embedding256 = std::vector<float>(256, value);
    embedding.embedding256[1] = 0.1f;
    embedding.rho128 = std::vector<double>(128, 1.0 / 7);
    return embedding;
}

class EmbeddingExportFile : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    testaudio::TemporaryDirectory folder_;
    // Declared before scope_, which takes it as its argument.
    std::shared_ptr<velora::CapturingLogSink> sink_ = std::make_shared<velora::CapturingLogSink>();
    velora::ScopedLogSink scope_{sink_};
    velora::AppLogger logger_{"OfflineDiarizer"};
};

TEST_F(EmbeddingExportFile, WritesCompactNineKeyRecordsThatReadBackExactly) {
    const std::vector<TimedEmbedding> embeddings{sample(0, 0.25f), sample(1, -1e-7f), sample(2, 3.0f)};
    // Two cluster assignments for three embeddings, on purpose: the third record shows what a
    // missing assignment becomes.
    EmbeddingExport::exportEmbeddings(embeddings, {1, -2}, path("out.json"), logger_);
    const std::string text = readText(path("out.json"));
    // No key contains a space, so any blank or newline found here would come from indentation or
    // separators.
    EXPECT_EQ(text.find_first_of("\n "), std::string::npos);
    // The ordered variant keeps keys as they stand in the file. Plain nlohmann::json sorts them by
    // name, which would hide a change in the order checked below.
    const auto json = nlohmann::ordered_json::parse(text);
    ASSERT_EQ(json.size(), 3u);
    std::vector<std::string> keys;
    for (const auto& item : json[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"chunkIndex", "speakerIndex", "startFrame", "endFrame", "startTime",
                                              "endTime", "embedding256", "rho128", "cluster"}));
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& record = json[i];
        EXPECT_EQ(record["chunkIndex"], embeddings[i].chunkIndex);
        EXPECT_EQ(record["speakerIndex"], 2);
        EXPECT_EQ(record["startFrame"], 7);
        EXPECT_EQ(record["endFrame"], 300);
        // Compared with == rather than a tolerance: the printed decimal must parse back to the
        // very same double.
        EXPECT_EQ(record["startTime"].get<double>(), embeddings[i].startTime);
        EXPECT_EQ(record["endTime"].get<double>(), embeddings[i].endTime);
        EXPECT_EQ(record["embedding256"].get<std::vector<float>>(), embeddings[i].embedding256);
        EXPECT_EQ(record["rho128"].get<std::vector<double>>(), embeddings[i].rho128);
    }
    // -2 passes through; an embedding past the assignment list gets -1.
    EXPECT_EQ(json[0]["cluster"], 1);
    EXPECT_EQ(json[1]["cluster"], -2);
    EXPECT_EQ(json[2]["cluster"], -1);
    EXPECT_EQ(sink_->messages("OfflineDiarizer").back(), "Exported 3 embeddings to " + path("out.json"));
}

TEST_F(EmbeddingExportFile, EmptyListAndRepeatedExportReplaceTheFile) {
    EmbeddingExport::exportEmbeddings({sample(0, 1.0f)}, {0}, path("out.json"), logger_);
    // Writing to the same path again must leave exactly "[]", so the old record is neither kept
    // nor appended to.
    EmbeddingExport::exportEmbeddings({}, {}, path("out.json"), logger_);
    EXPECT_EQ(readText(path("out.json")), "[]");
    EXPECT_EQ(sink_->messages("OfflineDiarizer").back(), "Exported 0 embeddings to " + path("out.json"));
}

TEST_F(EmbeddingExportFile, NonFiniteValuesFailBeforeAnythingIsWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Four copies, each spoiled in a different field below, so a finiteness check that skipped one
    // of those fields would be noticed.
    std::vector<TimedEmbedding> bad(4, sample(0, 1.0f));
    bad[0].embedding256[9] = static_cast<float>(nan);
    bad[1].rho128[0] = std::numeric_limits<double>::infinity();
    bad[2].startTime = nan;
    bad[3].endTime = -std::numeric_limits<double>::infinity();
    // A good export comes first, giving the loop an existing file whose content must survive the
    // failures.
    EmbeddingExport::exportEmbeddings({sample(0, 1.0f)}, {0}, path("kept.json"), logger_);
    const std::string before = readText(path("kept.json"));
    for (const auto& embedding : bad) {
        // The bad record follows a good one, so writing records one by one as they are encoded
        // would leave a partial new.json.
        EXPECT_THROW(EmbeddingExport::exportEmbeddings({sample(0, 1.0f), embedding}, {0, 0}, path("new.json"), logger_),
                     velora::EncodingError);
        EXPECT_FALSE(std::filesystem::exists(path("new.json")));
        EXPECT_THROW(EmbeddingExport::exportEmbeddings({embedding}, {0}, path("kept.json"), logger_),
                     velora::EncodingError);
        EXPECT_EQ(readText(path("kept.json")), before);
    }
}

TEST_F(EmbeddingExportFile, MissingFolderIsTheFileSystemsError) {
    const std::string missing = path("absent/out.json");
    EXPECT_THROW(EmbeddingExport::exportEmbeddings({sample(0, 1.0f)}, {0}, missing, logger_), platform::FileError);
    // The exporter must not create the missing parent folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "absent"));
}

}  // namespace
