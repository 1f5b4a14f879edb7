#include "tamo/core/SettingsFile.h"

#include "tamo/core/Log.h"

#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace tamo {

namespace {

// Forms QSettings decodes into values other than text ("@String(...)" is a
// text holding a NUL character, which QSettings writes so).
constexpr std::array<std::string_view, 6> typedForms{"@ByteArray(", "@Variant(", "@DateTime(",
                                                      "@Rect(",      "@Size(",   "@Point("};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int octalValue(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One logical line of the file: where it starts, its length, and where its
// first unquoted "=" is (-1 for none). Quoted line ends and escaped ones
// continue the line; an unquoted ";" starts a comment.
struct Line {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
    // The comment lines (";" first) before it: start and length of each.
    std::vector<std::pair<qsizetype, qsizetype>> comments;
};

bool nextLine(QByteArrayView data, qsizetype& at, Line& line) {
    const qsizetype size = data.size();
    bool quoted = false;
    line = Line{};
    qsizetype start = at;
    while (start < size && isSpace(data[start])) ++start;
    qsizetype i = start;
    while (i < size) {
        const char c = data[i++];
        if (c == '=') {
            if (!quoted && line.equals == -1) line.equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!quoted) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data[i++];
                if (i < size && ((escaped == '\n' && data[i] == '\r') || (escaped == '\r' && data[i] == '\n'))) ++i;
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';') {
            if (i == start + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
                line.comments.emplace_back(start, i - start);
                while (i < size && isSpace(data[i])) ++i;
                start = i;
            } else if (!quoted) {
                --i;
                break;
            }
        }
    }
    at = i;
    line.start = start;
    line.length = i - start;
    return line.length > 0;
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.empty() && isSpace(text.front())) text = text.sliced(1);
    while (!text.empty() && isSpace(text.back())) text.chop(1);
    return text;
}

// A key or section name: "\" stands for "/", "%XX" and "%UXXXX" for the
// character with that code.
QString unescapedKey(QByteArrayView key) {
    const QString decoded = QString::fromUtf8(key);
    QString result;
    for (qsizetype i = 0; i < decoded.size();) {
        const char16_t c = decoded[i].unicode();
        if (c == '\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (c != '%' || i == decoded.size() - 1) {
            result += decoded[i++];
            continue;
        }
        qsizetype first = i + 1;
        qsizetype count = 2;
        if (decoded[first] == u'U') {
            ++first;
            count = 4;
        }
        bool ok = false;
        const ushort code = first + count <= decoded.size() ? decoded.sliced(first, count).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + count;
    }
    return result;
}

