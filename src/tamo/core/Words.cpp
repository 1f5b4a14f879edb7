#include "tamo/core/Words.h"

#include <QCoreApplication>
#include <QString>

namespace tamo {

std::atomic<bool> Words::english{false};

std::string Words::translated(std::string_view key) {
    const std::string source(key);
    // Without an installed translation Qt hands the source text back.
    return QCoreApplication::translate("Words", source.c_str()).toStdString();
}

std::string Words::say(std::string_view key, const std::vector<std::string>& arguments) {
    const std::string text = english ? std::string(key) : translated(key);
    if (arguments.empty()) return text;
    // Substituted by hand: the texts are not printf formats, and an argument
    // holding "%@" must not be expanded again.
    static constexpr std::string_view placeholder = "%@";
    std::string result;
    std::size_t next = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(placeholder, from);
        if (at == std::string::npos || next == arguments.size()) break;
        result.append(text, from, at - from);
        result += arguments[next++];
        from = at + placeholder.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

QLocale Words::locale(bool english) { return locale(english, QLocale()); }

QLocale Words::locale(bool english, const QLocale& current) {
    if (!english || current.language() == QLocale::English) return current;
    if (current.territory() == QLocale::AnyTerritory) return QLocale(QStringLiteral("en_US"));
    return QLocale(QLocale::English, current.territory());
}

std::string Words::percent(int value) {
    // The application carries English only, so its shown language is English
    // whatever the flag says.
    const QLocale shown(QLocale::English);
    return (shown.toString(value) + shown.percent()).toStdString();
}

std::string Words::percentOf(double share) {
    if (!(share > 0)) return percent(0);  // also NaN
    if (share >= 1) return percent(100);
    return percent(static_cast<int>(share * 100));
}

}  // namespace tamo
