/*
 * Checks that each chunk length in milliseconds maps to its own repository, folder name and
 * subdirectory and back to its number, and that other numbers give no value.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronChunkSize.h"

#include <gtest/gtest.h>

namespace {

using velora::NemotronChunkSize;
using velora::Repo;

TEST(NemotronChunkSize, CasesRepositoriesAndFolders) {
    const struct {
        std::int64_t raw;
        NemotronChunkSize size;
        Repo repo;
        const char* folderName;
        const char* subdirectory;
    } cases[] = {
        {2240, NemotronChunkSize::ms2240, Repo::nemotronStreaming2240, "nemotron-streaming/2240ms", "nemotron_coreml_2240ms"},
        {1120, NemotronChunkSize::ms1120, Repo::nemotronStreaming1120, "nemotron-streaming/1120ms", "nemotron_coreml_1120ms"},
        {560, NemotronChunkSize::ms560, Repo::nemotronStreaming560, "nemotron-streaming/560ms", "nemotron_coreml_560ms"},
    };
    std::vector<NemotronChunkSize> order;
    for (const auto& c : cases) {
        const auto size = NemotronChunkSize::fromRawValue(c.raw);
        ASSERT_TRUE(size.has_value()) << c.raw;
        EXPECT_EQ(*size, c.size);
        EXPECT_EQ(size->rawValue(), c.raw);
        EXPECT_EQ(size->repo(), c.repo);
        EXPECT_EQ(size->repo().folderName(), c.folderName);
        EXPECT_EQ(size->subdirectory(), c.subdirectory);
        order.push_back(c.size);
    }
    // The table is also the expected order, longest chunk first, so reordering its rows breaks
    // this check.
    EXPECT_EQ(NemotronChunkSize::allCases(), order);
    // Matching is exact: 2241 is not rounded to 2240, and neither the sign of -560 nor the extra
    // digit of 5600 is forgiven.
    for (std::int64_t raw : {1000, 0, -560, 2241, 5600}) EXPECT_FALSE(NemotronChunkSize::fromRawValue(raw)) << raw;
}

}  // namespace
