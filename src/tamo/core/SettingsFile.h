// How Tamo.conf is read and written: the INI text QSettings' own IniFormat
// reads and writes, limited to what the program stores (texts, and the lists
// another writer may have left). QSettings' own reader turns values such as
// "@Variant(...)" into binary-decoded objects, so a damaged or crafted file
// could make it allocate without bound; here such a value is refused (logged,
// and the key reads as missing) and a file beyond `maximumBytes` reads as
// empty.
//
//   QSettings settings(path, tamo::SettingsFile::format());
//   QSettings::SettingsMap map;
//   bool ok = tamo::SettingsFile::parse(bytes, map, &refusedKeys);
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamo {

struct SettingsFile {
    static constexpr std::size_t maximumBytes = 4 << 20;

    // Each key's value as the file holds it (after "=" and the spaces that
    // follow it) with what it reads as. QSettings rewrites the whole file
    // whenever any key changes; with these a value nobody changed is written
    // back exactly as its writer wrote it, even where the INI rules would
    // spell it otherwise (words={"a":1} reads as the text {a:1}).
    using WrittenValues = std::map<QString, std::pair<QVariant, QByteArray>>;

    // The file's comment lines (";" or "#" first, and any other line that
    // sets nothing), each group by what it stands before: a key ("section/key"),
    // a section header (the section's name, "" for [General]) or the end.
    // QSettings drops them when it rewrites the file; these put them back.
    struct Comments {
        std::map<QString, QByteArray> beforeKey;
        std::map<QString, QByteArray> beforeSection;
        QByteArray atEnd;
    };

    // The line each key's setting starts on, 1 for the first.
    using KeyLines = std::map<QString, int>;

    // The QSettings format of these rules, registered on first use.
    static QSettings::Format format();

    // The line `key` starts on in the file at `path` (QSettings::fileName())
    // as this process last read or wrote it through format(); none when the
    // key or the file is unknown.
    static std::optional<int> lineOf(const QString& path, const QString& key);

    // Reads the INI text into `map` (keys "section/key", the [General]
    // section's without a prefix). Values are texts, or lists of texts where
    // an unquoted comma separates them. A typed value ("@Variant(...)",
    // "@ByteArray(...)" and the like) is left out and its key added to
    // `refused`. False, with nothing read, for a text beyond maximumBytes.
    // `written`, when given, receives the values as written that can be
    // written back alone on their line; `comments` the comment lines; `lines`
    // the line each key starts on.
    //
    // A value whose "[" is still open at the end of its line and that is no
    // JSON array over several lines (a comma after the last item, a note
    // inside, no "]") takes the lines after it up to the next key line
    // ("name="), section header or the end, less the notes and empty lines
    // at its end: it reads as the text of those lines, which is no list, and
    // is written back as it was.
    static bool parse(QByteArrayView text, QSettings::SettingsMap& map, std::vector<std::string>* refused = nullptr,
                      WrittenValues* written = nullptr, Comments* comments = nullptr, KeyLines* lines = nullptr);

    // The INI text of `map`: texts and lists of texts escaped the way
    // QSettings writes them; values of any other type are left out. A value
    // equal to what its entry in `written` reads as is written as it was;
    // `comments` go back before what they stood before (a removed key's at
    // the end of its section, a removed section's at the end).
    static QByteArray render(const QSettings::SettingsMap& map, const WrittenValues* written = nullptr,
                             const Comments* comments = nullptr);
};

}  // namespace tamo
