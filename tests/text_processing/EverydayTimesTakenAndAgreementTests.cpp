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

TEST(TimesTaken, MinutesAndSecondsAfterTheWordsOfATimeTaken) {
    expectTaken({
        {"de", "Sie lief die 5 km in 24:37.", "Sie lief die fünf Kilometer in vierundzwanzig Minuten und siebenunddreißig Sekunden."},
        {"de", "Er kam in 1:05 ins Ziel.", "Er kam in einer Minute und fünf Sekunden ins Ziel."},
        {"de", "Sie lief eine Zeit von 18:00.", "Sie lief eine Zeit von achtzehn Minuten."},
        {"de", "Mit einer Zeit von 0:59 siegte er.", "Mit einer Zeit von neunundfünfzig Sekunden siegte er."},
        {"es", "Corrió los 5 km en 24:37.", "Corrió los cinco kilómetros en veinticuatro minutos y treinta y siete segundos."},
        {"es", "Hizo un tiempo de 1:01.", "Hizo un tiempo de un minuto y un segundo."},
        {"es", "En 9:30 llegó a la meta.", "En nueve minutos y treinta segundos llegó a la meta."},
        {"fr", "Il a couru le 5 km en 24:37.", "Il a couru le cinq kilomètres en vingt-quatre minutes et trente-sept secondes."},
        {"fr", "Elle a fait un temps de 21:01.", "Elle a fait un temps de vingt-et-une minutes et une seconde."},
        {"fr", "Le tour se boucle dans 3:20.", "Le tour se boucle dans trois minutes et vingt secondes."},
        // A clock time stays a clock time.
        {"de", "Wir treffen uns um 10:30 Uhr.", "Wir treffen uns um zehn Uhr dreißig."},
        {"es", "La clase empieza a las 10:30.", "La clase empieza a las diez y media."},
        {"fr", "Le train part à 14:30.", "Le train part à quatorze heures trente."},
        {"fr", "Rendez-vous à 9:00 devant la gare.", "Rendez-vous à neuf heures devant la gare."},
    });
}

TEST(TimesTaken, TheUnitWrittenAfterIsNotSaidAgain) {
    expectTaken({
        {"de", "Er lief den Marathon in 3:12:44 Std.", "Er lief den Marathon in drei Stunden zwölf Minuten und vierundvierzig Sekunden."},
        {"de", "Zielzeit 3:12:44 Std. Danach gab es Kuchen.",
         "Zielzeit drei Stunden zwölf Minuten und vierundvierzig Sekunden. Danach gab es Kuchen."},
        {"de", "Sie lief in 24:37 Min. ins Ziel.", "Sie lief in vierundzwanzig Minuten und siebenunddreißig Sekunden ins Ziel."},
        {"de", "Sie lief in 24:37 Min.", "Sie lief in vierundzwanzig Minuten und siebenunddreißig Sekunden."},
        {"de", "Die Runde dauerte 1:12 min.", "Die Runde dauerte eine Minute und zwölf Sekunden."},
        {"de", "Die Fahrt dauert 1:30 Std.", "Die Fahrt dauert eine Stunde und dreißig Minuten."},
        {"es", "Tardó 3:12:44 h en terminar.", "Tardó tres horas doce minutos y cuarenta y cuatro segundos en terminar."},
        {"es", "La vuelta más rápida: 1:32 min.", "La vuelta más rápida: un minuto y treinta y dos segundos."},
        {"fr", "Elle a terminé en 4:05:09 h.", "Elle a terminé en quatre heures cinq minutes et neuf secondes."},
        {"fr", "Le record est de 12:58 min.", "Le record est de douze minutes et cinquante-huit secondes."},
        // "h" after a Spanish clock time is the clock's.
        {"es", "Llegó a las 20:00 h.", "Llegó a las veinte horas."},
    });
}

