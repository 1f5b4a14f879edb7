#include "tamo/core/Tamo.h"

#include <QString>

#include <array>

namespace tamo {

bool Tamo::isName(std::string_view text) {
    static const std::array<QString, 11> nonNames{
        "", "unknown", "null", "none", "n/a", "na", "?", "me", "nobody", "not given", "not mentioned",
    };
    const QString key = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower();
    for (const QString& nonName : nonNames) {
        if (key == nonName) return false;
    }
    // " Speaker 2 " becomes "speaker 2" and fails on its prefix, whatever number follows.
    return !key.startsWith(QStringLiteral("speaker")) && !key.contains(QStringLiteral("unknown"));
}

}  // namespace tamo
