// One gzip member written the same way on every build: the stored file name in
// the header, operating system 3 (Unix) and modification time 0, so equal
// contents give equal bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text_processing::fst {

std::vector<unsigned char> gzip_member(std::string_view contents, const std::string& stored_name);

}  // namespace text_processing::fst
