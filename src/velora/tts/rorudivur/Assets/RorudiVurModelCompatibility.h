// Recognises cached Kokoro stage bundles compiled before programs carried
// flexible-shape metadata: such a bundle's "model.mil" lacks the
// "[FlexibleShapeInformation =" attribute that newer runtimes need.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velora::RorudiVurModelCompatibility {

// The sibling folder a bundle is moved to while it is being replaced.
inline constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";

std::filesystem::path backupFolder(const std::filesystem::path& folder, std::string_view bundleName);

// Whether the bundle's "model.mil" can be read and holds the attribute
// anywhere (raw bytes, no decoding). A missing bundle is not current.
bool hasFlexibleShapeInformation(const std::filesystem::path& bundle);

// The names, ascending, whose bundle exists in `folder` and is not current.
// Never throws; a missing bundle is not listed.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const std::set<std::string>& modelNames);

}  // namespace velora::RorudiVurModelCompatibility
