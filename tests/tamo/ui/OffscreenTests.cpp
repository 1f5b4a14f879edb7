// The offscreen application every view test draws in, and the one leak check
// exception it needs: fontconfig keeps its font sets for the life of the
// process and Qt never releases them.

#include "tamo/ui/UiTestSupport.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QStyle>

#include <gtest/gtest.h>

#include <algorithm>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tamo::ui {
namespace {

TEST(OffscreenApplication, DrawsWithTheFusionStylePinnedFontAndLightColours) {
    testing::ensureApp();
    EXPECT_EQ(QGuiApplication::platformName().toStdString(), "offscreen");
    EXPECT_EQ(QApplication::style()->name().toStdString(), "fusion");
    EXPECT_FALSE(Appearance::current().isDark);

    // What a view draws: the light background, and text in the pinned font
    // (installed on this machine, not a fallback), dark on light.
    QLabel label(QStringLiteral("Tamo"));
    label.setAutoFillBackground(true);
    label.adjustSize();
    const QFontInfo font(label.font());
    EXPECT_EQ(font.family().toStdString(), "DejaVu Sans");
    EXPECT_EQ(font.pixelSize(), 13);
    const QImage shot = label.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelColor(0, 0), Appearance::light().background);
    int darkest = 255;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) darkest = std::min(darkest, shot.pixelColor(x, y).lightness());
    EXPECT_LT(darkest, 100) << "no text drawn";
}

}  // namespace
}  // namespace tamo::ui