void chopTrailingSpaces(QString& text, qsizetype limit) {
    qsizetype end = text.size();
    while (end > limit && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    text.truncate(end);
}

// The texts of a value: one, or several where unquoted commas separate
// them (then `list` is set). Escapes as QSettings writes them.
QStringList unescapedValue(QByteArrayView text, bool& list) {
    QStringList items;
    QString current;
    bool quoted = false;
    bool currentQuoted = false;
    list = false;
    qsizetype i = 0;
    const qsizetype size = text.size();
    const auto skipSpaces = [&] {
        while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skipSpaces();
    qsizetype chopLimit = 0;
    while (i < size) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
            if (i >= size) break;
            const char code = text[i++];
            static constexpr std::array<std::pair<char, char>, 11> simple{{{'a', '\a'}, {'b', '\b'}, {'f', '\f'},
                                                                         {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                                                         {'v', '\v'}, {'"', '"'},  {'?', '?'},
                                                                         {'\'', '\''}, {'\\', '\\'}}};
            bool done = false;
            for (const auto& [letter, value] : simple) {
                if (code == letter) {
                    current += QChar(value);
                    done = true;
                    break;
                }
            }
            if (!done && code == 'x' && i < size && hexValue(text[i]) >= 0) {
                char16_t value = 0;
                while (i < size && hexValue(text[i]) >= 0) value = static_cast<char16_t>((value << 4) + hexValue(text[i++]));
                current += QChar(value);
            } else if (!done && octalValue(code) >= 0) {
                auto value = static_cast<char16_t>(octalValue(code));
                while (i < size && octalValue(text[i]) >= 0) value = static_cast<char16_t>((value << 3) + octalValue(text[i++]));
                current += QChar(value);
            } else if (!done && (code == '\n' || code == '\r')) {
                if (i < size && (text[i] == '\n' || text[i] == '\r') && text[i] != code) ++i;
            }
            chopLimit = current.size();
        } else if (c == '"') {
            ++i;
            currentQuoted = true;
            quoted = !quoted;
            if (!quoted) {
                skipSpaces();
                chopLimit = current.size();
            }
        } else if (c == ',' && !quoted) {
            if (!currentQuoted) chopTrailingSpaces(current, chopLimit);
            list = true;
            items << current;
            current.clear();
            currentQuoted = false;
            chopLimit = 0;
            ++i;
            skipSpaces();
        } else {
            qsizetype j = i + 1;
            while (j < size && text[j] != '\\' && text[j] != '"' && text[j] != ',') ++j;
            current += QString::fromUtf8(text.sliced(i, j - i));
            i = j;
        }
    }
    if (!currentQuoted) chopTrailingSpaces(current, chopLimit);
    items << current;
    return items;
}

bool isTyped(const QString& text) {
    if (!text.startsWith(u'@') || text.startsWith(QStringLiteral("@@"))) return false;
    if (text == QStringLiteral("@Invalid()")) return true;
    if (!text.endsWith(u')')) return false;
    for (const std::string_view form : typedForms) {
        if (text.startsWith(QLatin1String(form.data(), static_cast<qsizetype>(form.size())))) return true;
    }
    return false;
}

// A list written by hand as the JSON array it is stored as (words=["a", "b"]):
// its quotes and commas are the array's, not the INI escapes. What the program
// writes itself never reads so, as it escapes every quote ([\"a\"]).
bool isJsonArray(QByteArrayView raw) {
    const QByteArrayView text = trimmed(raw);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    return nlohmann::json::accept(std::string_view(text.data(), static_cast<std::size_t>(text.size())));
}

// What a JSON array holds outside its strings: brackets, braces, separators,
// white space, numbers and the letters of true, false and null. An INI line
// ("muted=true", "[General]") holds more, so a scan stops at the first one.
bool jsonOutsideStrings(char c) {
    return isSpace(c) || std::string_view("[]{},:-+.0123456789eEtrufalsn").find(c) != std::string_view::npos;
}

// The JSON array a value starts (`raw`, a view into `text`) when the user
// spread it over several lines: it closes on a later line with nothing but
// spaces after it there. Empty for any other value.
QByteArrayView arrayOverLines(QByteArrayView text, QByteArrayView raw) {
    if (raw.empty() || raw.front() != '[') return {};
    const qsizetype start = raw.data() - text.data();
    const qsizetype firstLineEnd = start + raw.size();
    int depth = 0;
    bool inString = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\n' || c == '\r') return {};  // JSON strings end on their line
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (!jsonOutsideStrings(c)) return {};
        if (c == '[' || c == '{') ++depth;
        if ((c != ']' && c != '}') || --depth > 0) continue;
        const qsizetype end = i + 1;
        qsizetype after = end;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        if (end <= firstLineEnd || (after < text.size() && text[after] != '\n' && text[after] != '\r')) return {};
        const QByteArrayView array = text.sliced(start, end - start);
        return nlohmann::json::accept(std::string_view(array.data(), static_cast<std::size_t>(array.size())))
                   ? array
                   : QByteArrayView();
    }
    return {};
}

qsizetype physicalLineEnd(QByteArrayView text, qsizetype from) {
    while (from < text.size() && text[from] != '\n' && text[from] != '\r') ++from;
    return from;
}

// Where the line after the one ending at `end` starts ("\r\n", "\n" or "\r").
qsizetype afterLineBreak(QByteArrayView text, qsizetype end) {
    if (end >= text.size()) return end;
    return text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
}

// True when the "[" that starts `line` is still open at its end. JSON
// strings end with their line, as JSON has no line breaks in them.
bool staysOpen(QByteArrayView line) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth <= 0) {
            return false;
        }
    }
    return true;
}

bool holdsAnyOf(QByteArrayView text, std::string_view characters) {
    return std::any_of(text.begin(), text.end(),
                       [&](char c) { return characters.find(c) != std::string_view::npos; });
}

// What a line after an open list's first one is to it: a line of the list,
// a note or empty line (the list's only when a line of it follows), or the
// next key ("name=") or section header, where the list has ended. A line
// that opens JSON ("[", "[\"a\"],") or quotes before its "=" ("\"a=b\",") is
// the list's.
enum class ListLine { item, note, next };

