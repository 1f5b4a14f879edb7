#include "tamo/core/Settings.h"

#include "tamo/core/ApplicationSupport.h"
#include "tamo/core/SettingsFile.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>


namespace tamo {

namespace {

QString qtKey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

}  // namespace

Settings::Settings()
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file().string()), SettingsFile::format())) {}

Settings::~Settings() = default;

std::filesystem::path Settings::file() { return ApplicationSupport::configFolder() / "Tamo" / "Tamo.conf"; }

bool Settings::contains(std::string_view key) const { return settings_->contains(qtKey(key)); }

bool Settings::boolean(std::string_view key) const { return optionalBoolean(key).value_or(false); }

std::optional<bool> Settings::optionalBoolean(std::string_view key) const {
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

std::optional<std::vector<std::string>> Settings::list(std::string_view key) const {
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

void Settings::setBoolean(std::string_view key, bool value) {
    settings_->setValue(qtKey(key), value ? QStringLiteral("true") : QStringLiteral("false"));
}

void Settings::setText(std::string_view key, std::string_view value) { settings_->setValue(qtKey(key), qtKey(value)); }

void Settings::setList(std::string_view key, const std::vector<std::string>& values) {
    // Invalid UTF-8 is replaced rather than thrown: a setting must never fail to save.
    setText(key, nlohmann::json(values).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Settings::remove(std::string_view key) { settings_->remove(qtKey(key)); }

void Settings::sync() { settings_->sync(); }

}  // namespace tamo
