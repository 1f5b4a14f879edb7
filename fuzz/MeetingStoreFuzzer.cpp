// The meeting store over folders holding any meeting.json: listing, the
// launch's recovery of a recording (its end set, saved as processing),
// "Copy as Markdown" and deletion. The input is up to four records split at
// "\n%%%%\n"; its first byte picks the record acted on. Whatever a record
// says, acting on it changes its own folder only, and every listed meeting
// is one folder.
#include "FuzzInput.h"

#include "tamo/core/Library.h"

#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 4> folders{"1772700000000-aaaaaaaa", "1772700000001-bbbbbbbb",
                                             "1772700000002-cccccccc", "1772700000003-dddddddd"};

std::vector<std::string> records(std::string_view text) {
    std::vector<std::string> parts;
    constexpr std::string_view separator = "\n%%%%\n";
    while (parts.size() + 1 < folders.size()) {
        const size_t at = text.find(separator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
    parts.emplace_back(text);
    return parts;
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under the root with its bytes.
std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(tamo::Library::root(), error), end; !error && it != end;
         it.increment(error)) {
        const auto relative = fs::relative(it->path(), tamo::Library::root()).string();
        files[relative] = it->is_regular_file() ? contentsOf(it->path()) : std::string("/");
    }
    return files;
}

std::map<std::string, std::string> outside(const std::map<std::string, std::string>& files, const std::string& id) {
    std::map<std::string, std::string> rest;
    for (const auto& [path, bytes] : files) {
        if (path != id && !path.starts_with(id + "/")) rest.emplace(path, bytes);
    }
    return rest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    fuzzing::privateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    const auto pick = input.take<uint8_t>();
    const fs::path root = tamo::Library::root();
    fuzzing::resetFolder(root);
    const auto texts = records(input.rest());
    for (size_t i = 0; i < texts.size(); ++i) {
        fs::create_directories(root / folders[i]);
        fuzzing::writeFile(root / folders[i] / "meeting.json", texts[i]);
        fuzzing::writeFile(root / folders[i] / "others.pcm", "audio of " + std::string(folders[i]));
    }

    const auto listed = tamo::Library::all();
    std::set<std::string> ids;
    for (const auto& meeting : listed) {
        // One entry per folder, each naming a folder that exists.
        if (!ids.insert(meeting.id).second) __builtin_trap();
        if (std::find(folders.begin(), folders.begin() + texts.size(), meeting.id) == folders.begin() + texts.size()) {
            __builtin_trap();
        }
        (void)tamo::Library::markdown(meeting, tamo::Date{});
    }
    if (listed.empty()) return 0;

    tamo::Meeting meeting = listed[pick % listed.size()];
    const auto before = outside(snapshot(), meeting.id);
    fuzzing::refusalsAllowed([&] {
        meeting.endedAt = meeting.startedAt;
        meeting.status = tamo::Meeting::Status::processing;
        tamo::Library::save(meeting);
    });
    if (outside(snapshot(), meeting.id) != before) __builtin_trap();
    // What was saved reads back as saved, and saving it again changes nothing.
    for (const auto& again : tamo::Library::all()) {
        if (again.id != meeting.id) continue;
        const auto first = contentsOf(root / meeting.id / "meeting.json");
        fuzzing::refusalsAllowed([&] { tamo::Library::save(again); });
        if (contentsOf(root / meeting.id / "meeting.json") != first) __builtin_trap();
    }
    tamo::Library::deleteMeeting(meeting.id);
    if (outside(snapshot(), meeting.id) != before) __builtin_trap();
    if (fs::exists(root / meeting.id)) __builtin_trap();
    return 0;
}
