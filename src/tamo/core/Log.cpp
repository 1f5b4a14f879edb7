/*
 * Builds each log line in full on the calling thread, then hands it with its target file to one
 * serial queue that does the rotation and appending, so note does not wait for the disk. noteOnce
 * puts a process-wide set of seen events in front of that path and can park lines in memory while
 * a holder lives; settling the holder sends them down the same queue or drops them. flush waits
 * for an empty job behind the earlier ones, and report relies on it before reading the file back.
 * A failed open or write loses the line without telling the caller.
 */
#include "tamo/core/Log.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/fs/FileOperations.h"
#include "tamo/core/ApplicationSupport.h"

#include <QStringDecoder>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <utility>
#include <vector>

namespace tamo {

namespace {

constexpr std::uintmax_t rotationSize = 1048576;
constexpr std::size_t reportLines = 300;

// Shortest round-trip text, given a ".0" when it would read as an integer.
template <class Floating>
std::string shortest(Floating value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), result.ptr);
    // to_chars writes 3.0 as "3", which becomes "3.0" here; "0.25" and "1e-05" hold a character
    // outside the set and stay as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

platform::dispatch::SerialQueue& queue() {
    static platform::dispatch::SerialQueue logQueue("tamo.log");
    return logQueue;
}

std::filesystem::path rotated(const std::filesystem::path& file, int number) {
    return file.string() + "." + std::to_string(number);
}

// Each step on its own: a missing older copy must not stop the others.
void rotateIfLarge(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // A file that does not exist yet has no size, so the error ends the rotation here. A file of
    // exactly 1048576 bytes still takes one more line before it moves.
    if (error || size <= rotationSize) return;
    // The oldest copy goes first and the live file moves last, so each name is free before the
    // next file takes it.
    std::filesystem::remove(rotated(file, 2), error);
    std::filesystem::rename(rotated(file, 1), rotated(file, 2), error);
    std::filesystem::rename(file, rotated(file, 1), error);
}

void append(const std::filesystem::path& file, const std::string& line) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    rotateIfLarge(file);
    // The file is opened anew for each line, so after a rotation O_CREAT starts a fresh one.
    // O_NOFOLLOW makes the open fail when the log's name is a symbolic link.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;  // the line is dropped; logging never fails its caller
    try {
        // An exception must not get past this point, or the descriptor below would stay open and
        // the queue's job would throw.
        platform::fs::writeAll(fd, std::as_bytes(std::span(line.data(), line.size())), file);
    } catch (...) {
    }
    ::close(fd);
}

// Writes `text` into `file` on the log's queue, after every line noted before.
void appendLater(std::filesystem::path file, std::string text) {
    queue().async([file = std::move(file), text = std::move(text)] { append(file, text); });
}

std::optional<std::string> readUtf8(const std::filesystem::path& file) {
    std::string bytes;
    // A folder opens but throws on reading: it counts as unreadable.
    try {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) return std::nullopt;
        bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        if (stream.bad()) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The decoder only checks the bytes, which are returned unchanged. Stateless makes a sequence
    // cut off at the end count as an error instead of being kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return bytes;
}

std::deque<std::string> lastLines(const std::string& text, std::size_t count) {
    std::deque<std::string> lines;
    std::istringstream stream(text);
    for (std::string piece; std::getline(stream, piece, '\n');) {
        if (piece.empty()) continue;
        lines.push_back(std::move(piece));
        // Dropping from the front after each push bounds the memory: with a count of 300, the
        // 301st line pushes out the first. Empty lines were skipped before and do not count.
        if (lines.size() > count) lines.pop_front();
    }
    return lines;
}

}  // namespace

LogValue::LogValue(double value) : text_(shortest(value)) {}

LogValue::LogValue(float value) : text_(shortest(value)) {}

std::filesystem::path Log::file() { return ApplicationSupport::tamo() / "tamo.log"; }

std::string Log::line(Date at, std::string_view event, const Fields& fields) {
    std::string text = InternetDate::format(at);
    text += ' ';
    text += event;
    const char* separator = " ";
    for (const auto& [key, value] : fields) {
        text += separator;
        text += key;
        text += '=';
        text += value.text();
    }
    text += '\n';
    return text;
}

std::string Log::oneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        // Without the cast, a signed char would make the bytes of non-ASCII UTF-8 text negative,
        // and they would be blanked as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return line;
}

void Log::note(std::string_view event, const Fields& fields) {
    // The time and the place are fixed at the call, so lines keep call order
    // and land where the caller's environment pointed.
    appendLater(file(), line(std::chrono::system_clock::now(), event, fields));
}

namespace {

// What noteOnce has noted, and the lines it holds back (with the file each
// was meant for) while a holder lives.
struct OnceNotes {
    // Guards the three members below, since noteOnce may run on several threads at once.
    std::mutex mutex;
    std::set<std::string> noted;
    bool holding = false;
    std::vector<std::pair<std::filesystem::path, std::string>> held;
};

OnceNotes& onceNotes() {
    static OnceNotes notes;
    return notes;
}

}  // namespace

void Log::noteOnce(std::string_view event, const Fields& fields) {
    OnceNotes& notes = onceNotes();
    std::string key(event);
    // The values are part of the key: event "x" with id=a gives "x\nid=a", so the same event with
    // id=b is still noted once of its own.
    for (const auto& [name, value] : fields) key += '\n' + name + '=' + value.text();
    {
        std::lock_guard lock(notes.mutex);
        // The key is recorded even when the line is only held back, so an event dropped by
        // settle(false) stays silent for the rest of the process.
        if (!notes.noted.insert(std::move(key)).second) return;
        if (notes.holding) {
            // Time and path are taken now, so a held line shows when the event happened and not
            // when the holder settled.
            notes.held.emplace_back(file(), line(std::chrono::system_clock::now(), event, fields));
            return;
        }
    }
    note(event, fields);
}

Log::OnceNotesHeld::OnceNotesHeld() {
    const std::lock_guard lock(onceNotes().mutex);
    onceNotes().holding = true;
}

Log::OnceNotesHeld::~OnceNotesHeld() { settle(true); }

void Log::OnceNotesHeld::settle(bool write) {
    // Only the first call counts: after settle(false), the destructor's settle(true) returns here
    // and writes nothing.
    if (std::exchange(settled_, true)) return;
    OnceNotes& notes = onceNotes();
    std::vector<std::pair<std::filesystem::path, std::string>> held;
    {
        const std::lock_guard lock(notes.mutex);
        notes.holding = false;
        // The lines are swapped out under the lock and queued after it, so other threads in
        // noteOnce wait only briefly.
        held.swap(notes.held);
    }
    if (!write) return;
    for (auto& [path, text] : held) appendLater(std::move(path), std::move(text));
}

void Log::flush() {
    queue().sync([] {});
}

std::string Log::report(const std::map<std::string, std::string>& settings) {
    flush();
    std::vector<std::string> lines;
    lines.push_back(std::string("Tamo ") + TAMO_VERSION);
    lines.push_back("Linux " + QSysInfo::prettyProductName().toStdString());
    for (const auto& [key, value] : settings) lines.push_back(key + ": " + value);
    lines.emplace_back();
    lines.emplace_back("Log:");
    if (const std::optional<std::string> log = readUtf8(file())) {
        for (std::string& entry : lastLines(*log, reportLines)) lines.push_back(std::move(entry));
    }
    std::string report;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) report += '\n';
        report += lines[i];
    }
    return report;
}

}  // namespace tamo
