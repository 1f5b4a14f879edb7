/*
 * Runs Model::download against a scripted hub and looks at the folders it leaves behind. Files
 * arrive one after another in a work folder, each under a partial name until it is complete, and
 * the whole set then moves to the destination. A failed run leaves its finished files in the work
 * folder, and the next run fetches only the others. The fixture gives each test its own home
 * folder and hub table, so the tests share no state.
 */
#include "tamo/models/Model.h"

#include "platform/error/URLError.h"
#include "tamo/models/Fetch.h"
#include "tamo/models/ModelError.h"
#include "tamo/models/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>

#include <mutex>

namespace tamo {
namespace {

namespace fsys = std::filesystem;
using testing::HubTable;
using testing::ModelHome;
using testsupport::HubFault;

// Progress fractions as reported, from whatever thread reports them.
class ProgressLog {
public:
    // The callback holds a pointer to this log, so the log must outlive the download that reports
    // to it.
    Model::Progress callback() {
        return [this](double fraction) {
            std::lock_guard lock(mutex_);
            fractions_.push_back(fraction);
        };
    }
    // Returns a copy made under the lock, so a caller can walk it while reports still arrive.
    std::vector<double> fractions() const {
        std::lock_guard lock(mutex_);
        return fractions_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<double> fractions_;
};

// Searches subfolders too, because a partial lies beside its target file. Errors end the walk
// instead of throwing, so a folder that does not exist gives an empty list.
std::vector<fsys::path> partialsUnder(const fsys::path& folder) {
    std::vector<fsys::path> found;
    std::error_code error;
    for (fsys::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(".partial-")) found.push_back(it->path());
    }
    return found;
}

std::string read(const fsys::path& path) { return testing::readFile(path); }

class ModelDownload : public ::testing::Test {
protected:
    fsys::path folder() const { return home.data() / "Tamo/Models/speech"; }
    fsys::path work() const { return Model::workFolder(folder()); }
    fsys::path download(ProgressLog& progress) {
        return Model::download(table.files, table.base(), folder(), progress.callback());
    }
    // The least a resumed run may report first when a/b.bin is already there: its bytes count as
    // done from the start.
    double shareOfFirstFile() const {
        return static_cast<double>(table.files[0].size) / static_cast<double>(table.total());
    }

    ModelHome home;
    HubTable table;
};

TEST_F(ModelDownload, FetchesEveryFileIntoTheWorkFolderAndMovesItIntoPlace) {
    ProgressLog progress;
    EXPECT_EQ(download(progress), folder());

    for (std::size_t i = 0; i < table.files.size(); ++i) {
        EXPECT_EQ(read(folder() / table.files[i].path), table.bodies[i]) << table.files[i].path;
    }
    // The work folder is moved, not copied, so a finished download leaves none behind.
    EXPECT_FALSE(fsys::exists(work()));
    EXPECT_TRUE(partialsUnder(folder()).empty());

    const auto fractions = progress.fractions();
    ASSERT_FALSE(fractions.empty());
    // Equal neighbours are allowed here; what may not happen is a step backwards.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GT(fractions.front(), 0.0);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

TEST_F(ModelDownload, ReplacesAnOldFolderAndKeepsNothingOfIt) {
    // One old file has no counterpart in the table and one shares a name with a new file. The
    // first must vanish and the second must change, which shows that the folder is replaced as a
    // whole and not merged.
    testing::writeBytes(folder() / "stale.bin", "old");
    testing::writeBytes(folder() / "c.bin", "old");
    ProgressLog progress;
    download(progress);
    EXPECT_FALSE(fsys::exists(folder() / "stale.bin"));
    EXPECT_EQ(read(folder() / "c.bin"), table.bodies[1]);
}

TEST_F(ModelDownload, BodiesAreWrittenInsideTheDestinationFolder) {
    // Looked at while the large file is under way.
    std::vector<fsys::path> seen;
    std::mutex mutex;
    Model::download(table.files, table.base(), folder(), [&](double) {
        std::lock_guard lock(mutex);
        // Only the first sighting is kept: later reports may come when this partial is gone or
        // another file is being written.
        if (seen.empty()) seen = partialsUnder(work());
    });
    ASSERT_EQ(seen.size(), 1u);
    // The first file is a/b.bin, so its partial belongs in the work folder's own "a" and not at
    // the top.
    EXPECT_EQ(seen[0].parent_path(), work() / "a");
}

TEST_F(ModelDownload, RefusedFileFailsWithItsStatusAndKeepsTheFilesBeforeIt) {
    // c.bin is second in the table, so the failure comes after one file is complete and before the
    // last is fetched.
    table.hub.script(HubTable::repo, "c.bin", {HubFault::status(404)});
    ProgressLog progress;
    try {
        download(progress);
        FAIL() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.domain(), "Tamo");
        EXPECT_EQ(error.code(), 404);
        EXPECT_STREQ(error.what(), "HTTP 404");
    }
    EXPECT_EQ(read(work() / "a/b.bin"), table.bodies[0]);
    EXPECT_FALSE(fsys::exists(work() / "c.bin"));
    // Nothing appears at the destination until every file has arrived, so a failed first download
    // cannot pass for an installed model.
    EXPECT_FALSE(fsys::exists(folder()));
    EXPECT_TRUE(partialsUnder(work()).empty());
}

TEST_F(ModelDownload, WrongDigestNamesTheFileAndTheNextRunFetchesOnlyWhatIsMissing) {
    table.hub.addFile(HubTable::repo, "c.bin", "not the file");
    ProgressLog first;
    try {
        download(first);
        FAIL() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.domain(), "Tamo");
        EXPECT_EQ(error.code(), 2);
        EXPECT_STREQ(error.what(), "c.bin does not match its checksum");
    }
    EXPECT_EQ(read(work() / "a/b.bin"), table.bodies[0]);
    EXPECT_FALSE(fsys::exists(work() / "c.bin"));
    EXPECT_TRUE(partialsUnder(work()).empty());

