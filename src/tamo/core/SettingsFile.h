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

#include <cstddef>
#include <string>
#include <vector>

namespace tamo {

struct SettingsFile {
    static constexpr std::size_t maximumBytes = 4 << 20;

    // The QSettings format of these rules, registered on first use.
    static QSettings::Format format();

    // Reads the INI text into `map` (keys "section/key", the [General]
    // section's without a prefix). Values are texts, or lists of texts where
    // an unquoted comma separates them. A typed value ("@Variant(...)",
    // "@ByteArray(...)" and the like) is left out and its key added to
    // `refused`. False, with nothing read, for a text beyond maximumBytes.
    static bool parse(QByteArrayView text, QSettings::SettingsMap& map, std::vector<std::string>* refused = nullptr);

    // The INI text of `map`: texts and lists of texts escaped the way
    // QSettings writes them; values of any other type are left out.
    static QByteArray render(const QSettings::SettingsMap& map);
};

}  // namespace tamo