ListLine kindAfterOpenList(QByteArrayView line) {
    const QByteArrayView text = trimmed(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') return ListLine::note;
    if (text.front() == '[') {
        const QByteArrayView inner = trimmed(text.sliced(1));
        return !inner.empty() && !holdsAnyOf(inner.first(1), "\"[]{},") ? ListLine::next : ListLine::item;
    }
    const qsizetype equals = text.indexOf('=');
    return equals > 0 && !holdsAnyOf(text.first(equals), "\"[]{},") ? ListLine::next : ListLine::item;
}

// The lines of a value (`raw`, a view into `text`) whose "[" is still open
// at the end of its line and that is no JSON array: a list written by hand
// that lost a "]" or holds a stray comma or note. It runs to the next key
// line, section header or the end, less the notes and empty lines at its end
// (they stand before what follows), and swallows no later key even where a
// quote is left open. Empty for any other value.
QByteArrayView openListLines(QByteArrayView text, QByteArrayView raw) {
    if (raw.empty() || raw.front() != '[') return {};
    const qsizetype start = raw.data() - text.data();
    qsizetype end = physicalLineEnd(text, start);
    if (!staysOpen(text.sliced(start, end - start))) return {};
    for (qsizetype next = afterLineBreak(text, end); next < text.size();) {
        const qsizetype nextEnd = physicalLineEnd(text, next);
        const ListLine kind = kindAfterOpenList(text.sliced(next, nextEnd - next));
        if (kind == ListLine::next) break;
        if (kind == ListLine::item) end = nextEnd;
        next = afterLineBreak(text, nextEnd);
    }
    return text.sliced(start, end - start);
}

// "@@x" stands for the text "@x", "@String(x)" for "x"; any other text is itself.
QString plainText(const QString& text) {
    if (text.startsWith(QStringLiteral("@@"))) return text.sliced(1);
    if (text.startsWith(QStringLiteral("@String(")) && text.endsWith(u')')) return text.sliced(8).chopped(1);
    return text;
}

void escapeKey(const QString& key, QByteArray& out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const QChar character : key) {
        const char16_t c = character.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == '.') {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
        }
    }
}

void escapeText(const QString& raw, QByteArray& out) {
    const QString text = raw.startsWith(u'@') ? QStringLiteral("@") + raw : raw;
    const qsizetype start = out.size();
    bool quotes = false;
    bool escapeNextIfHex = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == ';' || c == ',' || c == '=') quotes = true;
        const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (escapeNextIfHex && hexDigit) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (c) {
        case '\0': out += "\\0"; escapeNextIfHex = true; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(c);
            break;
        default:
            if (c <= 0x1F) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfHex = true;
            } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                out += text.sliced(i, 2).toUtf8();
                ++i;
            } else {
                out += QString(QChar(c)).toUtf8();
            }
        }
    }
    if (quotes || (start < out.size() && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// True when `raw` can stand alone as a value on its line: no line end and no
// quote left open (either would join the lines after it to the value).
bool standsAlone(QByteArrayView raw) {
    bool quoted = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\\') {
            if (++i < raw.size() && (raw[i] == '\n' || raw[i] == '\r')) return false;
        } else if (c == '\n' || c == '\r') {
            return false;
        } else if (c == '"') {
            quoted = !quoted;
        }
    }
    return !quoted;
}

// The values as written of every file this process read or wrote through
// QSettings, by path: QSettings hands its write hook the merged map only.
struct WrittenFile {
    SettingsFile::WrittenValues values;
    SettingsFile::Comments comments;
    SettingsFile::KeyLines lines;
};

struct WrittenFiles {
    std::mutex mutex;
    std::map<QString, WrittenFile> byPath;
};

WrittenFiles& writtenFiles() {
    static WrittenFiles files;
    return files;
}

QString pathOf(const QIODevice& device) {
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

bool readDevice(QIODevice& device, QSettings::SettingsMap& map) {
    const QString devicePath = pathOf(device);
    const std::string path = devicePath.isEmpty() ? std::string("settings") : devicePath.toStdString();
    if (device.size() > static_cast<qint64>(SettingsFile::maximumBytes)) {
        Log::noteOnce("settings unreadable", {{"path", path}, {"bytes", static_cast<std::int64_t>(device.size())},
                                              {"kept", "on disk; defaults used"}});
        return false;
    }
    const QByteArray text = device.read(static_cast<qint64>(SettingsFile::maximumBytes) + 1);
    std::vector<std::string> refused;
    WrittenFile written;
    if (!SettingsFile::parse(text, map, &refused, &written.values, &written.comments, &written.lines)) {
        Log::noteOnce("settings unreadable", {{"path", path}, {"kept", "on disk; defaults used"}});
        return false;
    }
    if (!devicePath.isEmpty()) {
        const std::lock_guard lock(writtenFiles().mutex);
        writtenFiles().byPath[devicePath] = std::move(written);
    }
    for (const std::string& key : refused)
        Log::noteOnce("setting refused", {{"path", path}, {"key", Log::oneLine(key)}, {"kept", "the default"}});
    return true;
}

bool writeDevice(QIODevice& device, const QSettings::SettingsMap& map) {
    const QString path = pathOf(device);
    WrittenFiles& files = writtenFiles();
    const std::lock_guard lock(files.mutex);
    const auto known = files.byPath.find(path);
    const bool seen = known != files.byPath.end();
    const QByteArray text = SettingsFile::render(map, seen ? &known->second.values : nullptr,
                                                 seen ? &known->second.comments : nullptr);
    if (device.write(text) != text.size()) return false;
    if (!path.isEmpty()) {
        // The file now holds `text`: later writes keep what it holds.
        QSettings::SettingsMap unused;
        WrittenFile written;
        SettingsFile::parse(text, unused, nullptr, &written.values, &written.comments, &written.lines);
        files.byPath[path] = std::move(written);
    }
    return true;
}

}  // namespace