TEST(TimesTaken, MinutesNoClockShowsAreMinutesAndSeconds) {
    expectTaken({
        {"de", "Ihre Bestzeit: 38:12.", "Ihre Bestzeit: achtunddreißig Minuten und zwölf Sekunden."},
        {"de", "Er brauchte 24:37 bis zum Ziel.", "Er brauchte vierundzwanzig Minuten und siebenunddreißig Sekunden bis zum Ziel."},
        {"es", "Su marca personal es 41:00.", "Su marca personal es cuarenta y un minutos."},
        {"fr", "Son meilleur temps reste 33:45.", "Son meilleur temps reste trente-trois minutes et quarante-cinq secondes."},
        // Midnight, the hours of a day and a match's score stay as they were.
        {"de", "Es ist 24:00 Uhr.", "Es ist vierundzwanzig Uhr."},
        {"de", "Der Laden schließt 23:30.", "Der Laden schließt dreiundzwanzig Uhr dreißig."},
        {"de", "Kiel gewann 32:28 gegen Flensburg.", "Kiel gewann zweiunddreißig zu achtundzwanzig gegen Flensburg."},
        {"de", "Bayern gewann das Spiel 3:1.", "Bayern gewann das Spiel drei zu eins."},
        {"de", "Der Bus fährt in 10:30 Uhr ab.", "Der Bus fährt in zehn Uhr dreißig ab."},
        {"es", "Abrimos de 10:00 a 14:00.", "Abrimos de diez a catorce."},
    });
}

TEST(SpanishClockTimesOnTheHour, EnPuntoWrittenAfterTheHourIsSaidOnce) {
    expectTaken({
        {"es", "Nos vemos a las 9:00 en punto.", "Nos vemos a las nueve en punto."},
        {"es", "El tren sale a las 18.00 en punto y llega tarde.", "El tren sale a las dieciocho en punto y llega tarde."},
        {"es", "A las 12:00 en punto, comemos.", "A las doce en punto, comemos."},
        {"es", "Cenamos a las 20:00.", "Cenamos a las veinte en punto."},
        {"es", "Llegó a las 9:30 en punto.", "Llegó a las nueve y media en punto."},
    });
}

TEST(GermanOrdinalsWithoutAnArticle, AfterABracketACommaOrABulletTakeTheGenderOfTheirNoun) {
    expectTaken({
        {"de", "Wohnung (2 Zi., 1. Stock) frei.", "Wohnung (zwei Zimmer, erster Stock) frei."},
        {"de", "Altbau, 3. Etage, mit Balkon.", "Altbau, dritte Etage, mit Balkon."},
        {"de", "Büro (4. Obergeschoss) links.", "Büro (viertes Obergeschoss) links."},
        {"de", "- 2. Zimmer rechts", "- zweites Zimmer rechts"},
        {"de", "\xE2\x80\xA2 1. Stock: Küche und Bad", "\xE2\x80\xA2 erster Stock: Küche und Bad"},
        {"de", "Lage: 5. Stockwerk, Aufzug vorhanden.", "Lage: fünftes Stockwerk, Aufzug vorhanden."},
        {"de", "Er kam ins Ziel, 2. Platz in seiner Klasse.", "Er kam ins Ziel, zweiter Platz in seiner Klasse."},
        // With an article or a determiner the ending is theirs, as before.
        {"de", "Die 2. Etage ist frei.", "Die zweite Etage ist frei."},
        {"de", "Das ist mein 2. Versuch.", "Das ist mein zweiter Versuch."},
        // A number ending a sentence before a word no ordinal counts stays a number.
        {"de", "Wir zählten 1, 2. Danach war Pause.", "Wir zählten eins, zwei. Danach war Pause."},
        {"de", "Die Wohnung liegt im 3. Stock.", "Die Wohnung liegt im dritten Stock."},
    });
}

TEST(GermanRoomNumbers, AfterARoomWordAndALetterAreNoDate) {
    expectTaken({
        {"de", "Die Sprechstunde ist im Raum B 2.07.", "Die Sprechstunde ist im Raum B zwei Punkt null sieben."},
        {"de", "Treffpunkt Raum C 1.15 um 9 Uhr.", "Treffpunkt Raum C eins Punkt fünfzehn um neun Uhr."},
        {"de", "Bitte in Zimmer A 3.12 warten.", "Bitte in Zimmer A drei Punkt zwölf warten."},
        {"de", "Bitte im Raum C 0.12 melden.", "Bitte im Raum C null Punkt zwölf melden."},
        {"de", "Wir sind im Raum 2.07.", "Wir sind im Raum zwei Punkt null sieben."},
        // A date after other words is still a date.
        {"de", "Die Prüfung ist am 2.07.", "Die Prüfung ist am zweiten Juli."},
    });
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
