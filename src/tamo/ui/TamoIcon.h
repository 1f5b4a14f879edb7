// The application icon drawn as a widget: a gradient squircle with the pixel
// face, nearest-neighbour scaled, over a soft glow.
#pragma once

#include <QImage>
#include <QWidget>

namespace tamo::ui {

class TamoIcon : public QWidget {
public:
    explicit TamoIcon(int size, QWidget* parent = nullptr);

    // The 21 × 21 face bitmap, built once.
    static const QImage& face();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
};

}  // namespace tamo::ui