QSettings::Format SettingsFile::format() {
    static const QSettings::Format registered = QSettings::registerFormat(QStringLiteral("conf"), readDevice, writeDevice);
    return registered;
}

std::optional<int> SettingsFile::lineOf(const QString& path, const QString& key) {
    WrittenFiles& files = writtenFiles();
    const std::lock_guard lock(files.mutex);
    const auto file = files.byPath.find(path);
    if (file == files.byPath.end()) return std::nullopt;
    const auto line = file->second.lines.find(key);
    if (line == file->second.lines.end()) return std::nullopt;
    return line->second;
}

bool SettingsFile::parse(QByteArrayView text, QSettings::SettingsMap& map, std::vector<std::string>* refused,
                         WrittenValues* written, Comments* comments, KeyLines* lines) {
    if (static_cast<std::size_t>(text.size()) > maximumBytes) return false;
    if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
    // Line numbers as an editor shows them, counted up to each key as it comes.
    int lineNumber = 1;
    qsizetype counted = 0;
    const auto lineAt = [&](qsizetype position) {
        for (; counted < position; ++counted) {
            const char c = text[counted];
            if (c == '\n' || (c == '\r' && (counted + 1 == text.size() || text[counted + 1] != '\n'))) ++lineNumber;
        }
        return lineNumber;
    };
    QString section;
    qsizetype at = 0;
    Line line;
    QByteArray pending;  // comment lines not yet placed
    const auto keepComments = [&] {
        for (const auto& [start, length] : line.comments) pending += text.sliced(start, length).toByteArray() + '\n';
    };
    const auto place = [&](QByteArray& where) {
        where += pending;
        pending.clear();
    };
    while (nextLine(text, at, line)) {
        if (comments) keepComments();
        const QByteArrayView content = text.sliced(line.start, line.length);
        if (content.front() == '[') {
            const qsizetype close = content.indexOf(']');
            const QByteArrayView name = trimmed(content.sliced(1, (close < 0 ? content.size() : close) - 1));
            const QString unescaped = unescapedKey(name);
            if (unescaped.compare(QStringLiteral("general"), Qt::CaseInsensitive) == 0)
                section.clear();
            else if (unescaped.compare(QStringLiteral("%general"), Qt::CaseInsensitive) == 0)
                section = unescaped.sliced(1) + u'/';  // a real section named "general"
            else
                section = unescaped + u'/';
            if (comments) place(comments->beforeSection[section.chopped(section.isEmpty() ? 0 : 1)]);
            continue;
        }
        const QByteArrayView keyText =
            line.equals < 0 ? QByteArrayView() : trimmed(text.sliced(line.start, line.equals - line.start));
        if (keyText.empty() || content.front() == '#') {
            // No setting ("# note", "# muted=true" set aside, a stray word):
            // kept as the comment it is.
            if (comments) pending += content.toByteArray() + '\n';
            continue;
        }
        const QString key = section + unescapedKey(keyText);
        if (comments) place(comments->beforeKey[key]);
        if (lines) lines->insert_or_assign(key, lineAt(line.start));
        QByteArrayView valueText = text.sliced(line.equals + 1, line.start + line.length - line.equals - 1);
        QByteArrayView raw = valueText;
        while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw = raw.sliced(1);
        if (const QByteArrayView array = arrayOverLines(text, raw); !array.empty()) {
            // Its lines are the list's, not keys or comments of their own;
            // written back as they are, since they read back the same.
            const QVariant value(QString::fromUtf8(array));
            map.insert(key, value);
            if (written) written->insert_or_assign(key, std::make_pair(value, array.toByteArray()));
            at = array.data() + array.size() - text.data();
            continue;
        }
        const QByteArrayView open = openListLines(text, raw);
        if (!open.empty()) {
            // Its lines are its own, whatever quote they leave open, and are
            // written back as they are until the setting changes. Over several
            // lines it reads as the text it is, which is no list.
            at = open.data() + open.size() - text.data();
            if (physicalLineEnd(open, 0) < open.size()) {
                const QVariant value(QString::fromUtf8(open));
                map.insert(key, value);
                if (written) written->insert_or_assign(key, std::make_pair(value, open.toByteArray()));
                continue;
            }
            valueText = raw = open;
        }
        bool list = false;
        QStringList items = unescapedValue(valueText, list);
        bool typed = false;
        for (QString& item : items) {
            typed = typed || isTyped(item);
            item = plainText(item);
        }
        if (written) written->erase(key);
        if (typed) {
            if (refused) refused->push_back(key.toStdString());
            map.remove(key);
            continue;
        }
        const QVariant value = isJsonArray(raw) ? QVariant(QString::fromUtf8(trimmed(raw)))
                               : list           ? QVariant(items)
                                                : QVariant(items.front());
        map.insert(key, value);
        if (!written) continue;
        if (!open.empty() || standsAlone(raw)) written->emplace(key, std::make_pair(value, raw.toByteArray()));
    }
    if (comments) {
        keepComments();  // those after the last line
        place(comments->atEnd);
    }
    return true;
}

