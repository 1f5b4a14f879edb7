/*
 * Keeps the list of named people in one JSON file and finds whose stored voice prints come closest
 * to a new one. Nothing is cached: all() reads the file on each call, while remember() and
 * forget() read the list, change it in memory and hand the whole of it to setAll(). That function
 * reads the file once more before writing, since all() does not tell its caller about damage.
 * Failures to read or save reach the log or end the save quietly; they are not passed back as a
 * result.
 */
#include "tamo/core/People.h"

#include "platform/fs/FileOperations.h"
#include "tamo/core/ApplicationSupport.h"
#include "tamo/core/Log.h"
#include "platform/text/UUID.h"
#include "velora/shared/JsonFields.h"
#include "velora/shared/DecodingError.h"

#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace tamo {

namespace fsys = std::filesystem;

namespace {

namespace fields = velora::json_fields;
using Json = nlohmann::json;

// `damaged` is set when the file does not read whole, or when some of its
// records do not: those are set aside at the next save, the rest stay known.
struct Loaded {
    bool exists = false;
    bool damaged = false;
    std::vector<Person> people;
};

// The outcome for a file that is unusable as a whole: all() then sees an empty list, and the flag
// makes the next setAll() move the file away before it writes.
Loaded damaged(const std::string& why) {
    Log::noteOnce("people unreadable", {{"path", People::file().string()},
                                        {"kept", "on disk, set aside at the next save"},
                                        {"error", Log::oneLine(why)}});
    return {true, true, {}};
}

void noteUnreadableRecord(std::size_t index, const std::string& why) {
    Log::noteOnce("people unreadable", {{"path", People::file().string()},
                                        {"index", std::to_string(index)},
                                        {"kept", "on disk, set aside at the next save"},
                                        {"error", Log::oneLine(why)}});
}

// Separates three cases: no file (empty, undamaged), a file unusable as a whole (empty, damaged)
// and a list with some bad records (the good ones, damaged).
Loaded load() {
    std::error_code error;
    // When the check itself fails, the code goes on to open the file, so a store that cannot be
    // examined is not mistaken for one that does not exist yet.
    if (!fsys::exists(People::file(), error) && !error) return {};
    std::ifstream file(People::file(), std::ios::binary);
    std::ostringstream buffer;
    buffer << file.rdbuf();
    // A file of zero bytes passes here, because the failed insertion marks the buffer and not the
    // file; the parser then rejects the empty text and it counts as damaged.
    if (!file || file.bad()) return damaged("can't be read");
    Json json;
    try {
        json = Json::parse(buffer.str());
    } catch (const std::exception& failure) {
        return damaged(failure.what());
    }
    if (!json.is_array()) return damaged("not a list of people");
    Loaded loaded{true, false, {}};
    for (std::size_t index = 0; index < json.size(); ++index) {
        // Caught per record, so one bad entry costs that entry and the loop goes on with the next.
        try {
            loaded.people.push_back(json[index].get<Person>());
        } catch (const std::exception& failure) {
            noteUnreadableRecord(index, failure.what());
            loaded.damaged = true;
        }
    }
    return loaded;
}

// "20260305T140709Z": the moment in a form that sorts and suits a file name.
std::string compactUtc(Date date) {
    std::string text = InternetDate::format(date);
    std::erase(text, '-');
    std::erase(text, ':');
    return text;
}

// Keeps a damaged store: the next write would otherwise replace it. False
// when it could not be moved, and the write must not happen.
bool moveAsideDamaged() {
    const fsys::path base = People::file().string() + ".damaged-" + compactUtc(std::chrono::system_clock::now());
    fsys::path aside = base;
    std::error_code error;
    // Two damaged stores set aside in the same second would share a name, and the rename would
    // replace the first; the second gets "-2" instead, the next "-3".
    for (int n = 2; fsys::exists(aside, error); ++n) aside = base.string() + "-" + std::to_string(n);
    fsys::rename(People::file(), aside, error);
    if (error) {
        Log::note("people not saved", {{"path", People::file().string()},
                                        {"kept", "the damaged file, unchanged"},
                                        {"error", error.message()}});
        return false;
    }
    Log::note("people set aside", {{"path", People::file().string()}, {"kept", aside.string()}});
    return true;
}

// Compares as Unicode text, so "Élodie" equals "élodie", which folding single bytes would miss.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Tries the id on the whole list before any name; an id that no record has falls back to the name.
// The result points into `people`, so it must not be used after the vector grows or shrinks.
Person* findPerson(std::vector<Person>& people, const std::string& name, const std::optional<std::string>& id) {
    if (id) {
        for (Person& person : people) {
            if (person.id == *id) return &person;
        }
    }
    for (Person& person : people) {
        if (equalIgnoringCase(person.name, name)) return &person;
    }
    return nullptr;
}

}  // namespace

void to_json(Json& json, const Person& person) {
    json = Json::object();
    json["id"] = person.id;
    json["name"] = person.name;
    Json prints = Json::array();
    for (const auto& print : person.prints) {
        Json values = Json::array();
        for (float value : print) values.push_back(fields::floatNumber(value, "prints"));
        prints.push_back(std::move(values));
    }
    json["prints"] = std::move(prints);
    json["lastHeard"] = InternetDate::format(person.lastHeard);
}

