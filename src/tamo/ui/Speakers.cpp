/*
 * Turns a speaker label into a colour: the label's last word is cut out, read as a number and
 * wrapped onto eight fixed colours. "Me" skips that path and takes the secondary colour of
 * whatever appearance is current at the call.
 */
#include "tamo/ui/Speakers.h"

#include "tamo/ui/Appearance.h"

#include <charconv>

namespace tamo::ui {

namespace {

// Only spaces separate words, and trailing ones are skipped, so "Speaker 12 " gives "12". The
// result points into `label`, and is empty for a blank one.
std::string_view lastPiece(std::string_view label) {
    size_t end = label.find_last_not_of(' ');
    if (end == std::string_view::npos) return {};
    size_t start = label.find_last_of(' ', end);
    start = start == std::string_view::npos ? 0 : start + 1;
    return label.substr(start, end + 1 - start);
}

// The whole piece must be a number: "9x", an empty piece or one too large for long long gives 1,
// hence the first colour.
long long numberOf(std::string_view piece) {
    if (piece.size() > 1 && piece.front() == '+') piece.remove_prefix(1);
    long long number = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return 1;
    return number;
}

}  // namespace

const std::array<QColor, 8>& Speakers::palette() {
    static const std::array<QColor, 8> colors = {
        QColor::fromRgbF(0.69f, 0.48f, 1.0f), QColor::fromRgbF(0.37f, 0.88f, 0.82f),
        QColor::fromRgbF(1.0f, 0.56f, 0.78f), QColor::fromRgbF(0.48f, 0.55f, 1.0f),
        QColor::fromRgbF(1.0f, 0.78f, 0.4f),  QColor::fromRgbF(0.55f, 0.85f, 0.45f),
        QColor::fromRgbF(1.0f, 0.48f, 0.48f), QColor::fromRgbF(0.45f, 0.75f, 1.0f),
    };
    return colors;
}

int Speakers::paletteIndex(std::string_view label) {
    long long number = numberOf(lastPiece(label));
    // Labels count from 1; 0 and negative numbers never arise but must still
    // land on the palette.
    long long index = ((number - 1) % 8 + 8) % 8;
    return static_cast<int>(index);
}

QColor Speakers::color(std::string_view label) {
    if (label == "Me") return Appearance::current().secondary;
    return palette()[static_cast<size_t>(paletteIndex(label))];
}

}  // namespace tamo::ui
