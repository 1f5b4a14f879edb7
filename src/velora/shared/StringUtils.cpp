#include "velora/shared/StringUtils.h"

#include "platform/text/Unicode.h"

#include <string>
#include <unordered_map>

namespace velora::StringUtils {

namespace {

// Numbers each distinct character once, by its composed canonical form, so
// equivalent characters get one number and the table compares integers.
class CharacterNumbering {
public:
    std::vector<int> numbers(std::string_view text) {
        std::vector<int> result;
        for (auto& character : platform::text::graphemeClusters(text)) {
            result.push_back(numberOf(canonical(std::move(character))));
        }
        return result;
    }

private:
    static std::string canonical(std::string character) {
        // A one-byte character is ASCII, already in every normal form.
        return character.size() == 1 ? character : platform::text::normalizeNFC(character);
    }
    int numberOf(std::string character) {
        return numbers_.try_emplace(std::move(character), static_cast<int>(numbers_.size())).first->second;
    }
    std::unordered_map<std::string, int> numbers_;
};

}  // namespace

int levenshteinDistance(std::string_view a, std::string_view b) {
    CharacterNumbering numbering;
    const std::vector<int> left = numbering.numbers(a);
    const std::vector<int> right = numbering.numbers(b);
    return levenshteinDistance(left, right);
}

}  // namespace velora::StringUtils