    table.hub.addFile(HubTable::repo, "c.bin", table.bodies[1]);
    // Forgets the first run's requests, so the counts below belong to the second run alone.
    table.hub.clearRequests();
    ProgressLog second;
    download(second);
    EXPECT_TRUE(table.hub.requests("b.bin").empty());
    EXPECT_EQ(table.hub.requests("c.bin").size(), 1u);
    EXPECT_EQ(read(folder() / "c.bin"), table.bodies[1]);
    EXPECT_GE(second.fractions().front(), shareOfFirstFile());
}

TEST_F(ModelDownload, DroppedConnectionFailsAndTheNextRunResumesAtTheFileItBroke) {
    // The body breaks off after 300 * 1024 = 307200 bytes, which surfaces as a URLError and not as
    // a ModelError.
    table.hub.script(HubTable::repo, "c.bin", {HubFault::dropAfter(300 * 1024)});
    ProgressLog first;
    EXPECT_THROW(download(first), platform::URLError);
    EXPECT_EQ(read(work() / "a/b.bin"), table.bodies[0]);
    EXPECT_FALSE(fsys::exists(work() / "c.bin"));
    EXPECT_TRUE(partialsUnder(work()).empty());

    table.hub.clearRequests();
    ProgressLog second;
    download(second);
    EXPECT_TRUE(table.hub.requests("b.bin").empty());
    // The broken partial was deleted, so c.bin is fetched again from its first byte; resuming
    // works by whole files.
    EXPECT_EQ(table.hub.requests("c.bin").size(), 1u);
    EXPECT_EQ(table.hub.requests("vocab.json").size(), 1u);
    EXPECT_GE(second.fractions().front(), shareOfFirstFile());
    EXPECT_EQ(read(folder() / "vocab.json"), table.bodies[2]);
}

TEST_F(ModelDownload, LeftFileWithTheRightSizeButAnotherDigestIsFetchedAgain) {
    // The size matches and only the content differs, so a check by size alone would accept this
    // file.
    testing::writeBytes(work() / "a/b.bin", std::string(table.bodies[0].size(), 'x'));
    ProgressLog progress;
    download(progress);
    EXPECT_EQ(table.hub.requests("b.bin").size(), 1u);
    EXPECT_EQ(read(folder() / "a/b.bin"), table.bodies[0]);
}

TEST_F(ModelDownload, LeftoversOfAKilledRunGoButALiveDownloadsFileStays) {
    const fsys::path stale = work() / "a/.partial-6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const fsys::path live = work() / ".partial-0E984725-C51C-4BF4-9960-E1C80E27ABA0";
    // This name has the prefix but no UUID after it, so the sweep must not take it for one of its
    // own files.
    const fsys::path foreign = work() / ".partial-notes";
    testing::writeBytes(stale, "half a body");
    testing::writeBytes(live, "being written");
    testing::writeBytes(foreign, "someone else's");
    const int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The lock marks a partial as still being written. flock belongs to the open file description,
    // so the sweep's own attempt conflicts with it even inside this same process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    // The stale partial lies in the subfolder "a", so only a recursive sweep reaches it.
    Fetch::removeStalePartials(work(), /*recursive=*/true);
    ::close(fd);
    EXPECT_FALSE(fsys::exists(stale));
    EXPECT_TRUE(fsys::exists(live));
    EXPECT_TRUE(fsys::exists(foreign));

    // A whole download sweeps too, so nothing of the killed run reaches the folder.
    testing::writeBytes(stale, "half a body");
    ProgressLog progress;
    download(progress);
    EXPECT_FALSE(fsys::exists(folder() / "a" / stale.filename()));
}

}  // namespace
}  // namespace tamo
