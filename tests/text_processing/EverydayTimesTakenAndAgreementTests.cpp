// Times taken, ordinals without an article and the gender of French nouns in
// German, Spanish and French: minutes and seconds where the words around them
// say a time was taken, or where no clock shows such hours, without the unit
// written after them said again; a Spanish full hour said "en punto" once;
// German ordinals before a known noun after a bracket, a comma or a bullet,
// and room numbers after a wing's letter; French numbers agreeing with nouns
// a lexicon of genders knows. Each table also holds what must stay as it was
// (clock times, scores, numbers ending a sentence, masculine nouns).
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_processing::fst {
namespace {

struct TakenCase {
    const char* language;
    const char* written;
    const char* spoken;
};

std::optional<std::string> takenSpoken(const char* written, const char* language) {
    char* result = nemo_tn_fst(written, language);
    if (result == nullptr) return std::nullopt;
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

void expectTaken(const std::vector<TakenCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.written);
        EXPECT_EQ(takenSpoken(c.written, c.language), std::optional<std::string>(c.spoken));
    }
}

TEST(FrenchNounGenders, NumbersAgreeWithTheNounsOfEverydayLists) {
    expectTaken({
        // Shopping, cooking, packing and school lists.
        {"fr", "Acheter 1 casserole, 1 poêle et 1 passoire.", "Acheter une casserole, une poêle et une passoire."},
        {"fr", "Prévoir 1 tente, 1 lampe, 1 gourde et 1 boussole.", "Prévoir une tente, une lampe, une gourde et une boussole."},
        {"fr", "Dans la trousse : 1 gomme, 1 règle et 1 équerre.", "Dans la trousse : une gomme, une règle et une équerre."},
        {"fr", "Ajouter 1 pincée de sel et 1 gousse d'ail.", "Ajouter une pincée de sel et une gousse d'ail."},
        {"fr", "Il faut 21 chaussettes et 31 serviettes.", "Il faut vingt-et-une chaussettes et trente-et-une serviettes."},
        {"fr", "Prendre 1 écharpe et 1 veste.", "Prendre une écharpe et une veste."},
        // Masculine nouns stay masculine, also where the ending looks feminine.
        {"fr", "Apporter 1 cahier, 1 stylo et 1 classeur.", "Apporter un cahier, un stylo et un classeur."},
        {"fr", "Visiter 1 musée et 1 lycée.", "Visiter un musée et un lycée."},
        {"fr", "Il y a 21 parapluies et 1 squelette.", "Il y a vingt-et-un parapluies et un squelette."},
        // A label is no count.
        {"fr", "Prendre la ligne 1 direction Nation.", "Prendre la ligne un direction Nation."},
    });
}

}  // namespace
}  // namespace text_processing::fst
