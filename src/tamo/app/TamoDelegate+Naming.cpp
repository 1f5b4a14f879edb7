// Naming voices: known prints, the notes model's guesses and the invitees;
// the user's own names and ticks.
#include "tamo/app/TamoDelegate.h"

#include "tamo/core/Library.h"
#include "tamo/core/People.h"
#include "tamo/core/Tamo.h"
#include "tamo/core/Words.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>

namespace tamo {

namespace {

// The backward search stops at `begin`, so text of blanks alone gives an empty string, which
// rename takes as a request to clear the name. " Ana \n" becomes "Ana".
std::string trimmed(const std::string& text) {
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    auto end = std::find_if_not(text.rbegin(), std::reverse_iterator(begin), blank).base();
    return std::string(begin, end);
}

// The print stored for `label` in the meeting's voices.json, if any.
std::optional<std::vector<float>> storedPrint(const std::string& id, const std::string& label) {
    const auto folder = Library::folder(id);
    if (!folder) return std::nullopt;
    try {
        std::ifstream file(*folder / "voices.json");
        if (!file) return std::nullopt;
        const auto json = nlohmann::json::parse(file);
        const auto found = json.find(label);
        if (found == json.end()) return std::nullopt;
        return found->get<std::vector<float>>();
    } catch (const std::exception&) {
        // Broken JSON or an entry that is not a list of numbers counts as no print, so rename
        // still sets the name for this meeting.
        return std::nullopt;
    }
}

}  // namespace

// Builds one voice per label, in the order given, leaving out "Me". A label without a print or a
// match still gets its entry, unnamed, so that applyGuesses can suggest someone and the user can
// rename it.
std::vector<Meeting::Voice> TamoDelegate::name(const std::vector<std::string>& labels,
                                               const std::map<std::string, std::vector<float>>& prints,
                                               const Meeting&) {
    const auto people = People::all();
    std::set<std::string> used;
    std::vector<Meeting::Voice> voices;
    for (const auto& label : labels) {
        if (label == "Me") continue;
        Meeting::Voice voice;
        voice.label = label;
        const auto print = prints.find(label);
        if (print != prints.end()) {
            // A person is given to one voice per meeting at most, and earlier labels choose first.
            // If two labels would both match Ana, the first takes her and the second is compared
            // with the remaining people only.
            std::vector<Person> free;
            std::copy_if(people.begin(), people.end(), std::back_inserter(free),
                         [&](const Person& person) { return !used.contains(person.id); });
            if (const auto match = People::match(print->second, free)) {
                voice.name = match->person.name;
                voice.person = match->person.id;
                voice.why = Words::say("Known voice");
                used.insert(match->person.id);
            }
        }
        voices.push_back(std::move(voice));
    }
    return voices;
}

// Works on the voices that name() made, so it has to run after it. It writes suggestions only,
// never names: first from the model's guesses, then by elimination from the invitees.
void TamoDelegate::applyGuesses(const std::vector<Meeting::NameGuess>& guesses, Meeting& meeting) {
    if (!meeting.voices) return;
    auto& voices = *meeting.voices;
    for (const auto& guess : guesses) {
        if (!guess.name || !Tamo::isName(*guess.name)) continue;
        auto voice = std::find_if(voices.begin(), voices.end(),
                                  [&](const Meeting::Voice& v) { return v.label == guess.speaker; });
        // A name from a known print or from the user outranks a guess. Of two guesses for the same
        // unnamed speaker, the later one stays.
        if (voice == voices.end() || voice->name) continue;
        voice->suggestion = *guess.name;  // as the model wrote it
        voice->why = guess.evidence;
    }

    // Pointers into `voices` stay valid because nothing is added to or removed from it below.
    std::vector<Meeting::Voice*> open;
    for (auto& voice : voices) {
        if (!voice.name && !voice.suggestion) open.push_back(&voice);
    }
    std::vector<std::string> invitees;
    for (const auto& invitee : meeting.invitees.value_or(std::vector<std::string>{})) {
        const bool taken = std::any_of(voices.begin(), voices.end(), [&](const Meeting::Voice& v) {
            return v.name == invitee || v.suggestion == invitee;
        });
        if (!taken) invitees.push_back(invitee);
    }
    // Only one voice and one invitee left over make a pair. With voices Ana (named), Ben
    // (suggested) and a third, and Ana, Ben and Cleo invited, the third is suggested as Cleo. With
    // two of either left, nothing tells them apart and no suggestion is made.
    if (open.size() == 1 && invitees.size() == 1) {
        open.front()->suggestion = invitees.front();
        open.front()->why = Words::say("Invited to this meeting");
    }
}

// Changes the stored record, not a running job's copy; saveKeepingEdits carries the new name into
// that job. An unknown meeting or label changes nothing, and a blank name clears both name and
// suggestion.
void TamoDelegate::rename(const std::string& id, const std::string& label, const std::string& newName) {
    auto meeting = stored(id);
    if (!meeting || !meeting->voices) return;
    auto voice = std::find_if(meeting->voices->begin(), meeting->voices->end(),
                              [&](const Meeting::Voice& v) { return v.label == label; });
    if (voice == meeting->voices->end()) return;
    const std::string name = trimmed(newName);
    voice->name = name.empty() ? std::nullopt : std::optional<std::string>(name);
    voice->suggestion = std::nullopt;
    // Only a voice with a print can be known again in a later call; without
    // one the name stays with this meeting.
    const auto print = name.empty() ? std::nullopt : storedPrint(id, label);
    if (print) {
        // The person already linked to the voice goes along with the name and print, and the voice
        // then keeps the id that comes back.
        const Person person = People::remember(name, print, voice->person);
        voice->person = person.id;
    }
    try {
        Library::save(*meeting);
    } catch (const std::exception&) {
        // Nothing to tell: the name shows again as it was on the next reload.
    }
    state_.people = People::all();
    play(Chime::check(true));
}

void TamoDelegate::toggleAction(const std::string& id, int index) {
    auto meeting = stored(id);
    if (!meeting || !meeting->notes) return;
    auto& actions = meeting->notes->actions;
    // `index` is a position in the stored list of actions; one outside it is ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= actions.size()) return;
    // An action never ticked has no value and counts as open, so its first toggle marks it done.
    const bool done = !actions[static_cast<std::size_t>(index)].done.value_or(false);
    actions[static_cast<std::size_t>(index)].done = done;
    try {
        Library::save(*meeting);
    } catch (const std::exception&) {
        // As in rename.
    }
    play(Chime::check(done));
}

}  // namespace tamo