// Decodes into a local and assigns at the end, so a throw leaves `person` as it was. All four
// members are required, but neither the number of prints nor their lengths are checked here.
void from_json(const Json& json, Person& person) {
    fields::requireObject(json, "an object of a person");
    Person decoded;
    decoded.id = fields::requiredString(json, "id");
    decoded.name = fields::requiredString(json, "name");
    const Json& prints = fields::required(json, "prints");
    if (!prints.is_array()) throw velora::DecodingError::typeMismatch("prints", "an array of prints");
    for (const Json& print : prints) {
        if (!print.is_array()) throw velora::DecodingError::typeMismatch("prints", "an array of numbers");
        std::vector<float> values;
        values.reserve(print.size());
        for (const Json& value : print) values.push_back(fields::readFloat(value, "prints"));
        decoded.prints.push_back(std::move(values));
    }
    const auto lastHeard = InternetDate::parse(fields::requiredString(json, "lastHeard"));
    if (!lastHeard) throw velora::DecodingError::typeMismatch("lastHeard", "an internet date-time");
    decoded.lastHeard = *lastHeard;
    person = std::move(decoded);
}

fsys::path People::file() { return ApplicationSupport::tamo() / "people.json"; }

std::vector<Person> People::all() { return load().people; }

// Replaces the whole file, so `people` must hold everyone who is to stay. The checks and the
// building of the text come before the step that moves a damaged store, so a refused list leaves
// the disk's file in place.
void People::setAll(const std::vector<Person>& people) {
    std::error_code ignored;
    fsys::create_directories(ApplicationSupport::tamo(), ignored);
    for (const Person& person : people) {
        for (const auto& print : person.prints) {
            // JSON has no form for NaN or infinity, so one such value in any print refuses the
            // whole save.
            if (!std::all_of(print.begin(), print.end(), [](float v) { return std::isfinite(v); })) return;
        }
    }
    Json json = Json::array();
    for (const Person& person : people) {
        Json object;
        to_json(object, person);
        json.push_back(std::move(object));
    }
    const std::string bytes = json.dump();
    // An intact or absent file skips the move. If a damaged one cannot be moved, nothing is
    // written, because the write would destroy the records that did not read.
    if (load().damaged && !moveAsideDamaged()) return;
    try {
        platform::fs::atomicWrite(file(), bytes);
    } catch (const std::exception&) {
        return;
    }
    ::chmod(file().c_str(), 0600);
}

// Divides the dot product by both lengths, so loudness of scale drops out: (1, 0) and (1, 1) give
// 1 / (1 * 1.414), about 0.71.
float People::cosine(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return 0;
    float dot = 0, squaresA = 0, squaresB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        squaresA += a[i] * a[i];
        squaresB += b[i] * b[i];
    }
    // Written as a negated test so that a NaN sum, for which every comparison is false, also gives
    // 0.
    if (!(squaresA > 0 && squaresB > 0)) return 0;
    return dot / (std::sqrt(squaresA) * std::sqrt(squaresB));
}

// Scores a person by their best print, not an average: prints at 0.30 and 0.72 score 0.72 and pass
// the threshold of 0.6. The match carries its own copy of the person.
std::optional<People::Match> People::match(std::span<const float> print, const std::vector<Person>& among) {
    const Person* best = nullptr;
    float bestSimilarity = 0;
    for (const Person& person : among) {
        float similarity = 0;
        // Lets the first print set the score even when its cosine is negative. A person without
        // prints keeps 0, which is below the threshold.
        bool first = true;
        for (const auto& stored : person.prints) {
            const float value = cosine(print, stored);
            if (first || value > similarity) similarity = value;
            first = false;
        }
        // The strict comparison keeps the earlier person when two score the same.
        if (!best || similarity > bestSimilarity) {
            best = &person;
            bestSimilarity = similarity;
        }
    }
    if (!best || bestSimilarity < matchThreshold) return std::nullopt;
    return Match{*best, bestSimilarity};
}

// Works on a freshly loaded list and saves all of it. The updated person is returned even when
// setAll() gave up on the save, so the result is no proof that it was stored.
Person People::remember(const std::string& name, const std::optional<std::vector<float>>& print,
                        const std::optional<std::string>& person) {
    std::vector<Person> people = all();
    Person* found = findPerson(people, name, person);
    Person updated = found ? *found : Person{platform::text::UUID::random().uuidString(), name, {}, {}};
    // A person found by id is renamed here; one found by name takes on the new letter case.
    updated.name = name;
    updated.lastHeard = std::chrono::system_clock::now();
    if (print) {
        updated.prints.push_back(*print);
        if (updated.prints.size() > maximumPrints) {
            // New prints go to the end, so the oldest are at the front: with 7 prints one is
            // erased, with 9 the first three.
            updated.prints.erase(updated.prints.begin(), updated.prints.end() - maximumPrints);
        }
    }
    // `found` still points into the list here, because nothing has been added since it was looked
    // up.
    if (found) *found = updated;
    else people.push_back(updated);
    setAll(people);
    return updated;
}

// Saves even when no one has this id, so a damaged store is set aside by this call as well.
void People::forget(const std::string& id) {
    std::vector<Person> people = all();
    std::erase_if(people, [&](const Person& person) { return person.id == id; });
    setAll(people);
}

}  // namespace tamo
