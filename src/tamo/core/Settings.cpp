#include "tamo/core/Settings.h"

#include "tamo/core/ApplicationSupport.h"
#include "tamo/core/JoinedList.h"
#include "tamo/core/Log.h"
#include "tamo/core/SettingsFile.h"
#include "platform/text/NumberFormat.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <span>
#include <string>


namespace tamo {

namespace {

QString qtKey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// The line a fault was first found on. Keys are written back in name order,
// so a save may move the key; the fault is the same and is logged once.
std::optional<int> firstFoundLine(const std::string& fault, std::optional<int> line) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<int>> lines;
    const std::lock_guard lock(mutex);
    return lines.try_emplace(fault, line).first->second;
}

// `event` names what is wrong with the value ("setting of the wrong type"),
// `line` where it starts in the file, `kept` what becomes of it.
void noteKept(std::string_view event, std::string_view key, std::optional<int> line, std::string_view expected,
              std::string_view kept) {
    const std::string path = Settings::file().string();
    line = firstFoundLine(path + '\n' + std::string(event) + '\n' + std::string(key) + '\n' + std::string(expected),
                          line);
    Log::Fields fields{{"path", path},
                       {"key", Log::oneLine(key)},
                       {"expected", std::string(expected)},
                       {"kept", std::string(kept)}};
    if (line) fields.emplace("line", *line);
    Log::noteOnce(event, fields);
}

bool isAmong(std::span<const std::string_view> words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

Settings::Settings()
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file().string()), SettingsFile::format())) {}

Settings::~Settings() = default;

std::filesystem::path Settings::file() { return ApplicationSupport::configFolder() / "Tamo" / "Tamo.conf"; }

bool Settings::contains(std::string_view key) const { return settings_->contains(qtKey(key)); }

bool Settings::boolean(std::string_view key) const { return optionalBoolean(key).value_or(false); }

std::optional<bool> Settings::optionalBoolean(std::string_view key) const {
    const std::optional<bool> value = storedBoolean(key);
    if (!value && contains(key)) noteWrongType(key, "true or false");
    return value;
}

std::optional<bool> Settings::storedBoolean(std::string_view key) const {
    const std::optional<std::string> value = text(key);
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

std::optional<std::string> Settings::text(std::string_view key) const {
    const QVariant value = settings_->value(qtKey(key));
    // A list (an INI value with commas written by something else) is no text.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList) return std::nullopt;
    return value.toString().toStdString();
}

std::optional<std::string> Settings::choice(std::string_view key, std::span<const std::string_view> words) const {
    std::optional<std::string> value = storedChoice(key);
    if (!value) {
        if (contains(key)) noteWrongType(key, "a word");
        return value;
    }
    if (isAmong(words, *value)) return value;
    noteKept("setting of an unknown word", key, lineOf(key),
             joinedList(std::vector<std::string>(words.begin(), words.end()), "or"),
             "the default used; saving writes it in its place");
    return std::nullopt;
}

std::optional<std::string> Settings::storedChoice(std::string_view key) const {
    std::optional<std::string> value = text(key);
    if (!value) return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(*value, nullptr, false);
    // "42", "[1]" or "true" are values of their own type, never a word.
    if (!json.is_discarded() && !json.is_string()) return std::nullopt;
    return value;
}

std::optional<double> Settings::number(std::string_view key) const {
    const std::optional<std::string> value = text(key);
    std::optional<double> parsed = value ? platform::text::parseDouble(*value) : std::nullopt;
    if (!parsed && contains(key)) noteWrongType(key, "a number");
    return parsed;
}

std::optional<std::vector<std::string>> Settings::list(std::string_view key) const {
    std::optional<std::vector<std::string>> value = storedList(key);
    if (!value && contains(key)) noteWrongType(key, "a JSON array of texts");
    return value;
}

std::optional<std::vector<std::string>> Settings::storedList(std::string_view key) const {
    const std::optional<std::string> value = text(key);
    if (!value) return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(*value, nullptr, false);
    if (!json.is_array()) return std::nullopt;
    std::vector<std::string> items;
    for (const nlohmann::json& item : json) {
        if (!item.is_string()) return std::nullopt;
        items.push_back(item.get<std::string>());
    }
    return items;
}

std::optional<int> Settings::lineOf(std::string_view key) const {
    return SettingsFile::lineOf(settings_->fileName(), qtKey(key));
}

void Settings::noteWrongType(std::string_view key, std::string_view expected) const {
    noteKept("setting of the wrong type", key, lineOf(key), expected, "as written; the default used");
}

bool Settings::holdsWrongType(std::string_view key, bool wellTyped) const { return !wellTyped && contains(key); }

void Settings::setBoolean(std::string_view key, bool value) {
    // False is what a value of the wrong type reads as (but for the system
    // sound answer, where it reads as unknown): writing it changes nothing.
    const bool readsAsFalse = key != SettingsKey::systemAudio;
    if (!value && readsAsFalse && holdsWrongType(key, storedBoolean(key).has_value())) return;
    settings_->setValue(qtKey(key), value ? QStringLiteral("true") : QStringLiteral("false"));
}

void Settings::setText(std::string_view key, std::string_view value) { settings_->setValue(qtKey(key), qtKey(value)); }

void Settings::setChoice(std::string_view key, std::string_view value, std::string_view readsAs) {
    // The default is what a value of the wrong type reads as: writing it
    // changes nothing. A word that is no choice ("sometimes") is a value of
    // the right type, read as the default, and saving writes that default.
    if (value == readsAs && holdsWrongType(key, storedChoice(key).has_value())) return;
    setText(key, value);
}

void Settings::setList(std::string_view key, const std::vector<std::string>& values,
                       const std::vector<std::string>& readsAs) {
    // The default is what a value of the wrong type reads as: writing it
    // changes nothing. Nor does writing the list the key holds: a list
    // written by hand stays in its own spelling.
    const auto stored = storedList(key);
    if (stored == values || (values == readsAs && holdsWrongType(key, stored.has_value()))) return;
    // Invalid UTF-8 is replaced rather than thrown: a setting must never fail to save.
    setText(key, nlohmann::json(values).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Settings::remove(std::string_view key) { settings_->remove(qtKey(key)); }

void Settings::sync() { settings_->sync(); }

}  // namespace tamo
