// The offscreen application every view test draws in, and the one leak check
// exception it needs: fontconfig keeps its font sets for the life of the
// process and Qt never releases them.

#include "tamo/ui/UiTestSupport.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QStyle>

#include <gtest/gtest.h>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tamo::ui {
namespace {

TEST(OffscreenApplication, DrawsWithTheFusionStylePinnedFontAndLightColours) {
    testing::ensureApp();
    EXPECT_EQ(QGuiApplication::platformName().toStdString(), "offscreen");
    EXPECT_EQ(QApplication::style()->name().toStdString(), "fusion");
    EXPECT_EQ(QFontInfo(QApplication::font()).family().toStdString(), "DejaVu Sans");
    EXPECT_FALSE(Appearance::current().isDark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Appearance::light().background);
}

}  // namespace
}  // namespace tamo::ui
