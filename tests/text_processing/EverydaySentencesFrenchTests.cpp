// Whole French sentences of the kind found in e-mails, receipts, news and
// chats, each written down as a French reader says it: ranges, fractions,
// titles and street words, addresses on the web, years, decimals, ordinal
// marks and Roman centuries, money, percent, clock times, dates and measures.
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_processing::fst {
namespace {

struct FrenchSentence {
    const char* written;
    const char* spoken;
};

std::optional<std::string> frenchSpoken(const std::string& text) {
    char* result = nemo_tn_fst(text.c_str(), "fr");
    if (result == nullptr) return std::nullopt;
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

void expectFrenchSentences(const std::vector<FrenchSentence>& sentences) {
    for (const auto& s : sentences) {
        SCOPED_TRACE(s.written);
        EXPECT_EQ(frenchSpoken(s.written), std::optional<std::string>(s.spoken));
    }
}

TEST(EverydaySentencesFrench, RangesAndFractions) {
    expectFrenchSentences({
        {"Comptez 4–6 semaines pour la livraison.", "Comptez quatre à six semaines pour la livraison."},
        {"Le stage accueille les enfants de 7-9 ans.", "Le stage accueille les enfants de sept à neuf ans."},
        {"La réunion a lieu de 14h à 16h, salle 12.", "La réunion a lieu de quatorze heures à seize heures, salle douze."},
        {"Accueil 9h-12h, tarif 10–15 €.", "Accueil neuf heures à douze heures, tarif dix à quinze euros."},
        {"Ajoutez 3/4 de tasse de sucre et 1/2 litre de lait.",
         "Ajoutez trois quarts de tasse de sucre et un demi-litre de lait."},
        {"On a attendu 1/2 heure.", "On a attendu une demi-heure."},
        {"Environ 2/3 des votants sont venus.", "Environ deux tiers des votants sont venus."},
    });
}

TEST(EverydaySentencesFrench, TitlesAndStreetWords) {
    expectFrenchSentences({
        {"M. Dupont et Mme Martin habitent au 12 bd Voltaire.",
         "Monsieur Dupont et Madame Martin habitent au douze boulevard Voltaire."},
        {"Il habite 5 av. de la République.", "Il habite cinq avenue de la République."},
        {"Mme Leroy a 71 ans.", "Madame Leroy a soixante-et-onze ans."},
        // With a point the title reads the same, and no sentence ends there.
        {"Mme. Durand et Mlle. Petit reçoivent.", "Madame Durand et Mademoiselle Petit reçoivent."},
        {"Le Dr Bernard reçoit le lundi.", "Le docteur Bernard reçoit le lundi."},
        // Words that look like Roman numerals or titles stay words.
        {"Ce matin, Le Monde parle de la Ve République.", "Ce matin, Le Monde parle de la cinquième République."},
    });
}

TEST(EverydaySentencesFrench, AddressesOnTheWeb) {
    expectFrenchSentences({
        {"Écrivez à jean.dupont@exemple.fr pour réserver.", "Écrivez à jean point dupont arobase exemple point fr pour réserver."},
        {"Voir le site www.service-public.fr pour les 3 étapes.",
         "Voir le site double vé double vé double vé point service tiret public point fr pour les trois étapes."},
        {"Tout est sur https://www.exemple.fr/contact.",
         "Tout est sur double vé double vé double vé point exemple point fr slash contact."},
    });
}

TEST(EverydaySentencesFrench, YearsDecimalsAndOrdinalMarks) {
    expectFrenchSentences({
        {"Il est né en 1992 à Lyon.", "Il est né en mille neuf cent quatre-vingt-douze à Lyon."},
        {"Il a vécu à Paris de 1990 à 1995.",
         "Il a vécu à Paris de mille neuf cent quatre-vingt-dix à mille neuf cent quatre-vingt-quinze."},
        {"La pièce fait 2,75 m de haut.", "La pièce fait deux virgule soixante-quinze mètres de haut."},
        {"Le taux passe de 2,5 % à 3,25 %.", "Le taux passe de deux virgule cinq pour cent à trois virgule vingt-cinq pour cent."},
        {"Elle est arrivée 1re et lui 2e.", "Elle est arrivée première et lui deuxième."},
        {"Au XXIe siècle, tout a changé.", "Au vingt-et-unième siècle, tout a changé."},
        {"Le 2e étage est fermé du 4 au 6 mai.", "Le deuxième étage est fermé du quatre au six mai."},
        {"Le château date du XVIIIe siècle.", "Le château date du dix-huitième siècle."},
    });
}

TEST(EverydaySentencesFrench, MoneyTimesDatesAndMeasures) {
    expectFrenchSentences({
        {"Le 1er mai, on ferme à 18h30.", "Le premier mai, on ferme à dix-huit heures trente."},
        {"Le ticket : 2 cafés à 1,80 €, total 3,60 €.", "Le ticket : deux cafés à un euro quatre-vingts, total trois euros soixante."},
        {"Il fait -4 °C ce matin.", "Il fait moins quatre degrés Celsius ce matin."},
        {"Appelez le 06 12 34 56 78 avant 20h.",
         "Appelez le zéro six douze trente-quatre cinquante-six soixante-dix-huit avant vingt heures."},
        {"Le 14 juillet 1789, la Bastille est prise.",
         "Le quatorze juillet mille sept cent quatre-vingt-neuf, la Bastille est prise."},
        {"Nous serons 21 personnes le 3 mars.", "Nous serons vingt-et-une personnes le trois mars."},
        {"Le fichier fait 3,5 Go.", "Le fichier fait trois virgule cinq gigaoctets."},
        {"Le trajet de 12 km dure 1h15.", "Le trajet de douze kilomètres dure une heure quinze."},
        {"Le loyer est de 1 250 € par mois.", "Le loyer est de mille deux cent cinquante euros par mois."},
        {"On se voit le 05/01/2024 à 9h.", "On se voit le cinq janvier deux mille vingt-quatre à neuf heures."},
    });
}

// A minus sign or hyphen elsewhere in the sentence leaves the hyphens of the
// number words alone: the spoken text has no minus sign to align them with.
TEST(EverydaySentencesFrench, NumberWordsKeepTheirHyphensAfterAMinus) {
    expectFrenchSentences({
        {"Avec -2 °C, il reste 80 euros.", "Avec moins deux degrés Celsius, il reste quatre-vingts euros."},
        {"Par -2 °C, 180 coureurs sont partis.", "Par moins deux degrés Celsius, cent quatre-vingts coureurs sont partis."},
        {"Il fait -5 °C et 17 personnes attendent.", "Il fait moins cinq degrés Celsius et dix-sept personnes attendent."},
        {"Avec -2 °C, il reste 81 places et 90 tables.",
         "Avec moins deux degrés Celsius, il reste quatre-vingt-une places et quatre-vingt-dix tables."},
        {"-3 °C ce week-end, 80 km de bouchons.",
         "moins trois degrés Celsius ce week-end, quatre-vingts kilomètres de bouchons."},
        {"Jean-Pierre a eu 80 ans par -1 °C.", "Jean-Pierre a eu quatre-vingts ans par moins un degré Celsius."},
    });
}

// A house number before a feminine street word does not agree with it; a
// count of streets or seats does.
TEST(EverydaySentencesFrench, HouseNumbersBeforeAStreet) {
    expectFrenchSentences({
        {"Elle habite au 31 rue de la Paix.", "Elle habite au trente-et-un rue de la Paix."},
        {"Rendez-vous au 1 avenue Foch.", "Rendez-vous au un avenue Foch."},
        {"Le magasin est au 21 place Bellecour.", "Le magasin est au vingt-et-un place Bellecour."},
        {"Son bureau est 1 place d'Italie.", "Son bureau est un place d'Italie."},
        {"Livraison au 61 route de Lyon.", "Livraison au soixante-et-un route de Lyon."},
        {"Envoyez-le au 1 rue du Bac, 75007 Paris.", "Envoyez-le au un rue du Bac, soixante-quinze mille sept Paris."},
        {"Il reste 1 place de libre.", "Il reste une place de libre."},
        {"Il y a 21 rues piétonnes.", "Il y a vingt-et-une rues piétonnes."},
        {"Seule 1 rue est fermée.", "Seule une rue est fermée."},
    });
}

// What the grammar cannot read ("Lot 4b", "article 3.1.4") stays as written; the rest of
// the sentence is read around it.
TEST(EverydaySentencesFrench, AroundTokensLeftAsWritten) {
    expectFrenchSentences({
        {"Lot 4b, de 4–6 semaines, M. Dupont.",
         "Lot 4b, de quatre à six semaines, Monsieur Dupont."},
        {"L'article 3.1.4 est sorti au XXIe siècle, à 2,75 €.",
         "L'article 3.1.4 est sorti au vingt-et-unième siècle, à deux euros soixante-quinze."},
    });
}

// Hours, minutes and seconds are a time taken: each part named, the last
// after "et", a part that is zero left out. A clock time keeps its reading.
TEST(EverydaySentencesFrench, TimesTakenInHoursMinutesAndSeconds) {
    expectFrenchSentences({
        {"Il a fini en 4:12:09", "Il a fini en quatre heures douze minutes et neuf secondes"},
        {"Il a mis 1:01:21.", "Il a mis une heure une minute et vingt-et-une secondes."},
        {"Le film dure 2:00:00.", "Le film dure deux heures."},
        {"Elle a couru en 0:42:00.", "Elle a couru en quarante-deux minutes."},
        {"Il est 14:30.", "Il est quatorze heures trente."},
    });
}

// After "à", "vers", "dès" or "il est" h:mm:ss is a time of day, the seconds
// after "et"; elsewhere a time taken.
TEST(EverydaySentencesFrench, HoursMinutesAndSecondsOfADayOrTaken) {
    expectFrenchSentences({
        {"Le train part à 14:30:15.", "Le train part à quatorze heures trente et quinze secondes."},
        {"Il est 9:05:01.", "Il est neuf heures cinq et une seconde."},
        {"Rendez-vous vers 8:00:00.", "Rendez-vous vers huit heures."},
        {"Ouvert dès 7:00:21.", "Ouvert dès sept heures et vingt-et-une secondes."},
        {"Il a fini en 4:12:09", "Il a fini en quatre heures douze minutes et neuf secondes"},
        {"Il a mis 1:01:21.", "Il a mis une heure une minute et vingt-et-une secondes."},
    });
}

}  // namespace
}  // namespace text_processing::fst
