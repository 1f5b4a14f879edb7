// "tamo --render-sounds <folder>": writes the seven sound effects as WAV files
// named "01 start.wav" to "07 hooray.wav" into an existing folder, replacing
// files of those names.
#pragma once

#include <filesystem>
#include <ostream>

namespace tamo::cli {

struct RenderSoundsCommand {
    // 0 when all seven were written; otherwise the error on `errors` and 1
    // (the files written before the failure stay). The folder is not created.
    static int run(const std::filesystem::path& folder, std::ostream& errors);

    // "%02d <name>.wav" for the sound numbered `number` from 1.
    static std::string fileName(int number, std::string_view name);
};

}  // namespace tamo::cli
