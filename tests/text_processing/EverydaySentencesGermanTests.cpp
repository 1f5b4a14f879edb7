// Whole German sentences of the kind found in e-mails, receipts, news and
// chats, each written down as a German reader says it: ranges, fractions,
// abbreviations, postcodes, addresses on the web, years, money, percent,
// clock times, dates and measures side by side.
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_processing::fst {
namespace {

struct GermanSentence {
    const char* written;
    const char* spoken;
};

std::optional<std::string> germanSpoken(const std::string& text) {
    char* result = nemo_tn_fst(text.c_str(), "de");
    if (result == nullptr) return std::nullopt;
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

void expectGermanSentences(const std::vector<GermanSentence>& sentences) {
    for (const auto& s : sentences) {
        SCOPED_TRACE(s.written);
        EXPECT_EQ(germanSpoken(s.written), std::optional<std::string>(s.spoken));
    }
}

TEST(EverydaySentencesGerman, RangesAndFractions) {
    expectGermanSentences({
        {"Die Besprechung ist von 10–12 Uhr im Raum 204.", "Die Besprechung ist von zehn bis zwölf Uhr im Raum zweihundertvier."},
        {"Die Lieferung dauert 3-5 Werktage.", "Die Lieferung dauert drei bis fünf Werktage."},
        {"Kinder von 6–10 Jahren zahlen 5 €.", "Kinder von sechs bis zehn Jahren zahlen fünf Euro."},
        {"Die Messe war von 1995–2001 jedes Jahr ausverkauft.",
         "Die Messe war von neunzehnhundertfünfundneunzig bis zweitausendeins jedes Jahr ausverkauft."},
        {"Die Etappe ist 20–25 km lang.", "Die Etappe ist zwanzig bis fünfundzwanzig Kilometer lang."},
        {"Sprechstunde ist Mo. von 10:00–12:30 Uhr, Kosten 10–15 €.",
         "Sprechstunde ist Montag von zehn Uhr bis zwölf Uhr dreißig, Kosten zehn bis fünfzehn Euro."},
        {"Es fehlen noch 3/4 der Summe.", "Es fehlen noch drei Viertel der Summe."},
        {"Die Wahrscheinlichkeit beträgt 1/2.", "Die Wahrscheinlichkeit beträgt ein halb."},
        {"Fast 2/3 der Befragten stimmten zu.", "Fast zwei Drittel der Befragten stimmten zu."},
    });
}

TEST(EverydaySentencesGerman, AbbreviationsAndPostcodes) {
    expectGermanSentences({
        {"Meine Adresse: Hauptstr. 12, 10115 Berlin.", "Meine Adresse: Hauptstraße zwölf, eins null eins eins fünf Berlin."},
        // After its own name a postcode is one whatever follows; a count stays one.
        {"Die Postleitzahl lautet 80331. Bitte PLZ: 80331 angeben.",
         "Die Postleitzahl lautet acht null drei drei eins. Bitte PLZ: acht null drei drei eins angeben."},
        {"Bestellung Nr. 1998 ist unterwegs.", "Bestellung Nummer eintausendneunhundertachtundneunzig ist unterwegs."},
        {"Das kostet ca. 25 € pro Person.", "Das kostet circa fünfundzwanzig Euro pro Person."},
        {"Wir brauchen z. B. Eier, Mehl usw.", "Wir brauchen zum Beispiel Eier, Mehl und so weiter."},
        {"Herr Dr. Schmidt hat heute frei.", "Herr Doktor Schmidt hat heute frei."},
        // "Fr." before a title is the lady; elsewhere Friday.
        {"Es sprechen Fr. Dr. Schulz und Fr. Prof. Weber, am Fr. geht es weiter.",
         "Es sprechen Frau Doktor Schulz und Frau Professor Weber, am Freitag geht es weiter."},
        {"Der Kurs kostet 1.200 € bzw. 100 € im Monat.",
         "Der Kurs kostet eintausendzweihundert Euro beziehungsweise einhundert Euro im Monat."},
        {"Treffpunkt ist die Bahnhofstr. 5 in 01067 Dresden.",
         "Treffpunkt ist die Bahnhofstraße fünf in null eins null sechs sieben Dresden."},
        {"Zum Fest kamen 12345 Besucher.", "Zum Fest kamen zwölftausenddreihundertfünfundvierzig Besucher."},
        {"Das Auto hat 12345 km auf dem Tacho und kostet 12345 Euro.",
         "Das Auto hat zwölftausenddreihundertfünfundvierzig Kilometer auf dem Tacho und kostet zwölftausenddreihundertfünfundvierzig Euro."},
        {"Der Umsatz stieg um 12,5 % auf 3,2 Mio. Euro.", "Der Umsatz stieg um zwölf Komma fünf Prozent auf drei Komma zwei Millionen Euro."},
        {"Die Str. ist gesperrt, d. h. wir nehmen die Umleitung.",
         "Die Straße ist gesperrt, das heißt wir nehmen die Umleitung."},
    });
}

TEST(EverydaySentencesGerman, AddressesOnTheWeb) {
    expectGermanSentences({
        {"Schreib mir an anna.meier@example.de, ich antworte bald.",
         "Schreib mir an anna Punkt meier ät example Punkt de, ich antworte bald."},
        {"Die Seite www.bahn.de zeigt alle Verbindungen.", "Die Seite weh weh weh Punkt bahn Punkt de zeigt alle Verbindungen."},
        {"Mehr unter https://www.example.de/kontakt oder per Mail an info_2@firma-x.com.",
         "Mehr unter weh weh weh Punkt example Punkt de Schrägstrich kontakt oder per Mail an info Unterstrich zwei ät firma Bindestrich x Punkt com."},
    });
}

TEST(EverydaySentencesGerman, YearsWithoutCueWord) {
    expectGermanSentences({
        {"Sie zog 1992 nach Wien und lebt seit 2005 in Graz.",
         "Sie zog neunzehnhundertzweiundneunzig nach Wien und lebt seit zweitausendfünf in Graz."},
        {"Die Mauer fiel 1989, zwei Jahre später zog er nach Berlin.",
         "Die Mauer fiel neunzehnhundertneunundachtzig, zwei Jahre später zog er nach Berlin."},
        // A unit after the number makes it a count, not a year.
        {"Das Paket wiegt 1500 g.", "Das Paket wiegt eintausendfünfhundert Gramm."},
        {"Wir zahlen 1200 € Miete.", "Wir zahlen eintausendzweihundert Euro Miete."},
        {"Das Werk entstand um 1100 und wurde 1099 erwähnt.",
         "Das Werk entstand um elfhundert und wurde eintausendneunundneunzig erwähnt."},
    });
}

TEST(EverydaySentencesGerman, MoneyTimesDatesAndMeasures) {
    expectGermanSentences({
        {"Am 24.12. ab 18:30 Uhr gibt es Essen.", "Am vierundzwanzigsten Dezember ab achtzehn Uhr dreißig gibt es Essen."},
        {"Die Wohnung hat 78 m² und kostet 1.250 € warm.",
         "Die Wohnung hat achtundsiebzig Quadratmeter und kostet eintausendzweihundertfünfzig Euro warm."},
        {"Ruf mich unter 0171 2345678 an, ab 9 Uhr.",
         "Ruf mich unter null eins sieben eins, zwei drei vier fünf sechs sieben acht an, ab neun Uhr."},
        {"Die Temperatur fällt nachts auf -3 °C.", "Die Temperatur fällt nachts auf minus drei Grad Celsius."},
        {"Im 2. Quartal wuchs der Umsatz um 4 %.", "Im zweiten Quartal wuchs der Umsatz um vier Prozent."},
        {"Der Zug fährt um 7.45 Uhr von Gleis 3 ab.", "Der Zug fährt um sieben Uhr fünfundvierzig von Gleis drei ab."},
        {"Die Datei ist 2,5 GB groß.", "Die Datei ist zwei Komma fünf Gigabyte groß."},
        {"Quittung: 2 Kaffee à 3,20 €, gesamt 6,40 €.", "Quittung: zwei Kaffee à drei Euro zwanzig, gesamt sechs Euro vierzig."},
        {"Die Strecke ist ca. 42,2 km lang.", "Die Strecke ist circa zweiundvierzig Komma zwei Kilometer lang."},
        {"Der Termin am 03.05.2024 um 14 Uhr bleibt.", "Der Termin am dritten Mai zweitausendvierundzwanzig um vierzehn Uhr bleibt."},
    });
}

// After an article or a contraction, a number whose point a lower-case word
// follows is an ordinal in the article's case, with or without a noun; the
// word after it keeps its own reading. Without an article, or where nothing
// follows the point, it stays a number ending the sentence.
TEST(EverydaySentencesGerman, OrdinalsBeforeALowerCaseWord) {
    expectGermanSentences({
        {"Sie wurde die 2. im Rennen.", "Sie wurde die zweite im Rennen."},
        {"Er ist der 4. von zehn Bewerbern.", "Er ist der vierte von zehn Bewerbern."},
        {"Das ist schon das 3. in diesem Monat.", "Das ist schon das dritte in diesem Monat."},
        {"Sie gewann den 3. in Folge.", "Sie gewann den dritten in Folge."},
        {"Mit dem 2. aus der Reihe bin ich zufrieden.", "Mit dem zweiten aus der Reihe bin ich zufrieden."},
        {"Die Miete ist am 3. des Monats fällig.", "Die Miete ist am dritten des Monats fällig."},
        {"Zahlbar bis zum 15. jeden Monats.", "Zahlbar bis zum fünfzehnten jeden Monats."},
        {"Im 2. von drei Sätzen siegte sie.", "Im zweiten von drei Sätzen siegte sie."},
        {"Die 2. im Bunde ist Anna.", "Die zweite im Bunde ist Anna."},
        {"Sie ist die 1. überhaupt.", "Sie ist die erste überhaupt."},
        {"Er wurde der 45. von 60 Läufern.", "Er wurde der fünfundvierzigste von sechzig Läufern."},
        {"Jeder 10. gewinnt.", "Jeder zehnte gewinnt."},
        {"Er kam als der 2. am 3. Mai an.", "Er kam als der zweite am dritten Mai an."},
        {"Es kostet 5. dann ist Schluss.", "Es kostet fünf. dann ist Schluss."},
        {"Wir nehmen die 2.", "Wir nehmen die zwei."},
    });
}

// One million or billion after a preposition that takes the dative is
// "einer Million", as money, before a noun or alone; "1 Mio." elsewhere is
// "eine Million", never "eins Millionen".
TEST(EverydaySentencesGerman, OneMillionAfterADativePreposition) {
    expectGermanSentences({
        {"Das Projekt wurde mit 1 Mio. € gefördert.", "Das Projekt wurde mit einer Million Euro gefördert."},
        {"Sie rechnet mit 1 Mrd. Euro Umsatz.", "Sie rechnet mit einer Milliarde Euro Umsatz."},
        {"Nach 1 Mio. Besuchern war Schluss.", "Nach einer Million Besuchern war Schluss."},
        {"Er lebt von 1.000.000 Euro.", "Er lebt von einer Million Euro."},
        {"Zu 1 Million Euro verurteilt.", "Zu einer Million Euro verurteilt."},
        {"Der Verein startete mit 1 Mio.", "Der Verein startete mit einer Million."},
        {"Seit 1 Million Jahren gibt es das.", "Seit einer Million Jahren gibt es das."},
        {"Aus 1 Mio. Bewerbungen wählten sie zehn.", "Aus einer Million Bewerbungen wählten sie zehn."},
        {"Bei 1 Mrd. € Schulden ist Schluss.", "Bei einer Milliarde Euro Schulden ist Schluss."},
        {"Es kamen 1 Mio. Besucher.", "Es kamen eine Million Besucher."},
        {"Sie gewann 1 Mio. Euro.", "Sie gewann eine Million Euro."},
        {"Es geht um 1 Million Euro.", "Es geht um eine Million Euro."},
        {"Mit 2 Mio. € kommt man weit.", "Mit zwei Millionen Euro kommt man weit."},
    });
}

// A minus sign earlier in the sentence does not take the hyphen of a
// compound from its words.
TEST(EverydaySentencesGerman, CompoundsKeepTheirHyphenAfterAMinus) {
    expectGermanSentences({
        {"Bei -3 °C fahren 21 Busse nach Baden-Württemberg.",
         "Bei minus drei Grad Celsius fahren einundzwanzig Busse nach Baden-Württemberg."},
        {"Das E-Bike fährt bei -5 °C nur 20 km.", "Das E-Bike fährt bei minus fünf Grad Celsius nur zwanzig Kilometer."},
    });
}

// What the grammar cannot read ("Stand 4b", "Abschnitt 3.1.4") stays as written; the rest of
// the sentence is read around it.
TEST(EverydaySentencesGerman, AroundTokensLeftAsWritten) {
    expectGermanSentences({
        {"Stand 4b ab 10–12 Uhr, Abschnitt 3.1.4 kostet ca. 25 €.",
         "Stand 4b ab zehn bis zwölf Uhr, Abschnitt 3.1.4 kostet circa fünfundzwanzig Euro."},
        {"Sie zog 1992 an den Stand 7a, Hauptstr. 3.",
         "Sie zog neunzehnhundertzweiundneunzig an den Stand 7a, Hauptstraße drei."},
    });
}

// Hours, minutes and seconds are a time taken: each part named, the last
// after "und", a part that is zero left out, and "einer" after a
// preposition that takes the dative. A clock time keeps its reading.
TEST(EverydaySentencesGerman, TimesTakenInHoursMinutesAndSeconds) {
    expectGermanSentences({
        {"Er brauchte 4:12:09 für die Strecke", "Er brauchte vier Stunden zwölf Minuten und neun Sekunden für die Strecke"},
        {"Sie lief in 1:48:30 ins Ziel.", "Sie lief in einer Stunde achtundvierzig Minuten und dreißig Sekunden ins Ziel."},
        {"Er kam nach 1:00:00 an.", "Er kam nach einer Stunde an."},
        {"Der Film dauert 2:00:00.", "Der Film dauert zwei Stunden."},
        {"Es ist 1:05:00 her.", "Es ist eine Stunde und fünf Minuten her."},
        {"Sie brauchte 0:45:30.", "Sie brauchte fünfundvierzig Minuten und dreißig Sekunden."},
        {"Zeit: 2:00:01", "Zeit: zwei Stunden und eine Sekunde"},
        {"Der Zug fährt um 10:15.", "Der Zug fährt um zehn Uhr fünfzehn."},
        {"Um 14:30:15 Uhr klingelte es.", "Um vierzehn Uhr dreißig und fünfzehn Sekunden klingelte es."},
        {"Ankunft 14:30:00 Uhr", "Ankunft vierzehn Uhr dreißig"},
        {"Bayern gewann 3:1.", "Bayern gewann drei zu eins."},
    });
}

// After "ist", "um", "ab", "bis" or "gegen", or before "Uhr", h:mm:ss is a
// time of day; elsewhere, and in "ist … her", a time taken.
TEST(EverydaySentencesGerman, HoursMinutesAndSecondsOfADayOrTaken) {
    expectGermanSentences({
        {"Es ist 14:30:15.", "Es ist vierzehn Uhr dreißig und fünfzehn Sekunden."},
        {"Ab 6:00:00 ist geöffnet.", "Ab sechs Uhr ist geöffnet."},
        {"Das Angebot gilt bis 23:59:01.", "Das Angebot gilt bis dreiundzwanzig Uhr neunundfünfzig und eine Sekunde."},
        {"Er kam gegen 8:00:30 an.", "Er kam gegen acht Uhr und dreißig Sekunden an."},
        {"Es ist 14:30:15 Uhr.", "Es ist vierzehn Uhr dreißig und fünfzehn Sekunden."},
        {"Es ist 1:05:00 her.", "Es ist eine Stunde und fünf Minuten her."},
        {"Er brauchte 4:12:09 für die Strecke", "Er brauchte vier Stunden zwölf Minuten und neun Sekunden für die Strecke"},
        {"Die Bestzeit liegt bei 2:00:05.", "Die Bestzeit liegt bei zwei Stunden und fünf Sekunden."},
    });
}

// After a dative preposition a million and more is "einer Million" with the
// rest after it; "der" before a feminine noun is its dative or genitive, so
// the ordinals before it end in -n, also two joined by "und".
TEST(EverydaySentencesGerman, CompoundAmountsAndOrdinalsAfterADativeArticle) {
    expectGermanSentences({
        {"mit 1.750.000 Besuchern", "mit einer Million siebenhundertfünfzigtausend Besuchern"},
        {"Bei 1750000 Fahrgästen ist der Zug voll.", "Bei einer Million siebenhundertfünfzigtausend Fahrgästen ist der Zug voll."},
        {"mit 1.005.000 Euro", "mit einer Million fünftausend Euro"},
        {"mit 1.005.012 Euro", "mit einer Million fünftausendzwölf Euro"},
        {"mit 1.250.000.000 Euro", "mit einer Milliarde zweihundertfünfzig Millionen Euro"},
        {"mit 1.000.000.000 Euro", "mit einer Milliarde Euro"},
        {"Von 1000000000 Besuchern", "Von einer Milliarde Besuchern"},
        {"Es kamen 1.750.000 Besucher.", "Es kamen eine Million siebenhundertfünfzigtausend Besucher."},
        {"mit 2.500.000 Besuchern", "mit zwei Millionen fünfhunderttausend Besuchern"},
        {"in der 2. und 3. Klasse", "in der zweiten und dritten Klasse"},
        {"Die Schüler der 10. Klasse schreiben heute.", "Die Schüler der zehnten Klasse schreiben heute."},
        {"Sie war in der 2. Klasse.", "Sie war in der zweiten Klasse."},
        {"Der 3. Platz ging an Anna.", "Der dritte Platz ging an Anna."},
        {"Sie ging in die 3. Klasse.", "Sie ging in die dritte Klasse."},
    });
}

// An amount ending in a lone one is "ein" before its currency, however
// much comes before it: never "eins Euro".
TEST(EverydaySentencesGerman, ALoneOneBeforeACurrencyIsEin) {
    for (const char* written : {"mit 1.000.001 Euro", "Bei 1.201.001 Euro", "mit 1000101 Euro", "von 1.000.000.001 Euro"}) {
        SCOPED_TRACE(written);
        const std::string said = germanSpoken(written).value_or("");
        EXPECT_TRUE(said.ends_with("ein Euro")) << said;
        EXPECT_EQ(said.find("eins"), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace text_processing::fst
