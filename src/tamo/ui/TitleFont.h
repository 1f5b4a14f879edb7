// The toast's headline font: every letter in the pixel font "Silkscreen" at
// 16 px, set 2 px tighter than the font's spacing, and, letter by letter, a
// system font (chosen per language for Japanese, Korean and Chinese) for the
// characters the pixel font lacks. The caller renders those fallback letters
// at one pixel per point and magnifies them without smoothing, so they look
// as blocky as the rest.
//
//   const tamo::ui::TitleFont& fonts = tamo::ui::TitleFont::standard();
//   auto letters = fonts.letters("REPORT COPIED", tamo::ui::TitleFont::language());
//   auto line = tamo::ui::TitleFont::line(letters);
//   auto x = tamo::ui::TitleFont::positions(*line);   // string offset -> x
#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>

#include <map>
#include <memory>
#include <vector>

namespace tamo::ui {

class TitleFont {
public:
    struct Letter {
        QString text;      // one user-perceived character
        QFont font;
        bool silkscreen;   // drawn in the pixel font (or its stand-in)
        int offset;        // position in the title in UTF-16 code units
    };

    // The pixel font from `fontFile`; when the file is missing or holds no
    // font, a bold monospaced font at 14 px stands in for it: the system's
    // fixed font when it really is fixed pitch, else the first installed
    // monospaced face that is.
    explicit TitleFont(const QString& fontFile);

    // The font of the application's resources, built once. Main thread only.
    static const TitleFont& standard();

    const QFont& silkscreen() const { return silkscreen_; }
    // False when the stand-in replaced a missing or unreadable font file.
    bool loadedFromFile() const { return loadedFromFile_; }

    // Whitespace and characters the pixel font has take the pixel font; every
    // other character its fallback font.
    std::vector<Letter> letters(const QString& title, const QString& language) const;
    // The font a character the pixel font lacks is drawn in, at 15 px: the
    // language's face when it is installed and has the character, else
    // whatever font the system picks for it starting from that face (or from
    // the bold default sans without a face for the language).
    QFont fallback(const QString& text, const QString& language) const;

    // The whole title laid out on one line, each letter in its font, pixel
    // letters with -2 px letter spacing.
    static std::unique_ptr<QTextLayout> line(const std::vector<Letter>& letters);
    // The x position of every string offset a letter starts at.
    static std::map<int, qreal> positions(const QTextLayout& line, const std::vector<Letter>& letters);
    // Whether `font` itself (without fallback fonts) draws every character of
    // `text` with a real glyph.
    static bool has(const QFont& font, const QString& text);

    // The interface language as a face key: "en" when the interface is
    // English-only, else "ja", "ko", "zh-Hans", "zh-Hant" or the language's
    // two-letter code.
    static QString language();

    // Pixel letters sit this much tighter than the font's own spacing.
    static constexpr qreal kerning = -2.0;

private:
    QFont silkscreen_;
    bool loadedFromFile_ = false;
};

}  // namespace tamo::ui
