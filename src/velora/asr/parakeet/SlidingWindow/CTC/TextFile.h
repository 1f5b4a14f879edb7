// Reads a whole file into memory for the vocabulary and tokenizer readers;
// a file that cannot be opened or read throws platform::FileError naming it.
#pragma once

#include <filesystem>
#include <string>

namespace velora {

std::string readWholeTextFile(const std::filesystem::path& path);

}  // namespace velora
