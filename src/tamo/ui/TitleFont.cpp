#include "tamo/ui/TitleFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBoundaryFinder>

#include <array>
#include <cmath>
#include <optional>
#include <utility>

namespace tamo::ui {

namespace {

constexpr int pixelSize = 16;
constexpr int standInSize = 14;
constexpr int fallbackSize = 15;

// Per interface language, the face that draws its script the way its readers expect.
constexpr std::array<std::pair<const char*, const char*>, 4> faces{{
    {"ja", "Noto Sans CJK JP"},
    {"ko", "Noto Sans CJK KR"},
    {"zh-Hans", "Noto Sans CJK SC"},
    {"zh-Hant", "Noto Sans CJK TC"},
}};

// Faces that draw Chinese, Japanese and Korean whatever the interface
// language, tried in order for a letter the others lack (Debian's
// fonts-wqy-microhei ships the second, which the application installs).
constexpr std::array<const char*, 4> cjkFaces{
    "Noto Sans CJK SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback"};

// The first of `cjkFaces` that is installed and has every character of `text`.
std::optional<QFont> cjkFace(const QString& text, int size) {
    for (const char* face : cjkFaces) {
        QFont font{QString::fromLatin1(face)};
        font.setPixelSize(size);
        if (QFontInfo(font).family() == QLatin1String(face) && TitleFont::has(font, text)) return font;
    }
    return std::nullopt;
}

const char* faceFor(const QString& language) {
    for (const auto& [code, face] : faces) {
        if (language == QLatin1String(code)) return face;
    }
    return nullptr;
}

// Monospaced faces for the stand-in, after the system's own fixed font:
// Debian's, Red Hat's, Noto's and the PostScript set's. What the system calls
// its fixed font may be a face it does not itself report as fixed pitch (with
// fonts-noto-mono installed, say), so each is checked before it is taken.
constexpr std::array<const char*, 5> monospacedFaces{
    "DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Noto Sans Mono", "Nimbus Mono PS"};

QFont boldAtStandInSize(QFont font) {
    font.setPixelSize(standInSize);
    font.setBold(true);
    return font;
}

// Fixed pitch as the system reports it, and as it sets letters: the narrow
// and wide ones take the same room.
bool monospaced(const QFont& font) {
    if (!QFontInfo(font).fixedPitch()) return false;
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    for (const QChar letter : QStringLiteral("il.W ")) {
        if (std::abs(metrics.horizontalAdvance(letter) - advance) > 0.01) return false;
    }
    return true;
}

QFont standIn() {
    const QFont system = boldAtStandInSize(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (monospaced(system)) return system;
    for (const char* face : monospacedFaces) {
        QFont font = boldAtStandInSize(QFont(QString::fromLatin1(face)));
        font.setStyleHint(QFont::TypeWriter);
        if (QFontInfo(font).family() == QLatin1String(face) && monospaced(font)) return font;
    }
    // Whatever the system matches for a typewriter face, checked or not.
    QFont typewriter = boldAtStandInSize(QFont(QStringLiteral("monospace")));
    typewriter.setStyleHint(QFont::TypeWriter);
    return monospaced(typewriter) ? typewriter : system;
}

bool isWhitespace(const QString& character) {
    for (QChar unit : character) {
        if (!unit.isSpace()) return false;
    }
    return !character.isEmpty();
}

// The font the system draws `text` in when asked for `base`: the base itself
// when it has every character, else the font of the first glyph run that the
// system's font merging chose.
QFont systemPick(const QFont& base, const QString& text) {
    if (TitleFont::has(base, text)) return base;
    QTextLayout layout(text, base);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    for (const QGlyphRun& run : runs) {
        const QString family = run.rawFont().familyName();
        if (family.isEmpty()) continue;
        QFont picked = base;
        picked.setFamilies({family});
        return picked;
    }
    return base;
}

}  // namespace

TitleFont::TitleFont(const QString& fontFile) : silkscreen_(standIn()) {
    if (!QFile::exists(fontFile)) return;
    const int id = QFontDatabase::addApplicationFont(fontFile);
    if (id < 0) return;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) return;
    QFont font(families.front());
    font.setPixelSize(pixelSize);
    // A letter the pixel font lacks goes to its own fallback letter instead.
    font.setStyleStrategy(QFont::NoFontMerging);
    silkscreen_ = font;
    loadedFromFile_ = true;
}

const TitleFont& TitleFont::standard() {
    static const TitleFont font(QStringLiteral(":/fonts/Silkscreen-Regular.ttf"));
    return font;
}

bool TitleFont::has(const QFont& font, const QString& text) {
    QFont exact = font;
    exact.setStyleStrategy(QFont::NoFontMerging);
    const QRawFont raw = QRawFont::fromFont(exact);
    if (!raw.isValid()) return false;
    const QList<quint32> glyphs = raw.glyphIndexesForString(text);
    if (glyphs.size() != text.size()) return false;
    for (quint32 glyph : glyphs) {
        if (glyph == 0) return false;
    }
    return true;
}

QFont TitleFont::fallback(const QString& text, const QString& language) const {
    QFont base;
    if (const char* face = faceFor(language)) {
        base = QFont(QString::fromLatin1(face));
        base.setPixelSize(fallbackSize);
        if (QFontInfo(base).family() == QLatin1String(face) && has(base, text)) return base;
    } else {
        base = QFont(QStringLiteral("DejaVu Sans"));
        base.setPixelSize(fallbackSize);
        base.setBold(true);
    }
    if (!has(base, text)) {
        if (auto cjk = cjkFace(text, fallbackSize)) return *cjk;
    }
    return systemPick(base, text);
}

std::vector<TitleFont::Letter> TitleFont::letters(const QString& title, const QString& language) const {
    std::vector<Letter> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    int start = 0;
    for (int end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString character = title.mid(start, end - start);
        if (isWhitespace(character) || has(silkscreen_, character)) {
            result.push_back({character, silkscreen_, true, start});
        } else {
            result.push_back({character, fallback(character, language), false, start});
        }
        start = end;
    }
    return result;
}

std::unique_ptr<QTextLayout> TitleFont::line(const std::vector<Letter>& letters) {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    for (const Letter& letter : letters) {
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(text.size());
        range.length = static_cast<int>(letter.text.size());
        QFont font = letter.font;
        font.setLetterSpacing(QFont::AbsoluteSpacing, letter.silkscreen ? kerning : 0.0);
        range.format.setFont(font);
        formats.append(range);
        text += letter.text;
    }
    auto layout = std::make_unique<QTextLayout>(text, letters.empty() ? QFont() : letters.front().font);
    layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    layout->createLine();
    layout->endLayout();
    return layout;
}

std::map<int, qreal> TitleFont::positions(const QTextLayout& line, const std::vector<Letter>& letters) {
    std::map<int, qreal> result;
    if (line.lineCount() == 0) return result;
    const QTextLine first = line.lineAt(0);
    for (const Letter& letter : letters) result.emplace(letter.offset, first.cursorToX(letter.offset));
    return result;
}

QString TitleFont::language() {
    // The application carries English texts only, so English is the first of
    // its preferred localisations whatever the system language is.
    return QStringLiteral("en");
}

}  // namespace tamo::ui
