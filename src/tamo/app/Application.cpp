#include "tamo/app/Application.h"

#include "tamo/app/TrayApp.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/ViewStyle.h"

#include <QApplication>
#include <QStyle>

namespace tamo {

void runApplication(int argc, char** argv, const ApplicationOptions& options) {
    QApplication application(argc, argv);
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window carries the bunny; the desktop finds the launcher by this name.
    QApplication::setWindowIcon(ui::Brand::applicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("tamo"));
    // Fusion (the style without a desktop theme) with visible check box edges.
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) == 0)
        QApplication::setStyle(ui::ViewStyle::make());
    ui::Brand::titleFontLoaded();
    TrayApp app(options);
    // A later copy (it asked the first to show its notes) ends the same way.
    if (app.launch()) application.exec();
    app.quit();
}

}  // namespace tamo