QByteArray SettingsFile::render(const QSettings::SettingsMap& map, const WrittenValues* written,
                                const Comments* comments) {
    // Sections in name order, [General] first, as QSettings writes them.
    std::map<QString, std::vector<std::pair<QString, const QVariant*>>> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        const QString section = slash < 0 ? QString() : it.key().first(slash);
        const QString key = slash < 0 ? it.key() : it.key().sliced(slash + 1);
        sections[section].emplace_back(key, &it.value());
    }
    // Every comment goes out once: before its key or section where that is
    // still written, else at the end of its section or of the file.
    std::map<QString, QByteArray> unplacedKeys = comments ? comments->beforeKey : std::map<QString, QByteArray>{};
    std::map<QString, QByteArray> unplacedSections =
        comments ? comments->beforeSection : std::map<QString, QByteArray>{};
    const auto take = [](std::map<QString, QByteArray>& from, const QString& name) {
        const auto found = from.find(name);
        if (found == from.end()) return QByteArray();
        QByteArray text = std::move(found->second);
        from.erase(found);
        return text;
    };
    QByteArray out;
    for (const auto& [section, entries] : sections) {
        QByteArray block;
        for (const auto& [key, value] : entries) {
            const bool list = value->typeId() == QMetaType::QStringList;
            if (!list && value->typeId() != QMetaType::QString) continue;
            block += take(unplacedKeys, section.isEmpty() ? key : section + u'/' + key);
            escapeKey(key, block);
            block += '=';
            const auto asWritten = written ? written->find(section.isEmpty() ? key : section + u'/' + key)
                                           : WrittenValues::const_iterator();
            if (written && asWritten != written->end() && asWritten->second.first == *value &&
                asWritten->second.first.typeId() == value->typeId()) {
                block += asWritten->second.second;
            } else if (list) {
                const QStringList items = value->toStringList();
                if (items.isEmpty()) block += "@Invalid()";
                for (qsizetype i = 0; i < items.size(); ++i) {
                    if (i > 0) block += ", ";
                    escapeText(items[i], block);
                }
            } else {
                escapeText(value->toString(), block);
            }
            block += '\n';
        }
        if (block.isEmpty()) continue;
        const QString prefix = section.isEmpty() ? QString() : section + u'/';
        for (auto it = unplacedKeys.begin(); it != unplacedKeys.end();) {
            const bool here = it->first.startsWith(prefix) && !it->first.sliced(prefix.size()).contains(u'/');
            if (!here) {
                ++it;
                continue;
            }
            block += it->second;
            it = unplacedKeys.erase(it);
        }
        if (!out.isEmpty()) out += '\n';
        out += take(unplacedSections, section);
        if (section.isEmpty()) {
            out += "[General]\n";
        } else {
            QByteArray name;
            escapeKey(section, name);
            if (name.compare("general", Qt::CaseInsensitive) == 0) name = "%General";
            out += '[' + name + "]\n";
        }
        out += block;
    }
    for (const auto& [section, text] : unplacedSections) out += text;
    for (const auto& [key, text] : unplacedKeys) out += text;
    if (comments) out += comments->atEnd;
    return out;
}

}  // namespace tamo
