/*
 * Turns the results of a run into the text of its output files; nothing here touches the disk, the
 * caller writes the strings. The JSON builders fill an object and dump it with an indent of two,
 * and the RTTM builder joins plain lines. Times pass through the rounding helpers first, so that
 * sums of floating-point numbers do not show their noise.
 */
#include "tamo/cli/ProcessOutputs.h"

#include "platform/text/NumberFormat.h"
#include "velora/shared/JsonFields.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace tamo::process_outputs {

namespace {

using Json = nlohmann::json;

std::string oneToken(std::string_view text) {
    std::string token(text);
    for (char& c : token) {
        if (c == ' ' || c == '\t') c = '_';
    }
    return token;
}

std::string seconds3(double value) { return platform::text::formatFixed(value, 3); }

}  // namespace

double microseconds(double seconds) {
    if (!std::isfinite(seconds)) return seconds;
    // Dividing by 1e6, which a double holds exactly, gives the double nearest to the decimal;
    // multiplying by 1e-6 could miss it. 40.480000000000004 becomes 40480000 and then 40.48.
    return std::round(seconds * 1e6) / 1e6;
}

std::string transcript(std::string_view audio, double seconds, const Pipeline::Result& result) {
    Json json = Json::object();
    json["audio"] = std::string(audio);
    json["seconds"] = microseconds(seconds);
    json["speakers"] = result.speakers;
    json["turns"] = result.turns;
    // The turns are already JSON here, so only their two times are replaced and their other
    // members stay as converted. Both must be numbers, as get<double> throws on a null.
    for (Json& turn : json["turns"]) {
        for (const char* key : {"start", "end"}) turn[key] = microseconds(turn[key].get<double>());
    }
    Json timings = Json::object();
    for (const auto& [stage, value] : result.timings) timings[stage] = microseconds(value);
    json["timings"] = std::move(timings);
    return json.dump(2);
}

std::string voices(const std::map<std::string, std::vector<float>>& prints) {
    Json json = Json::object();
    for (const auto& [label, print] : prints) {
        Json values = Json::array();
        for (float value : print) values.push_back(velora::json_fields::floatNumber(value, "voices"));
        json[label] = std::move(values);
    }
    return json.dump(2);
}

std::string rttm(std::string_view fileId, const std::vector<Meeting::Turn>& turns) {
    std::string text;
    const std::string id = oneToken(fileId);
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const auto& turn = turns[i];
        if (i > 0) text += '\n';
        // The second time is a length, not an end: a turn from 1.5 to 4.25 is written as "1.500
        // 2.750".
        text += "SPEAKER " + id + " 1 " + seconds3(turn.start) + " " + seconds3(turn.end - turn.start) +
                " <NA> <NA> " + oneToken(turn.speaker) + " <NA> <NA>";
    }
    return text + "\n";
}

std::string fileId(std::string_view input) {
    // Only the last extension goes: "calls/team.v2.wav" gives "team.v2".
    return std::filesystem::path(input).filename().replace_extension().string();
}

std::string notes(const Meeting::Notes& notes, std::string_view model, double seconds) {
    Json json = Json::object();
    json["title"] = notes.title;
    json["summary"] = notes.summary;
    json["decisions"] = notes.decisions;
    json["action_items"] = notes.actions;
    // Without names the member is still written, as an empty array, so readers find the same keys
    // in every file.
    json["names"] = notes.names ? Json(*notes.names) : Json::array();
    json["_model"] = std::string(model);
    json["_seconds"] = tenths(seconds);
    return json.dump(2);
}

// 12.34 becomes 123.4, then 123, then 12.3.
double tenths(double seconds) { return std::round(seconds * 10) / 10; }

}  // namespace tamo::process_outputs
