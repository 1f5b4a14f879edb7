// The one colour of each speaker, from the label alone: "Me" in the secondary
// text colour, every other label by the number at its end, so a speaker keeps
// its colour in every view, whatever name it is given.
//
//   QColor c = tamo::ui::Speakers::color("Speaker 9");   // palette entry 1
#pragma once

#include <QColor>

#include <array>
#include <string_view>

namespace tamo::ui {

struct Speakers {
    static const std::array<QColor, 8>& palette();
    // The palette position (0 to 7) of a label other than "Me": the number
    // after its last space counted from 1, wrapping every 8; labels without
    // a number take the first.
    static int paletteIndex(std::string_view label);
    static QColor color(std::string_view label);
};

}  // namespace tamo::ui
