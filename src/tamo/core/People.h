// The people the user has named, each with up to six voice prints, kept in
// "$XDG_DATA_HOME/Tamo/people.json", and the matching of a voice print
// against them.
//
//   auto match = tamo::People::match(print, tamo::People::all());
//   if (match) use(match->person.name, match->similarity);   // cosine >= 0.6
//   tamo::People::remember("Lena", print, std::nullopt);      // saves the list
#pragma once

#include "tamo/core/InternetDate.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tamo {

struct Person {
    std::string id;  // upper-case UUID text
    std::string name;
    std::vector<std::vector<float>> prints;  // the newest six at most, oldest first
    Date lastHeard;
    bool operator==(const Person&) const = default;
};

void to_json(nlohmann::json& json, const Person& person);
void from_json(const nlohmann::json& json, Person& person);

struct People {
    static constexpr float matchThreshold = 0.6f;
    static constexpr std::size_t maximumPrints = 6;

    struct Match {
        Person person;
        float similarity = 0;
    };

    // "$XDG_DATA_HOME/Tamo/people.json".
    static std::filesystem::path file();

    // The stored list: every record that reads. A file that does not read
    // whole gives none; a record that does not read is left out (and logged).
    static std::vector<Person> all();
    // Replaces the stored list (compact JSON, atomic write, mode 0600). A
    // file that exists but does not read, whole or in part, is first moved aside to
    // "people.json.damaged-<UTC time>". Failures are ignored: the previous
    // file then stays as it was.
    static void setAll(const std::vector<Person>& people);

    // The person whose closest print is most like `print` (earliest on a
    // tie), when that similarity is at least 0.6.
    static std::optional<Match> match(std::span<const float> print, const std::vector<Person>& among);

    // Updates the person with id `person`, else the one named `name` in any
    // letter case, else a new person; gives it `name`, the current time and
    // `print` (keeping the newest six). Saves the list and returns the person.
    static Person remember(const std::string& name, const std::optional<std::vector<float>>& print,
                           const std::optional<std::string>& person);

    // Removes every person with this id and saves the list.
    static void forget(const std::string& id);

    // Cosine similarity in 32-bit floats; 0 for empty prints, prints of
    // different lengths or a print of zeros.
    static float cosine(std::span<const float> a, std::span<const float> b);
};

}  // namespace tamo
