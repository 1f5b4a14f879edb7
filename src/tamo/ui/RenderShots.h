// The product screenshots ("tamo --render <folder>"): the notes window (with
// a finished meeting, with one being written, and empty), the welcome, the
// settings and the call prompt, laid out off screen with sample content,
// first all in the light appearance, then all again in the dark one ("-dark"
// before ".png"), each saved as a PNG of its size in points.
//
//   tamo::ui::RenderShots::all("shots", tamo::ui::RenderShots::samplePrompt);
#pragma once

#include "tamo/core/TamoState.h"

#include <QSize>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tamo::ui {

struct RenderShots {
    // Builds the call prompt's content (app "Zoom", an answer that does
    // nothing) for the "prompt" shots.
    using PromptView = std::function<QWidget*()>;

    struct Shot {
        std::string name;
        QSize size;
    };
    // The shots of one appearance, in order.
    static const std::vector<Shot>& shots();

    // Sets the sample values: permissions and models ready, three words, two
    // known people, the three sample meetings and a processing step.
    static void fillSampleState(TamoState& state);

    // Writes the shots into `folder` (made with its parents when missing).
    // Without `prompt` the two prompt shots are left out. A shot that cannot
    // be written is skipped; returns how many files were written. Needs a
    // QApplication; main thread only.
    static int all(const std::filesystem::path& folder, const PromptView& prompt = nullptr);

    // The call prompt as the screenshots show it: app "Zoom", an answer
    // that does nothing.
    static QWidget* samplePrompt();

    // The "--render" mode: an offscreen application that writes all twelve
    // shots into `folder`. Always 0.
    static int command(const std::filesystem::path& folder);
};

}  // namespace tamo::ui
