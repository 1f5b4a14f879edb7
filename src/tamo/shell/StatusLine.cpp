#include "tamo/shell/StatusLine.h"

#include "tamo/core/TamoState.h"
#include "tamo/core/Words.h"
#include "tamo/ui/DateText.h"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <chrono>
#include <memory>

namespace tamo::shell {

namespace {

// "10 min", "2 hr": one unit, abbreviated, in the shown language.
std::string abbreviated(long long amount, bool hours) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where(Words::locale(Words::english).name().toStdString().c_str());
    icu::MeasureFormat formatter(where, UMEASFMT_WIDTH_SHORT, status);
    if (U_FAILURE(status)) return {};
    icu::MeasureUnit* unit = hours ? icu::MeasureUnit::createHour(status) : icu::MeasureUnit::createMinute(status);
    if (U_FAILURE(status)) return {};
    icu::Measure measure(icu::Formattable(static_cast<int64_t>(amount)), unit, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    icu::FieldPosition position;
    formatter.formatMeasures(&measure, 1, text, position, status);
    if (U_FAILURE(status)) return {};
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

std::string StatusLine::text(const TamoState& state, Date now) {
    // Nothing can be fetched or recorded there; the network is not to blame.
    if (const auto& problem = state.storageProblem.get()) return *problem;
    if (state.modelFailed) return Words::say("The voice models didn't download");
    if (const auto share = state.modelShare.get())
        return Words::say("Getting the voice models… %@", {Words::percent(static_cast<int>(*share * 100))});
    if (!state.modelReady) return Words::say("Waking the voice models…");
    if (state.microphone.get() == false) return Words::say("Microphone off: allow it in Settings");
    switch (state.phase.get()) {
        case TamoState::Phase::idle:
            if (const auto& step = state.processingStep.get()) return *step;
            if (const auto& app = state.callApp.get()) return Words::say("A call on %@", {*app});
            return Words::say("Ready for your next call");
        case TamoState::Phase::recording: {
            long long minutes = 0;
            if (const auto& since = state.recordingSince.get())
                minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *since).count();
            return Words::say("Taking notes · %@ min", {std::to_string(minutes)});
        }
        case TamoState::Phase::processing:
            if (const auto& step = state.processingStep.get()) return *step;
            return Words::say("Writing the notes…");
    }
    return {};
}

std::string StatusLine::ago(Date date, Date now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - date).count();
    if (seconds < 60) return Words::say("now");
    if (seconds < 3600) return abbreviated(seconds / 60, false);
    if (seconds < 86400) return abbreviated(seconds / 3600, true);
    const QLocale locale = Words::locale(Words::english);
    return ui::DateText::format(date, seconds < 518400 ? "EEE" : "dMMM", locale);
}

}  // namespace tamo::shell
