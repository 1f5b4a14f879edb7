/*
 * Paints a rounded gradient square with a small bitmap face over a glow. The face is built once
 * from the character grid and shared by all icons, while glow, square and face are painted afresh,
 * in that order, on each paint event. All measures are fractions of the size given at
 * construction.
 */
#include "tamo/ui/TamoIcon.h"

#include "tamo/ui/Brand.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace tamo::ui {

namespace {

// `#` ink, `o` butter, `p` blush, anything else clear.
constexpr std::array<const char*, 21> faceRows = {
    ".....................", "...###.........###...", "..#ooo#.......#ooo#..", "..#opo#.......#opo#..",
    "..#opo#.......#opo#..", "..#opo#.......#opo#..", "..#opo#########opo#..", "..#ooooooooooooooo#..",
    ".#ooooooooooooooooo#.", ".#ooooooooooooooooo#.", ".#oooo#ooooooo#oooo#.", ".#oooo#ooooooo#oooo#.",
    ".#ooooooooooooooooo#.", ".#oppoooo###ooooppo#.", ".#ooooooo#p#ooooooo#.", "..#ooooooo#ooooooo#..",
    "...##ooooooooooo##...", ".....###########.....", ".....................", ".....................",
    ".....................",
};

QImage makeFace() {
    QImage image(21, 21, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the loop leaves clear cells unwritten.
    image.fill(Qt::transparent);
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) {
            switch (faceRows[y][x]) {
            case '#': image.setPixelColor(x, y, Brand::ink()); break;
            case 'o': image.setPixelColor(x, y, Brand::butter()); break;
            case 'p': image.setPixelColor(x, y, Brand::blush()); break;
            default: break;
            }
        }
    }
    return image;
}

}  // namespace

TamoIcon::TamoIcon(int size, QWidget* parent) : QWidget(parent), size_(size) {
    // Room around the squircle for the glow below it.
    int margin = static_cast<int>(std::ceil(0.16 * size));
    // The widest halo grows by 0.12 of the size and is shifted down by 0.04, which makes 0.16: a
    // 50 px icon gets 8 px on each side, a 66 px widget.
    setFixedSize(size + 2 * margin, size + 2 * margin);
}

const QImage& TamoIcon::face() {
    static const QImage image = makeFace();
    return image;
}

QSize TamoIcon::sizeHint() const { return size(); }

void TamoIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal side = size_;
    QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    QPainterPath squircle;
    squircle.addRoundedRect(square, 0.236 * side, 0.236 * side);

    // The glow: a few widening translucent copies, offset downwards.
    QColor glow = Brand::glow();
    qreal radius = 0.12 * side;
    // Each copy has an alpha of 0.0875, so the glow builds up to about 0.31 where all four overlap
    // and thins out to one copy at the rim. The corner radius grows with the rectangle to keep the
    // corners concentric.
    for (int step = 4; step >= 1; --step) {
        qreal grow = radius * step / 4;
        QPainterPath halo;
        halo.addRoundedRect(square.adjusted(-grow, -grow, grow, grow).translated(0, 0.04 * side), 0.236 * side + grow,
                            0.236 * side + grow);
        glow.setAlphaF(static_cast<float>(0.35 / 4));
        painter.fillPath(halo, glow);
    }
    painter.fillPath(squircle, Brand::gradient(square));

    qreal faceSide = 0.77 * side;
    QRectF faceRect(square.center().x() - faceSide / 2, square.center().y() - faceSide / 2, faceSide, faceSide);
    // Nearest-neighbour scaling keeps the face's pixels hard-edged.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(faceRect, face());
}

}  // namespace tamo::ui
