/*
 * Draws pixel sprites in the system tray and hangs the status menu and toasts from the icon. Rows
 * of cells become a tinted pixmap, then an icon; the first drawable sprite also creates the tray
 * icon, and later ones replace its picture. The menu and the toasts take their position from one
 * anchor rectangle, which falls back to a screen corner when there is no tray. The recording phase
 * and the open menu decide whether an ear tick may change the sprite. Separate static path checks
 * tell whether the program runs from a temporary mount.
 */
#include "tamo/shell/StatusItem.h"

#include "tamo/core/Log.h"
#include "tamo/core/TamoState.h"
#include "tamo/shell/StatusMenu.h"
#include "tamo/ui/Pixels.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace tamo::shell {

namespace {
constexpr int spriteCells = 11;
constexpr float loudTick = 0.02f;
}

// The tray shares the panels' faces; only the happy one is its own.
const QStringList& StatusItem::resting() { return ui::Pixels::ready(); }

const QStringList& StatusItem::listening() { return ui::Pixels::listening(); }

const QStringList& StatusItem::happy() {
    static const QStringList rows{".##.....##.", ".##.....##.", ".##.....##.", ".#########.",
                                  "###########", "##.#####.##", "###########", "##.#####.##",
                                  "###.....###", ".#########.", "..........."};
    return rows;
}

// Lightness runs from 0 to 255, so 128 splits the range in half: a window colour of 127 still gets
// white cells.
QColor StatusItem::spriteColor(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() >= 128 ? QColor(Qt::black) : QColor(Qt::white);
}

QPixmap StatusItem::sprite(const QStringList& rows, const QPalette& palette) {
    const auto image = ui::Pixels::image(rows, spriteColor(palette), scale);
    if (!image) return {};
    QPixmap pixmap = QPixmap::fromImage(*image);
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

QRect StatusItem::anchor(const QRect& tray, const QRect& screen) {
    if (tray.isValid() && !tray.isEmpty()) return tray;
    // 11 cells × 3 / 2.0 is 16.5, which rounds to 17. QRect::right() is the last column inside the
    // rectangle, hence the + 1: on a screen with columns 0 to 1919 the square covers 1903 to 1919.
    const int side = qRound(spriteCells * scale / pixelRatio);
    return QRect(screen.right() - side + 1, screen.top(), side, side);
}

bool StatusItem::runsFromTemporaryCopy(const std::filesystem::path& executable,
                                       const std::filesystem::path& temporaryFolder) {
    if (!executable.is_absolute() || temporaryFolder.empty()) return false;
    std::filesystem::path folder = temporaryFolder.lexically_normal();
    // A trailing slash survives normalisation as an empty last element, which would spoil the
    // relative path taken next.
    if (!folder.has_filename()) folder = folder.parent_path();  // "/tmp/"
    const std::filesystem::path relative = executable.lexically_normal().lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..") return false;
    // The mount folder itself and something inside it.
    const auto first = relative.begin();
    // ".mount_" is 7 characters, so a longer name is required. "/tmp/.mount_TamoX/usr/tamo"
    // matches; "/tmp/.mount_TamoX" alone and "/tmp/build/tamo" do not.
    return first->string().starts_with(".mount_") && first->string().size() > 7 && std::next(first) != relative.end();
}

bool StatusItem::runsFromTemporaryCopy() {
    std::error_code error;
    // The error code keeps a failed read from throwing; it then counts as no temporary copy.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return !error && runsFromTemporaryCopy(executable);
}

bool StatusItem::runsFromTemporaryCopy(const std::filesystem::path& executable) {
    if (runsFromTemporaryCopy(executable, "/tmp")) return true;
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder && runsFromTemporaryCopy(executable, folder);
}

StatusItem::StatusItem(TamoState& state, StatusMenu& menu) : state_(state), menu_(menu) {}

// The icon appears with the first sprite, not at construction: a second copy
// builds the shell too but ends before it shows anything. It gets its picture
// before it is shown, as a tray icon shown without one is refused.
void StatusItem::placeIcon(const QIcon& icon) {
    if (placed_) return;
    // Set before the tray is looked for, so a missing tray is logged once and not looked for
    // again.
    placed_ = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        Log::note("no tray", {});
        return;
    }
    tray_ = std::make_unique<QSystemTrayIcon>(icon);
    tray_->setToolTip(QStringLiteral("Tamo"));
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) showMenu();
    });
    tray_->show();
}

// Defined here because destroying the unique_ptr needs the complete QSystemTrayIcon, which the
// header only declares.
StatusItem::~StatusItem() = default;

void StatusItem::show(const QStringList& rows) {
    const QPixmap pixmap = sprite(rows, QGuiApplication::palette());
    if (pixmap.isNull()) return;
    // Recorded even without a tray, but not for a sprite that gave no pixmap.
    shown_ = rows;
    const QIcon icon(pixmap);
    placeIcon(icon);
    if (tray_) tray_->setIcon(icon);
}

QRect StatusItem::anchor() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return anchor(tray_ ? tray_->geometry() : QRect(), screen ? screen->availableGeometry() : QRect());
}

void StatusItem::showMenu() {
    if (unseen) {
        unseen = false;
        // In other phases the current sprite stays; only the flag is cleared.
        if (state_.phase == TamoState::Phase::idle) show(resting());
    }
    const QRect under = anchor();
    menu_.menu()->popup(QPoint(under.left(), under.bottom() + 1));
}

void StatusItem::pop(const std::function<void(QRect under)>& show) {
    if (menu_.isOpen()) return;
    // This is the parameter, which hides the member function of the same name.
    show(anchor());
}

void StatusItem::earTick(float loudness) {
    if (menu_.isOpen() || state_.phase != TamoState::Phase::recording) return;
    show(loudness > loudTick ? listening() : resting());
}

}  // namespace tamo::shell
