#include "tamo/ui/TitleFont.h"

#include "UiTestSupport.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tamo::ui {
namespace {

using testing::ensureApp;

TEST(TitleFontLetters, PixelLettersWhereTheFontHasThemAndFallbackLettersElsewhere) {
    ensureApp();
    const TitleFont& fonts = TitleFont::standard();
    ASSERT_TRUE(fonts.loadedFromFile());
    struct Case {
        const char* name;
        QString title;
        std::vector<QString> texts;
        std::vector<bool> pixel;
        std::vector<int> offsets;
    };
    const std::vector<Case> cases = {
        {"capitals and a space", "AB C", {"A", "B", " ", "C"}, {true, true, true, true}, {0, 1, 2, 3}},
        {"an accented capital the pixel font has", QString::fromUtf8("É"), {QString::fromUtf8("É")}, {true}, {0}},
        {"an accented capital it lacks", QString::fromUtf8("AČ"), {"A", QString::fromUtf8("Č")}, {true, false},
         {0, 1}},
        {"a CJK ideograph", QString::fromUtf8("日A"), {QString::fromUtf8("日"), "A"}, {false, true}, {0, 1}},
        {"a character outside the BMP counts two code units", QString::fromUtf8("A𝔸B"),
         {"A", QString::fromUtf8("𝔸"), "B"}, {true, false, true}, {0, 1, 3}},
        {"a combining accent stays with its letter", QString::fromUtf8("E\u0301X"),
         {QString::fromUtf8("E\u0301"), "X"}, {true, true}, {0, 2}},
        {"nothing", "", {}, {}, {}},
    };
    for (const Case& c : cases) {
        const auto letters = fonts.letters(c.title, "en");
        // Fatal, because the loop below uses the letter index on the expected vectors and would
        // read past their end if there were more letters than expected.
        ASSERT_EQ(letters.size(), c.texts.size()) << c.name;
        for (std::size_t i = 0; i < letters.size(); ++i) {
            EXPECT_EQ(letters[i].text, c.texts[i]) << c.name << " " << i;
            EXPECT_EQ(letters[i].silkscreen, c.pixel[i]) << c.name << " " << i;
            EXPECT_EQ(letters[i].offset, c.offsets[i]) << c.name << " " << i;
            if (!c.pixel[i]) { EXPECT_EQ(letters[i].font.pixelSize(), 15) << c.name; }
        }
    }
}

TEST(TitleFontLetters, FallbackLettersUseTheBoldSansWhenItHasTheCharacter) {
    ensureApp();
    const QFont font = TitleFont::standard().fallback(QString::fromUtf8("Č"), "en");
    // QFontInfo reports the family Qt resolved to, while QFont::family() would only repeat the
    // name that was asked for.
    EXPECT_EQ(QFontInfo(font).family(), "DejaVu Sans");
    EXPECT_TRUE(font.bold());
    EXPECT_TRUE(TitleFont::has(font, QString::fromUtf8("Č")));
}

TEST(TitleFontLetters, ALanguageFaceIsUsedWhenInstalledAndTheSystemPicksOtherwise) {
    ensureApp();
    const QString ideograph = QString::fromUtf8("日");
    const QFont font = TitleFont::standard().fallback(ideograph, "ja");
    EXPECT_EQ(font.pixelSize(), 15);
    // The expected family depends on the fonts of the machine, so the test asks the database first
    // and checks a weaker rule where the face is absent.
    if (QFontDatabase::hasFamily("Noto Sans CJK JP")) {
        EXPECT_EQ(QFontInfo(font).family(), "Noto Sans CJK JP");
    } else {
        // Without the face the letter still gets a font, never the pixel one.
        EXPECT_NE(QFontInfo(font).family(), TitleFont::standard().silkscreen().family());
    }
}

// Chinese, Japanese and Korean titles in an English interface: DejaVu has
// none of their letters, so each goes to the installed CJK face rather than
// to whatever the system merges in (empty boxes without one).
TEST(TitleFontLetters, ChineseJapaneseAndKoreanLettersGetAFaceThatDrawsThem) {
    ensureApp();
    if (!QFontDatabase::hasFamily("WenQuanYi Micro Hei") && !QFontDatabase::hasFamily("Noto Sans CJK SC")) {
        const char* ci = std::getenv("CI");
        // FAIL and GTEST_SKIP both return from the test, so the loop below runs only when one of
        // the two faces is installed.
        if (ci && std::string(ci) == "true") FAIL() << "no CJK font: scripts/setup installs fonts-wqy-microhei";
        GTEST_SKIP() << "no CJK font installed (scripts/setup installs fonts-wqy-microhei)";
    }
    // The letters cover Han, hiragana, katakana and Hangul. The language passed is "en", so the
    // face has to be found from the letter itself.
    for (const char* letter : {"会", "議", "か", "ア", "한"}) {
        const QString text = QString::fromUtf8(letter);
        const QFont font = TitleFont::standard().fallback(text, "en");
        EXPECT_TRUE(TitleFont::has(font, text)) << letter << " in " << QFontInfo(font).family().toStdString();
        EXPECT_EQ(font.pixelSize(), 15) << letter;
    }
}

TEST(TitleFontLine, PixelLettersSitTwoPixelsTighterAndFallbackLettersDoNot) {
    ensureApp();
    const TitleFont& fonts = TitleFont::standard();
    const QFontMetricsF pixel(fonts.silkscreen());
    {
        const auto letters = fonts.letters("AB", "en");
        const auto line = TitleFont::line(letters);
        const auto x = TitleFont::positions(*line, letters);
        EXPECT_DOUBLE_EQ(x.at(0), 0.0);
        // B starts at the advance of A less 2 px.
        EXPECT_NEAR(x.at(1), pixel.horizontalAdvance("A") - 2.0, 0.01);
    }
    {
        const QString accented = QString::fromUtf8("Č");
        const auto letters = fonts.letters(accented + "A", "en");
        const auto line = TitleFont::line(letters);
        const auto x = TitleFont::positions(*line, letters);
        // After a fallback letter the full advance counts, with nothing taken off, even though a
        // pixel letter follows.
        EXPECT_NEAR(x.at(1), QFontMetricsF(letters[0].font).horizontalAdvance(accented), 0.01);
    }
}

TEST(TitleFontStandIn, AMissingFontFileGivesBoldMonospaceStillFlaggedAsPixelLetters) {
    ensureApp();
    const TitleFont fonts(QStringLiteral("/nonexistent/Silkscreen-Regular.ttf"));
    EXPECT_FALSE(fonts.loadedFromFile());
    EXPECT_TRUE(QFontInfo(fonts.silkscreen()).fixedPitch()) << QFontInfo(fonts.silkscreen()).family().toStdString();
    // Monospaced as set, too: narrow and wide letters take the same room.
    const QFontMetricsF metrics(fonts.silkscreen());
    // M is the yardstick; the narrow i, l, full stop and space and the wide W must all match its
    // advance.
    for (const QChar letter : QStringLiteral("il.W "))
        EXPECT_NEAR(metrics.horizontalAdvance(letter), metrics.horizontalAdvance(QLatin1Char('M')), 0.01) << letter.toLatin1();
    EXPECT_TRUE(fonts.silkscreen().bold());
    EXPECT_EQ(fonts.silkscreen().pixelSize(), 14);
    const auto letters = fonts.letters("REPORT COPIED", "en");
    // Six letters, the space and six letters: letters() returns the space as an entry too.
    ASSERT_EQ(letters.size(), 13u);
    for (const auto& letter : letters) EXPECT_TRUE(letter.silkscreen) << letter.text.toStdString();
    // Spacing stays tight for the stand-in too.
    const auto line = TitleFont::line(letters);
    const auto x = TitleFont::positions(*line, letters);
    EXPECT_NEAR(x.at(1), QFontMetricsF(fonts.silkscreen()).horizontalAdvance("R") - 2.0, 0.01);
}

TEST(TitleFontStandIn, AFileThatHoldsNoFontGivesTheStandIn) {
    ensureApp();
    // This path exists, unlike the one in the test above, so finding something at the path must
    // not be enough to count as loaded.
    const TitleFont fonts(QStringLiteral(TAMO_FIXTURES_DIR));  // a folder, not a font
    EXPECT_FALSE(fonts.loadedFromFile());
    EXPECT_TRUE(fonts.silkscreen().bold());
}

}  // namespace
}  // namespace tamo::ui
