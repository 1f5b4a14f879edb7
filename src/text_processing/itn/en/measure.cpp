/*
 * Writes a spoken quantity as a number and a unit symbol. `parse` lower-cases the text and tries
 * the fixed phrases and the "per" forms first, then a plain number with a unit. Units are found at
 * the end of the text, and whatever stands before them must read as a number in full, or the
 * result is nothing. `get_unit_mappings` serves two lookups: `parse_number_and_unit` matches its
 * keys as endings, and `get_unit_symbol` compares them with a whole unit name.
 */
#include "text_processing/itn/en/measure.h"

#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/decimal.h"

#include <array>

namespace text_processing::itn::en::measure {

namespace {

// Unit words known besides the table.
constexpr std::array<UnitMapping, 10> FALLBACK_UNITS = {{
    {"litre", "l"},
    {"litres", "l"},
    {"second", "s"},
    {"seconds", "s"},
    {"minute", "min"},
    {"minutes", "min"},
    {"decimeter", "dm"},
    {"decimeters", "dm"},
    {"deci meter", "dm"},
    {"deci meters", "dm"},
}};

constexpr std::string_view miles_per_hour = " miles per hour";
constexpr std::string_view kilograms_force_per_square_centimeter = " kilograms force per square centimeter";

// Decimals through the decimal reader, whole numbers through the plain reader.
std::optional<std::string> read_number(std::string_view phrase) {
    // A phrase that begins with "point" has no space before it, so it needs its own test. The
    // decimal reader keeps a closing scale word, "one point five million" giving "1.5 million",
    // while the whole-number path writes digits only.
    if (phrase.find(" point ") != std::string_view::npos || (phrase.size() >= 6 && phrase.starts_with("point "))) {
        return decimal::parse(phrase);
    }
    const auto value = cardinal::words_to_int64(phrase);
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

std::string_view strip_trailing_s(std::string_view word) {
    while (word.ends_with('s')) word.remove_suffix(1);
    return word;
}

// "<number><separator><unit word>" with the unit's symbol and a mark after it.
std::optional<std::string> per_area(std::string_view lower, std::string_view separator, std::string_view mark) {
    // The caller has already found the separator, so `at` is a valid position. "five per square
    // meter" reads 5 before it and "m" after it, and gives "5 /m²".
    const std::size_t at = lower.find(separator);
    const auto number = read_number(trim(lower.substr(0, at)));
    const auto symbol = get_unit_symbol(lower.substr(at + separator.size()));
    if (!number || !symbol) return std::nullopt;
    return *number + " /" + *symbol + std::string(mark);
}

std::optional<std::string> general(std::string_view lower) {
    const auto quantity = parse_number_and_unit(lower);
    if (!quantity) return std::nullopt;
    return quantity->first + " " + quantity->second;
}

// The forms tried before the general one; nothing when none applies or the
// one that applies fails.
std::optional<std::string> special_form(std::string_view lower) {
    // Has to come before the general " per " rule, which would split "five miles per hour" into
    // miles and hour and give "5 mi/h".
    if (lower.size() >= 15 && lower.ends_with(miles_per_hour)) {
        const auto number = read_number(trim(lower.substr(0, lower.size() - miles_per_hour.size())));
        if (!number) return std::nullopt;
        return *number + " mph";
    }
    // Has to come before the " per square " rule, which would try to read "ten kilograms force" as
    // a bare number and fail.
    if (lower.size() >= 38 && lower.ends_with(kilograms_force_per_square_centimeter)) {
        const auto number =
            read_number(trim(lower.substr(0, lower.size() - kilograms_force_per_square_centimeter.size())));
        if (!number) return std::nullopt;
        return *number + " kgf/cm²";
    }
    if (lower.find(" per square ") != std::string_view::npos) return per_area(lower, " per square ", "²");
    if (lower.find(" per cubic ") != std::string_view::npos) return per_area(lower, " per cubic ", "³");
    // "ten kilometers per hour" splits into the quantity 10 km and the unit "hour", and gives "10
    // km/h". The 5 is the length of " per ".
    if (const std::size_t at = lower.find(" per "); at != std::string_view::npos) {
        const auto quantity = parse_number_and_unit(lower.substr(0, at));
        const auto symbol = get_unit_symbol(lower.substr(at + 5));
        if (!quantity || !symbol) return std::nullopt;
        return quantity->first + " " + quantity->second + "/" + *symbol;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string lower_text = lowercase(text);
    const std::string_view lower = trim(lower_text);
    // A special form that fails is not the end: in "two gigabits per second" the part "two
    // gigabits" has no unit in the table, but the general form then matches the whole ending and
    // gives "2 gbps".
    if (auto result = special_form(lower)) return result;
    return general(lower);
}

std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text) {
    std::string_view rest = text;
    // The sign is taken off here and put back on the finished number, so the number reader sees
    // the bare words.
    const bool minus = rest.size() > 5 && rest.starts_with("minus ");
    if (minus) rest.remove_prefix(6);

    std::string unit;
    std::string_view phrase;
    const std::size_t square = rest.rfind(" square ");
    const std::size_t cubic = rest.rfind(" cubic ");
    // The length is tested on `rest` although the ending is tested on `text`: "minus miles per
    // hour" leaves 14 bytes in `rest`, one less than the ending, and the subtraction below would
    // wrap around.
    if (rest.size() >= 15 && text.ends_with(miles_per_hour)) {
        unit = "mph";
        phrase = rest.substr(0, rest.size() - miles_per_hour.size());
    } else if (square != std::string_view::npos || cubic != std::string_view::npos) {
        const bool is_square = square != std::string_view::npos;
        const std::size_t at = is_square ? square : cubic;
        const std::size_t length = is_square ? 8 : 7;
        // The unit is looked up without its "square" or "cubic", whose lengths with both spaces
        // are 8 and 7. An unknown unit ends the attempt, with no try at the table below.
        const auto symbol = get_unit_symbol(rest.substr(at + length));
        if (!symbol) return std::nullopt;
        // Feet and miles take "sq" in front, "ten square feet" giving "sq ft"; other units take
        // the raised mark, "ten square meters" giving "m²".
        if (is_square && (*symbol == "ft" || *symbol == "mi")) {
            unit = "sq " + *symbol;
        } else {
            unit = *symbol + (is_square ? "²" : "³");
        }
        phrase = rest.substr(0, at);
    } else {
        // The first key that ends the text wins, so the order of the table decides between keys
        // that end alike.
        for (const UnitMapping& mapping : get_unit_mappings()) {
            if (!rest.ends_with(mapping.key)) continue;
            unit = mapping.symbol;
            phrase = rest.substr(0, rest.size() - mapping.key.size());
            break;
        }
        // No symbol in the table is empty, so an empty unit means that no key matched.
        if (unit.empty()) return std::nullopt;
    }
    const auto number = read_number(trim(phrase));
    if (!number) return std::nullopt;
    return std::pair{minus ? "-" + *number : *number, unit};
}

std::optional<std::string> get_unit_symbol(std::string_view word) {
    const std::string_view wanted = trim(word);
    for (const UnitMapping& mapping : get_unit_mappings()) {
        // Drops the space that each key begins with, since a unit name arrives here trimmed.
        const std::string_view key = mapping.key.substr(1);
        // The second comparison lets a singular match a plural key: "hour" finds "hours" and gives
        // "h".
        if (wanted == key || wanted == strip_trailing_s(key)) return std::string(mapping.symbol);
    }
    // These words are known to this lookup only, so they work after "per", "square" or "cubic" but
    // not as the unit of a plain quantity: "ten cubic deci meters" gives "10 dm³", while "two
    // minutes" gives nothing.
    for (const UnitMapping& mapping : FALLBACK_UNITS) {
        if (wanted == mapping.key) return std::string(mapping.symbol);
    }
    return std::nullopt;
}

// Two rules hold for a new entry. Its key starts with a space, so that " meters" cannot match
// inside "kilometers". And a longer key goes before any key it ends with: " kilo watt hours"
// stands before " watt hours" and " hours", or "two kilo watt hours" would leave "two kilo" to be
// read as a number.
const std::vector<UnitMapping>& get_unit_mappings() {
    static const std::vector<UnitMapping> UNITS = {
        {" kilo watt hours", "kWh"},     {" giga watt hours", "gWh"},          {" mega watt hours", "MWh"},
        {" watt hours", "Wh"},           {" kilograms force", "kgf"},          {" astronomical units", "au"},
        {" miles per hour", "mph"},      {" kilometers per hour", "km/h"},     {" square kilometers", "km²"},
        {" square kilometer", "km²"},    {" square meters", "m²"},             {" square meter", "m²"},
        {" square feet", "sq ft"},       {" square foot", "sq ft"},            {" square miles", "sq mi"},
        {" square mile", "sq mi"},       {" cubic meters", "m³"},              {" cubic meter", "m³"},
        {" cubic deci meters", "dm³"},   {" cubic decimeters", "dm³"},         {" peta bytes", "pb"},
        {" petabytes", "pb"},            {" giga bytes", "gb"},                {" gigabytes", "gb"},
        {" mega bytes", "mb"},           {" megabytes", "mb"},                 {" kilo bytes", "kb"},
        {" kilobytes", "kb"},            {" kilobits", "kb"},                  {" bytes", "b"},
        {" megawatts", "mW"},            {" megawatt", "mW"},                  {" kilowatts", "kW"},
        {" kilowatt", "kW"},             {" gigawatts", "gW"},                 {" watts", "W"},
        {" watt", "W"},                  {" horsepower", "hp"},                {" gigabits per second", "gbps"},
        {" gigabit per second", "gbps"}, {" megabits per second", "mbps"},     {" megabit per second", "mbps"},
        {" degrees celsius", "°C"},      {" degree celsius", "°C"},            {" degrees fahrenheit", "°F"},
        {" degree fahrenheit", "°F"},    {" kelvin", "K"},                     {" megahertz", "mhz"},
        {" kilohertz", "khz"},           {" hertz", "hz"},                     {" milli volt", "mv"},
        {" millivolts", "mv"},           {" volts", "v"},                      {" volt", "v"},
        {" mega siemens", "ms"},         {" micrometers", "μm"},               {" micrometer", "μm"},
        {" nanometers", "nm"},           {" nanometer", "nm"},                 {" millimeters", "mm"},
        {" millimeter", "mm"},           {" centimeters", "cm"},               {" centimeter", "cm"},
        {" kilometers", "km"},           {" kilometer", "km"},                 {" meters", "m"},
        {" meter", "m"},                 {" feet", "ft"},                      {" foot", "ft"},
        {" miles", "mi"},                {" mile", "mi"},                      {" ounces", "oz"},
        {" ounce", "oz"},                {" kilograms", "kg"},                 {" kilogram", "kg"},
        {" grams", "g"},                 {" gram", "g"},                       {" kilo liters", "kl"},
        {" milliliters", "ml"},          {" milliliter", "ml"},                {" liters", "l"},
        {" liter", "l"},                 {" c c", "cc"},                       {" hectares", "ha"},
        {" hectare", "ha"},              {" hours", "h"},                      {" hour", "h"},
        {" lumens", "lm"},               {" lumen", "lm"},                     {" percent", "%"},
    };
    return UNITS;
}

}  // namespace text_processing::itn::en::measure
