// The written forms of everyday documents in German, Spanish and French,
// class by class: dates after the words that make them dates and the idioms
// that look like fractions, mixed numbers and fraction characters, German
// ordinals in their case, agreement with the noun, codes, ranges of days,
// money with scale words, abbreviations, dimensions and regnal numerals,
// times taken (also to a tenth of a second), German ordinals without an
// article and room numbers, French numbers agreeing with the nouns of
// everyday lists, scores, currency codes before the amount, German hours
// taken before "h" and German 1 in a verb's object.
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_processing::fst {
namespace {

// One table row: a language code, the written sentence and the whole text expected back. Unlike a
// table for one language, a row carries its own code, so the same rule can be checked in German,
// Spanish and French side by side. The pointers own nothing and are filled from string literals,
// which outlive the tables.
struct WrittenForm {
    // Handed on unchanged to nemo_tn_fst; the rows use "de", "es", "fr" and, for one abbreviation,
    // "en". It comes first in a row but second in the helper's parameters.
    const char* language;
    const char* written;
    // Compared in full with the result, so spacing, capitals, hyphens and the closing point count
    // as much as the number words do.
    const char* spoken;
};

// Takes the text first and the language second, as nemo_tn_fst does, which is the reverse of the
// order in a table row. Both are const char*, so swapped arguments would compile without a
// warning. A null result is returned as nullopt and therefore differs from any expected sentence,
// even an empty one.
std::optional<std::string> writtenFormSpoken(const char* written, const char* language) {
    char* result = nemo_tn_fst(written, language);
    // Leaving here keeps the null pointer away from the std::string constructor below, for which
    // it would be undefined behaviour.
    if (result == nullptr) return std::nullopt;
    // The buffer has to be copied while it is still held; once nemo_free_string has taken it back,
    // the returned string must not depend on it.
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

// Runs the rows in their order. A mismatch is recorded without ending the loop, so one run shows
// which of the rows a grammar change has broken.
void expectWrittenForms(const std::vector<WrittenForm>& forms) {
    for (const auto& f : forms) {
        // The code goes into the label because neighbouring rows differ in language: "es: Quedan
        // 5/7 del total." tells at once which grammar to look at. The left operand is made a
        // std::string first, since two C strings cannot be joined with +.
        SCOPED_TRACE(std::string(f.language) + ": " + f.written);
        EXPECT_EQ(writtenFormSpoken(f.written, f.language), std::optional<std::string>(f.spoken));
    }
}

// The same 5/7 is read in two ways. After "el" it is "cinco de julio"; after "Quedan", with no cue
// for a date, it is "cinco séptimos". Without a cue the size decides: 15/08 is above one, so it is
// the fifteenth of August. The day comes before the month, and a year of two digits is completed,
// 3/5/26 giving "dos mil veintiséis". In French the first of a month is "premier", other days are
// plain numbers.
TEST(EverydayWrittenForms, DatesAfterTheirCuesAndIdioms) {
    // The idioms need to win over the rule for sizes: 24/7 is above one and would also fit the
    // twenty-fourth of July. How they are said depends on the language, 50/50 being "fifty-fifty"
    // in German but "cinquante-cinquante" in French.
    expectWrittenForms({
        {"de", "Wir sehen uns am 24.03. im Büro.", "Wir sehen uns am vierundzwanzigsten März im Büro."},
        {"es", "Nos vemos el 5/7 a las 10:00.", "Nos vemos el cinco de julio a las diez en punto."},
        {"es", "La cita del 3/5/26 está confirmada.", "La cita del tres de mayo de dos mil veintiséis está confirmada."},
        {"fr", "On se voit le 03/11 à 10h.", "On se voit le trois novembre à dix heures."},
        {"fr", "Du 1/9 au 15/9 c'est fermé.", "Du premier septembre au quinze septembre c'est fermé."},
        {"es", "El evento será el sáb. 14/6.", "El evento será el sábado catorce de junio."},
        {"fr", "L'événement aura lieu le sam. 14/6.", "L'événement aura lieu le samedi quatorze juin."},
        // Without a cue a day and month no fraction reads ("12/3" is above one).
        {"es", "Cumpleaños de Ana: 15/08.", "Cumpleaños de Ana: quince de agosto."},
        {"fr", "Demain 12/3 grève.", "Demain douze mars grève."},
        // Without a cue a fraction below one stays a fraction.
        {"es", "Quedan 5/7 del total.", "Quedan cinco séptimos del total."},
        {"fr", "Il reste 5/7 du gâteau.", "Il reste cinq septièmes du gâteau."},
        {"de", "Es fehlen noch 3/4 der Summe.", "Es fehlen noch drei Viertel der Summe."},
        // Idioms, neither fractions nor dates.
        {"de", "Der Laden ist 24/7 geöffnet.", "Der Laden ist vierundzwanzig sieben geöffnet."},
        {"de", "Wir teilen 50/50.", "Wir teilen fifty-fifty."},
        {"es", "Abierto 24/7 todo el año.", "Abierto veinticuatro siete todo el año."},
        {"fr", "On partage 50/50.", "On partage cinquante-cinquante."},
        {"fr", "Ouvert 7j/7 et 24h/24.", "Ouvert sept jours sur sept et vingt-quatre heures sur vingt-quatre."},
    });
}

// A whole number, a space and a fraction form one amount, and each language places the half
// elsewhere. German joins it into one word, 2 1/2 as "zweieinhalb". Spanish and French put it
// after the noun, "dos horas y media", "deux heures et demie", and it agrees with that noun.
// Spanish drops the one altogether: 1 1/2 litros is "litro y medio".
TEST(EverydayWrittenForms, MixedNumbersAndFractionCharacters) {
    // The characters ½, ¼ and ¾ have to read like the fractions written with a slash, also when
    // joined to a digit as in 3½. Before a unit Spanish and French insert "de" after three
    // quarters, "tres cuartos de litro", but none after a half, "medio kilogramo".
    expectWrittenForms({
        {"de", "Die Fahrt dauert 2 1/2 Stunden.", "Die Fahrt dauert zweieinhalb Stunden."},
        {"de", "Dazu 1 1/2 l Wasser.", "Dazu eineinhalb Liter Wasser."},
        {"de", "Es wiegt 3½ kg.", "Es wiegt dreieinhalb Kilogramm."},
        {"de", "Nimm ½ Tasse Zucker und 1/2 Liter Milch.", "Nimm eine halbe Tasse Zucker und einen halben Liter Milch."},
        {"de", "Gib ¾ der Milch und ¼ der Butter dazu.", "Gib drei Viertel der Milch und ein Viertel der Butter dazu."},
        {"es", "Añade 1 1/2 litros de agua.", "Añade litro y medio de agua."},
        {"es", "Hierve 2 1/2 horas.", "Hierve dos horas y media."},
        {"es", "Pesa 3½ kg.", "Pesa tres kilogramos y medio."},
        {"es", "Añade ½ taza de leche y ¼ de azúcar.", "Añade media taza de leche y un cuarto de azúcar."},
        {"es", "Compra 1/2 kg de queso y 3/4 l de leche.", "Compra medio kilogramo de queso y tres cuartos de litro de leche."},
        {"fr", "Comptez 1 1/2 heure de trajet.", "Comptez une heure et demie de trajet."},
        {"fr", "Cuire 2 1/2 heures.", "Cuire deux heures et demie."},
        {"fr", "Ajouter 1 1/2 litre d'eau.", "Ajouter un litre et demi d'eau."},
        {"fr", "Il pèse 3½ kg.", "Il pèse trois kilogrammes et demi."},
        {"fr", "Ajouter ½ tasse de lait.", "Ajouter une demi-tasse de lait."},
        {"fr", "Prendre 3/4 l de lait.", "Prendre trois quarts de litre de lait."},
    });
}

// The point after a number marks an ordinal here, even with a capitalised noun behind it, so "zum
// 2. Mal" must not break into two sentences. The ending follows the words before it: "Jeder
// zehnte", "seinen fünfzigsten", "im ersten". In a range both days take it, "vom dritten bis
// fünften Juni".
TEST(EverydayWrittenForms, GermanOrdinalsInTheirCase) {
    // After "am" and a weekday the date gets an added "dem": "am Donnerstag, dem zwölften Juni".
    // The row beginning with "Termin:" has no preposition, so it gets neither "dem" nor the dative
    // ending, but "fünfter März". A ruler's numeral gains "der" and a capital, "Karl der Fünfte",
    // and its point is used up by the ordinal.
    expectWrittenForms({
        {"de", "Wir fahren vom 3. bis 5. Juni weg.", "Wir fahren vom dritten bis fünften Juni weg."},
        {"de", "Das ist zum 2. Mal passiert.", "Das ist zum zweiten Mal passiert."},
        {"de", "Zum 3. Mal in Folge gewonnen!", "Zum dritten Mal in Folge gewonnen!"},
        {"de", "Jeder 10. Kunde gewinnt.", "Jeder zehnte Kunde gewinnt."},
        {"de", "Er feiert seinen 50. Geburtstag.", "Er feiert seinen fünfzigsten Geburtstag."},
        {"de", "Mein Sohn ist in der 4. Klasse.", "Mein Sohn ist in der vierten Klasse."},
        {"de", "Im 19. Jh. wuchs die Stadt.", "Im neunzehnten Jahrhundert wuchs die Stadt."},
        {"de", "Die Praxis ist im 1. OG.", "Die Praxis ist im ersten Obergeschoss."},
        {"de", "Die Frist endet bis 28. Februar.", "Die Frist endet bis achtundzwanzigsten Februar."},
        {"de", "Wir treffen uns am Do., 12.06. um 10 Uhr.", "Wir treffen uns am Donnerstag, dem zwölften Juni um zehn Uhr."},
        {"de", "Sie kam am Montag, 3. Juni.", "Sie kam am Montag, dem dritten Juni."},
        {"de", "Die Sitzung ist am 5. und 6. Mai.", "Die Sitzung ist am fünften und sechsten Mai."},
        {"de", "Die Kita ist vom 22.12.–6.1. geschlossen.", "Die Kita ist vom zweiundzwanzigsten Dezember bis sechsten Januar geschlossen."},
        // Without an article the date is in the nominative.
        {"de", "Termin: Di., 05.03.2024, 9:30 Uhr",
         "Termin: Dienstag, fünfter März zweitausendvierundzwanzig, neun Uhr dreißig"},
        {"de", "Karl V. war König.", "Karl der Fünfte war König."},
        {"de", "Ludwig XIV. baute Versailles.", "Ludwig der Vierzehnte baute Versailles."},
    });
}

// A final one agrees even inside a larger number: 41 tables is "quarante-et-une", 101
// ilustraciones "ciento una". In 81 French has no "et", "quatre-vingt-une". The space in "1 001"
// groups thousands, so it is one number and not two. The noun decides and not its look, since
// "ans" keeps "vingt-et-un".
TEST(EverydayWrittenForms, AgreementWithTheNoun) {
    // German adds the case: "mit einer Flasche" and "mit einem Freund" are dative, "einen Kaffee"
    // is an object, "das ist ein Termin" is nominative. In "1 o 2 días" the noun does not follow
    // the 1 directly, which stays "uno". A number after its noun, as in "opción 1", counts nothing
    // and does not agree.
    expectWrittenForms({
        {"fr", "Nous avons commandé 41 tables.", "Nous avons commandé quarante-et-une tables."},
        {"fr", "Il y a 81 pages et 1 001 nuits.", "Il y a quatre-vingt-une pages et mille une nuits."},
        // Feminine by its ending, though not listed.
        {"fr", "Nous avons 21 réservations.", "Nous avons vingt-et-une réservations."},
        {"fr", "Elle a 21 ans.", "Elle a vingt-et-un ans."},
        {"es", "El libro tiene 101 ilustraciones y 21 canciones.", "El libro tiene ciento una ilustraciones y veintiuna canciones."},
        {"es", "Hay 31 ciudades.", "Hay treinta y una ciudades."},
        {"de", "Nehmen Sie 1 Tablette mit 1 Flasche Wasser.", "Nehmen Sie eine Tablette mit einer Flasche Wasser."},
        {"de", "Er kauft 1 Brot.", "Er kauft ein Brot."},
        {"de", "Bitte 2 Kugeln Eis und 1 Kaffee.", "Bitte zwei Kugeln Eis und einen Kaffee."},
        {"de", "Er hat 1 Bruder, das ist 1 Termin.", "Er hat einen Bruder, das ist ein Termin."},
        {"de", "Ich komme mit 1 Freund.", "Ich komme mit einem Freund."},
        {"de", "Dazu 1 Pck. Vanillezucker.", "Dazu ein Päckchen Vanillezucker."},
        {"es", "Solo hay 1 baño y 31 chicos.", "Solo hay un baño y treinta y un chicos."},
        {"es", "Son 1 o 2 días.", "Son uno o dos días."},
        {"es", "La opción 1 es la mejor.", "La opción uno es la mejor."},
        {"fr", "Prenez la ligne 1 direction Nation.", "Prenez la ligne un direction Nation."},
        // After a noun the number is a label.
        {"de", "Steig in Wagen 1 Richtung Mitte.", "Steig in Wagen eins Richtung Mitte."},
    });
}

// The length of a code decides how it is said in these rows. Up to three digits make a number, LH
// 400 "vierhundert" and B22 "zweiundzwanzig"; four or more are read singly, IB3456 as "tres cuatro
// cinco seis". Reading singly also keeps leading zeros, as in 03151. The dash or slash inside
// 4711-0815 and 2024/0815 is not spoken, and neither is taken for a range or a fraction.
TEST(EverydayWrittenForms, CodesAreCodes) {
    // 2.14 after Raum is said with "Punkt", as the word before it rules out a date or a decimal.
    // For a number with a letter that word matters too: "Goethestr. 12a" is read as "zwölf a",
    // while "Stand 7a" passes through untouched.
    expectWrittenForms({
        {"de", "Der Flug LH 400 startet von Gate B22.", "Der Flug LH vierhundert startet von Gate B zweiundzwanzig."},
        {"de", "Die Besprechung ist in Raum 2.14.", "Die Besprechung ist in Raum zwei Punkt vierzehn."},
        {"de", "Bestellnummer: 4711-0815", "Bestellnummer: vier sieben eins eins null acht eins fünf"},
        {"es", "Factura n.º 2024/0815.", "Factura número dos cero dos cuatro cero ocho uno cinco."},
        {"fr", "Facture n° 2024-0815.", "Facture numéro deux zéro deux quatre zéro huit un cinq."},
        {"es", "Mi vuelo IB3456 sale por la puerta B12.", "Mi vuelo IB tres cuatro cinco seis sale por la puerta B doce."},
        {"es", "El AVE 03151 llega tarde.", "El AVE cero tres uno cinco uno llega tarde."},
        {"fr", "Vol AF1234, porte K42.", "Vol AF un deux trois quatre, porte K quarante-deux."},
        {"fr", "Réunion en salle B2.", "Réunion en salle B deux."},
        {"de", "ICE 1234 nach Berlin Hbf. fällt aus.", "ICE eins zwei drei vier nach Berlin Hauptbahnhof fällt aus."},
        {"es", "Hab. 305, 3.ª planta.", "Habitación trescientos cinco, tercera planta."},
        // Without a word naming a code what no class reads stays as written.
        {"de", "Wir treffen uns an Stand 7a.", "Wir treffen uns an Stand 7a."},
        // After a street the letter of a house number is said.
        {"de", "Er wohnt in der Goethestr. 12a.", "Er wohnt in der Goethestraße zwölf a."},
        {"es", "El modelo X200 mide 2 m.", "El modelo X200 mide dos metros."},
    });
}

// The dash turns into the words the language needs around a range: "bis" in German, "de ... a" in
// Spanish, "du ... au" in French. Where those words are already written, as in "de lun. a vie.",
// they must not be added a second time. Hyphen and en dash behave alike.
TEST(EverydayWrittenForms, RangesOfDays) {
    // In "8–18 Uhr" the unit is said once, after the second hour. The comma in "9–19 Uhr, Sa 9–14
    // Uhr" starts a new day with hours of its own, so Samstag is not drawn into the range of days
    // before it.
    expectWrittenForms({
        {"de", "Öffnungszeiten: Mo.–Fr. 8–18 Uhr", "Öffnungszeiten: Montag bis Freitag acht bis achtzehn Uhr"},
        {"de", "Geöffnet Mo-Sa 9-20 Uhr.", "Geöffnet Montag bis Samstag neun bis zwanzig Uhr."},
        {"de", "Geöffnet Mo–Fr 9–19 Uhr, Sa 9–14 Uhr.", "Geöffnet Montag bis Freitag neun bis neunzehn Uhr, Samstag neun bis vierzehn Uhr."},
        {"es", "Abierto lun.–vie. de 9:00 a 14:00.", "Abierto de lunes a viernes de nueve a catorce."},
        {"es", "Horario: de lun. a vie.", "Horario: de lunes a viernes."},
        {"fr", "Ouvert lun.–ven. de 9h à 18h.", "Ouvert du lundi au vendredi de neuf heures à dix-huit heures."},
        {"fr", "Ouvert du lun. au sam.", "Ouvert du lundi au samedi."},
    });
}

// The currency is said last wherever it is written, so €1,5 Mio. becomes "eins Komma fünf
// Millionen Euro". Spanish and French link scale word and currency, "millones de euros",
// "milliards d'euros"; German does not. The scale word takes its number from the amount: 1 Mio. is
// "eine Million", and French keeps the singular "million" for 1,5 where Spanish says "millones".
TEST(EverydayWrittenForms, MoneyWithScaleWords) {
    // The dash in "49,- €" stands where the cents would be and is not spoken, nor is it read as
    // minus or a range. In "€/kg" and "€/mois" the slash becomes "pro", "por" or "par", followed
    // by the unit in the singular.
    expectWrittenForms({
        {"de", "Der Umsatz lag bei €1,5 Mio. im Jahr.", "Der Umsatz lag bei eins Komma fünf Millionen Euro im Jahr."},
        {"de", "Das kostet 2 Mrd. € insgesamt.", "Das kostet zwei Milliarden Euro insgesamt."},
        {"de", "Es sind 1 Mio. Euro.", "Es sind eine Million Euro."},
        {"es", "El presupuesto es de 1,5 M€.", "El presupuesto es de uno coma cinco millones de euros."},
        {"es", "Cuesta €2 mill. en total.", "Cuesta dos millones de euros en total."},
        {"fr", "Un budget de 1,5 M€.", "Un budget de un virgule cinq million d'euros."},
        {"fr", "Un budget de 3 Md€.", "Un budget de trois milliards d'euros."},
        // A whole amount written with a dash, and the price of one unit.
        {"de", "Preis: 49,- €", "Preis: neunundvierzig Euro"},
        {"es", "Pague 12,- €.", "Pague doce euros."},
        {"de", "Das kostet 3,50 €/kg.", "Das kostet drei Euro fünfzig pro Kilogramm."},
        {"es", "Precio: 3,99 €/kg.", "Precio: tres euros con noventa y nueve céntimos por kilogramo."},
        {"fr", "Loyer : 850 €/mois.", "Loyer : huit cent cinquante euros par mois."},
    });
}

// The point of an abbreviation is its own: before a comma or colon and at
// the start of a sentence too.
TEST(EverydayWrittenForms, DocumentAbbreviations) {
    // The expansion has to fit its count: 3 pzas. is "tres piezas", 1 cda. is "una cucharada", and
    // "c. à soupe" is singular after 1 but "c. à café" plural after 2. The slash in "C/ Mayor" is
    // part of the abbreviation and disappears with it. A capital at the start is kept, "Ca."
    // giving "Circa". In "usw." at the end the point survives as the full stop, whereas in "Tel.:"
    // it goes and the colon stays.
    expectWrittenForms({
        {"de", "Preis inkl. MwSt. und ca. 2 EL Öl.", "Preis inklusive Mehrwertsteuer und circa zwei Esslöffel Öl."},
        {"de", "Ca. 30 % kamen.", "Circa dreißig Prozent kamen."},
        {"de", "Tel.: 0171 2345678", "Telefon: null eins sieben eins, zwei drei vier fünf sechs sieben acht"},
        {"de", "Am Sa., 12.10., um 20 Uhr.", "Am Samstag, dem zwölften Oktober, um zwanzig Uhr."},
        {"de", "Bitte Ausweis mitbringen usw.", "Bitte Ausweis mitbringen und so weiter."},
        {"de", "Das Auto fährt max. 180 km/h.", "Das Auto fährt maximal einhundertachtzig Kilometer pro Stunde."},
        {"de", "Das kostet 2,99 € pro kg.", "Das kostet zwei Euro neunundneunzig pro Kilogramm."},
        {"es", "Vive en C/ Mayor, 5, n.º 3.", "Vive en calle Mayor, cinco, número tres."},
        {"es", "Aprox. 2.500 personas.", "Aproximadamente dos mil quinientas personas."},
        {"es", "Tel.: 912 345 678", "Teléfono: nueve uno dos, tres cuatro cinco, seis siete ocho"},
        {"es", "Atte., Juan Pérez.", "Atentamente, Juan Pérez."},
        {"es", "Compra 3 pzas. de pan y 1 cda. de aceite.", "Compra tres piezas de pan y una cucharada de aceite."},
        {"fr", "Env. 30 personnes, n° 12.", "Environ trente personnes, numéro douze."},
        {"fr", "Recette pour 4 pers. : 1 sachet de levure.", "Recette pour quatre personnes : un sachet de levure."},
        {"es", "El concierto empieza a las 20:00 h.", "El concierto empieza a las veinte horas."},
        {"es", "Quedamos a las 9.30 en la plaza.", "Quedamos a las nueve y media en la plaza."},
        {"fr", "Le cabinet est au RDC.", "Le cabinet est au rez-de-chaussée."},
        {"de", "Hr. Schulz, Zi. 204", "Herr Schulz, Zimmer zweihundertvier"},
        {"fr", "Ajouter 1 c. à soupe d'huile et 2 c. à café de sel.",
         "Ajouter une cuillère à soupe d'huile et deux cuillères à café de sel."},
        {"fr", "Tél. : +33 6 12 34 56 78", "Téléphone : plus trente-trois six douze trente-quatre cinquante-six soixante-dix-huit"},
        {"fr", "Voir § 3.", "Voir paragraphe trois."},
        {"fr", "Fermé dim. et lun.", "Fermé dimanche et lundi."},
    });
}

// The sign x has several readings. Between measures it is "mal", "por" or "sur"; directly after a
// count it is "dreimal", "dos veces" or "deux fois"; the unit after the last measure is said once.
// In an offer, 3x2 is "tres por dos". A written plus is spoken, just as a minus is.
TEST(EverydayWrittenForms, DimensionsScoresAndRegnalNumerals) {
    // A falling pair after a word for a match is a score, 3-1 "tres a uno", while the rising 3-5
    // días is a range; French shows the difference in "à". Spanish rulers change from ordinal to
    // plain number: Felipe VI is "sexto" but Alfonso XIII "trece". Centuries use the plain number,
    // XXI "veintiuno".
    expectWrittenForms({
        {"de", "Die Maße sind 30 x 20 x 15 cm.", "Die Maße sind dreißig mal zwanzig mal fünfzehn Zentimeter."},
        {"de", "Morgen +3 °C.", "Morgen plus drei Grad Celsius."},
        {"es", "Mañana +3 °C.", "Mañana más tres grados Celsius."},
        {"fr", "Il fera +3 °C et -2 °C.", "Il fera plus trois degrés Celsius et moins deux degrés Celsius."},
        {"de", "Nehmen Sie 3x täglich 1 Tablette.", "Nehmen Sie dreimal täglich eine Tablette."},
        {"de", "Das Spiel endete 2:1.", "Das Spiel endete zwei zu eins."},
        {"de", "Kassenbon: 2 x Brötchen, 1 x Milch.", "Kassenbon: zweimal Brötchen, einmal Milch."},
        {"es", "El partido terminó 3-1.", "El partido terminó tres a uno."},
        {"fr", "Le match s'est terminé 3-1.", "Le match s'est terminé trois à un."},
        // A rising pair stays a range.
        {"es", "Tardará 3-5 días.", "Tardará tres a cinco días."},
        {"es", "Mide 30 x 20 cm.", "Mide treinta por veinte centímetros."},
        {"es", "Tomo 2x al día.", "Tomo dos veces al día."},
        {"es", "¡Oferta 3x2!", "¡Oferta tres por dos!"},
        {"es", "Ticket: 2 x café 3,00 €.", "Ticket: dos por café tres euros."},
        {"fr", "Ticket : 1 x croissant 1,20 €.", "Ticket : une fois croissant un euro vingt."},
        {"fr", "Le colis mesure 30 x 20 x 15 cm.", "Le colis mesure trente sur vingt sur quinze centimètres."},
        {"fr", "Prendre 2x par jour.", "Prendre deux fois par jour."},
        {"es", "El rey Felipe VI visitará la ciudad.", "El rey Felipe sexto visitará la ciudad."},
        {"es", "Alfonso XIII reinó.", "Alfonso trece reinó."},
        {"es", "Vivimos en el siglo XXI.", "Vivimos en el siglo veintiuno."},
        {"fr", "Louis XIV et Henri IV.", "Louis quatorze et Henri quatre."},
    });
}

// A French word with a hyphen stays one word, so its hyphen keeps its place
// beside the hyphens of the number words.
TEST(EverydayWrittenForms, FrenchHyphenatedWords) {
    // The expected text holds hyphens of both kinds, those of "grand-père" and "Champs-Élysées"
    // and those inside "quatre-vingt-onze", and the comparison fails if one is lost or gains a
    // space. The year in the date is joined only within its last part, "deux mille vingt-cinq".
    // The bare 78 at the end is read without a noun after it.
    expectWrittenForms({
        {"fr", "Mon grand-père a 91 ans et ma grand-mère 78.",
         "Mon grand-père a quatre-vingt-onze ans et ma grand-mère soixante-dix-huit."},
        {"fr", "Rendez-vous le 12/04/2025 aux Champs-Élysées.", "Rendez-vous le douze avril deux mille vingt-cinq aux Champs-Élysées."},
    });
}

// After mein, ihr, unser, kein or ein the ordinal's ending comes from the
// noun: masculine -er, neuter -es, compounds by their last part.
TEST(EverydayWrittenForms, GermanOrdinalsAfterADeterminerWithoutEnding) {
    // Versuch is masculine and gives "zweiter", Jubiläum neuter and gives "zehntes". Hochzeitstag
    // is judged by Tag and Schuljahr by Jahr. The stem changes too: "erst", "dritt" and "siebt"
    // are irregular, and 25 takes "-zigst". Where the determiner has an ending of its own the
    // noun's gender no longer shows in -er or -es: "meine dritte", "meinem zweiten", "eurem
    // dritten".
    expectWrittenForms({
        {"de", "Das ist schon mein 2. Versuch.", "Das ist schon mein zweiter Versuch."},
        {"de", "Wir feiern unser 10. Jubiläum.", "Wir feiern unser zehntes Jubiläum."},
        {"de", "Das ist ihr 1. Kind, sein 3. Buch und kein 2. Mal.", "Das ist ihr erstes Kind, sein drittes Buch und kein zweites Mal."},
        {"de", "Heute ist unser 25. Hochzeitstag", "Heute ist unser fünfundzwanzigster Hochzeitstag"},
        {"de", "Mein 4. Schuljahr beginnt.", "Mein viertes Schuljahr beginnt."},
        {"de", "Ihr 7. Roman erscheint.", "Ihr siebter Roman erscheint."},
        {"de", "Es war meine 3. Reise nach Rom.", "Es war meine dritte Reise nach Rom."},
        {"de", "Ich bin in meinem 2. Jahr und keine 5. Klasse.", "Ich bin in meinem zweiten Jahr und keine fünfte Klasse."},
        {"de", "Nach eurem 3. Umzug", "Nach eurem dritten Umzug"},
    });
}

// A token whose written form ends in its own point: before more words or a
// mark the point is the token's; at the end of the text it is the
// sentence's full stop as well.
TEST(EverydayWrittenForms, APointEndingTheTextIsKeptAfterAReading) {
    // The first three rows follow one abbreviation through its positions: "8 Std." at the end
    // keeps a point, before "und" it loses it, and before a comma only the comma remains. The same
    // holds for dates, ranges of days, regnal numerals and scale words. The section number 3.1.4
    // is left untouched, and its inner points end nothing.
    expectWrittenForms({
        {"de", "Die Fahrt dauert 8 Std.", "Die Fahrt dauert acht Stunden."},
        {"de", "Die Fahrt dauert 8 Std. und mehr.", "Die Fahrt dauert acht Stunden und mehr."},
        {"de", "Die Fahrt dauert 8 Std., dann Pause.", "Die Fahrt dauert acht Stunden, dann Pause."},
        {"de", "Budget: 2 Mio.", "Budget: zwei Millionen."},
        {"de", "Wir sehen uns am 24.12.", "Wir sehen uns am vierundzwanzigsten Dezember."},
        {"de", "Geöffnet Mo.–Fr.", "Geöffnet Montag bis Freitag."},
        {"de", "Das war Karl V.", "Das war Karl der Fünfte."},
        {"de", "Abschnitt 3.1.4 ist neu.", "Abschnitt 3.1.4 ist neu."},
        {"es", "La reunión dura 2 h.", "La reunión dura dos horas."},
        {"es", "Abierto lun.-vie.", "Abierto de lunes a viernes."},
        {"es", "Presupuesto: 2 mill.", "Presupuesto: dos millones."},
        {"fr", "Le trajet dure 2 h.", "Le trajet dure deux heures."},
        {"fr", "Ouvert lun.–ven.", "Ouvert du lundi au vendredi."},
        {"fr", "Il a coûté 3 Md€.", "Il a coûté trois milliards d'euros."},
    });
}

// Spanish clock times as said: half and quarter hours, a quarter to the next
// hour on the twelve-hour clock; full hours bare in a range, "en punto" alone.
TEST(EverydayWrittenForms, SpanishClockTimes) {
    // For a quarter to, the hour goes up by one and then onto the twelve-hour clock: 13:45 becomes
    // 14, less 12 is 2, "las dos menos cuarto". At the edges 23:45 gives "las doce" and both 0:45
    // and 12:45 give "las una". Other minutes keep the hour as written, so 21:15 is "veintiuna y
    // cuarto". With "h" after it, a range ends in "horas" and not in "en punto".
    expectWrittenForms({
        {"es", "El tren sale a las 9:30 y llega a las 13:45.", "El tren sale a las nueve y media y llega a las dos menos cuarto."},
        {"es", "La cita es a las 10:15, la otra a las 21:15.", "La cita es a las diez y cuarto, la otra a las veintiuna y cuarto."},
        {"es", "Empieza a las 8:45", "Empieza a las nueve menos cuarto"},
        {"es", "A las 0:45 y a las 23:45.", "A las una menos cuarto y a las doce menos cuarto."},
        {"es", "Llega a las 12:45 o a las 11:45.", "Llega a las una menos cuarto o a las doce menos cuarto."},
        {"es", "El AVE llega a las 21:05.", "El AVE llega a las veintiuna y cinco."},
        {"es", "Cenamos a las 20:00.", "Cenamos a las veinte en punto."},
        {"es", "Abrimos de 10:00 a 14:00 y de 17:00 a 20:30.", "Abrimos de diez a catorce y de diecisiete a veinte y media."},
        {"es", "La reunión será de 9:00 a 14:00 h.", "La reunión será de nueve a catorce horas."},
        {"es", "Horario: entre las 8:00 y las 9:15, desde las 16:00 hasta las 18:00.",
         "Horario: entre las ocho y las nueve y cuarto, desde las dieciséis hasta las dieciocho."},
        {"es", "Turno 7:00–15:00", "Turno siete a quince"},
    });
}

// Units of volume, mass, energy and storage the documents use.
TEST(EverydayWrittenForms, MoreUnits) {
    // Plurals differ by unit and language. German leaves "Kubikmeter" and "Milligramm" as they are
    // but says "Kilowattstunden"; Spanish and French inflect both words of a cubic metre, "metros
    // cúbicos", "mètres cubes"; in "kilovatios hora" the first word alone changes. After "cada"
    // the sign h is a duration, "ocho horas", and not a time on the clock.
    expectWrittenForms({
        {"de", "Der Verbrauch lag bei 48,3 m³.", "Der Verbrauch lag bei achtundvierzig Komma drei Kubikmeter."},
        {"de", "Nehmen Sie 500 mg und 2 cl Sirup.", "Nehmen Sie fünfhundert Milligramm und zwei Zentiliter Sirup."},
        {"de", "Das Gerät braucht 120 kWh im Jahr.", "Das Gerät braucht einhundertzwanzig Kilowattstunden im Jahr."},
        {"es", "Tome 1 comprimido de 500 mg cada 8 h.", "Tome un comprimido de quinientos miligramos cada ocho horas."},
        {"es", "Consumo: 12 m³ y 250 kWh.", "Consumo: doce metros cúbicos y doscientos cincuenta kilovatios hora."},
        {"fr", "Ajoutez 25 cl de lait et 3 dl d'eau.", "Ajoutez vingt-cinq centilitres de lait et trois décilitres d'eau."},
        {"fr", "La piscine contient 50 m³.", "La piscine contient cinquante mètres cubes."},
    });
}

// A French national number is said in its five pairs, however they are
// joined; the country code form too.
TEST(EverydayWrittenForms, FrenchTelephoneNumbersInPairs) {
    // A leading zero is said with its digit, 01 as "zéro un", and 00 as "zéro zéro". Ten digits
    // without gaps are cut into pairs from the left: 0698765432 is 06 98 76 54 32. After +33 the
    // zero is missing, so the 6 stands alone and four pairs follow. Points or hyphens between the
    // pairs must not turn them into dates or ranges.
    expectWrittenForms({
        {"fr", "Appelez le 01 45 67 89 10.", "Appelez le zéro un quarante-cinq soixante-sept quatre-vingt-neuf dix."},
        {"fr", "Tél. : 01.45.07.89.70", "Téléphone : zéro un quarante-cinq zéro sept quatre-vingt-neuf soixante-dix"},
        {"fr", "Mon portable : 0698765432, merci", "Mon portable : zéro six quatre-vingt-dix-huit soixante-seize cinquante-quatre trente-deux, merci"},
        {"fr", "Fax 04-91-00-21-81", "Fax zéro quatre quatre-vingt-onze zéro zéro vingt-et-un quatre-vingt-un"},
        {"fr", "Au +33 6 12 34 56 78", "Au plus trente-trois six douze trente-quatre cinquante-six soixante-dix-huit"},
    });
}

// IBANs and account or customer numbers are read out character by
// character, an IBAN in its groups of four; never as quantities.
TEST(EverydayWrittenForms, AccountNumbersAreReadAsCodes) {
    // Grouping does not depend on the spaces: the unbroken German number gives the same groups as
    // the spaced one, with commas marking the pauses. The last group may be short, "null null" in
    // the German row and three digits in the French one. Customer and account numbers have no such
    // groups and are read straight through without commas, leading zeros included. Letters are set
    // apart by spaces and keep their capitals, and the mark after the code stays.
    expectWrittenForms({
        {"de", "IBAN: DE89 3704 0044 0532 0130 00",
         "IBAN: D E acht neun, drei sieben null vier, null null vier vier, null fünf drei zwei, null eins drei null, null null"},
        {"de", "Bitte auf DE89370400440532013000 überweisen.",
         "Bitte auf D E acht neun, drei sieben null vier, null null vier vier, null fünf drei zwei, null eins drei null, null null überweisen."},
        {"de", "Kundennummer: 123456789", "Kundennummer: eins zwei drei vier fünf sechs sieben acht neun"},
        {"de", "Ihre Kontonummer 0532013000.", "Ihre Kontonummer null fünf drei zwei null eins drei null null null."},
        {"es", "IBAN: ES91 2100 0418 4502 0005 1332.",
         "IBAN: E S nueve uno, dos uno cero cero, cero cuatro uno ocho, cuatro cinco cero dos, cero cero cero cinco, uno tres tres dos."},
        {"es", "Su DNI 12345678 y cuenta: 00491500", "Su DNI uno dos tres cuatro cinco seis siete ocho y cuenta: cero cero cuatro nueve uno cinco cero cero"},
        {"fr", "IBAN : FR76 3000 6000 0112 3456 7890 189",
         "IBAN : F R sept six, trois zéro zéro zéro, six zéro zéro zéro, zéro un un deux, trois quatre cinq six, sept huit neuf zéro, un huit neuf"},
        {"fr", "N° client : 12345678", "numéro client : un deux trois quatre cinq six sept huit"},
        {"de", "BIC: COBADEFFXXX, bitte", "BIC: C O B A D E F F X X X, bitte"},
        {"fr", "BIC : BNPAFRPP.", "BIC : B N P A F R P P."},
    });
}

// An ordinal before an abbreviated noun needs no article: "2. Kl.".
TEST(EverydayWrittenForms, GermanOrdinalsBeforeAbbreviatedNouns) {
    // The gender comes from the noun behind the abbreviation: Klasse gives "zweite", Jahrhundert
    // "zwölftes", Obergeschoss "drittes". The ordinal therefore depends on how "Kl.", "Jh." and
    // "OG" are expanded. After "dem" the case takes over and the same Jh. has "neunzehnten".
    expectWrittenForms({
        {"de", "ICE nach München Hbf, 2. Kl., von Gl. 9.", "ICE nach München Hauptbahnhof, zweite Klasse, von Gleis neun."},
        {"de", "Ein Bau aus dem 19. Jh., heute 1. Klasse.", "Ein Bau aus dem neunzehnten Jahrhundert, heute erste Klasse."},
        {"de", "Bauwerk 12. Jh.", "Bauwerk zwölftes Jahrhundert."},
        {"de", "Büro: 3. OG links", "Büro: drittes Obergeschoss links"},
    });
}

// A road's letter and number after its article or a word for a road; a
// model's name elsewhere stays as written.
TEST(EverydayWrittenForms, RoadNames) {
    // The number is read as a whole, 340 as "trescientos cuarenta", and a space or hyphen between
    // letter and number makes no difference: A7, A 3 and A-6 come out alike. In "km 23" the unit
    // stands before its number and names a place on the road, so it is singular, "kilómetro
    // veintitrés". X200 follows "modelo" and is left alone.
    expectWrittenForms({
        {"de", "Auf der A7 gilt Tempo 120.", "Auf der A sieben gilt Tempo einhundertzwanzig."},
        {"de", "Stau auf der A 3 und die B96 ist gesperrt", "Stau auf der A drei und die B sechsundneunzig ist gesperrt"},
        {"es", "Estoy en el km 23 de la A-6.", "Estoy en el kilómetro veintitrés de la A seis."},
        {"es", "Cortada la AP-7, tome la N-340", "Cortada la AP siete, tome la N trescientos cuarenta"},
        {"fr", "Bouchon sur l'A6 et la N7.", "Bouchon sur l'A six et la N sept."},
        {"es", "El modelo X200 mide 2 m.", "El modelo X200 mide dos metros."},
    });
}

// Agreement and case the documents showed: Spanish hundreds before mil
// agree with a feminine noun; a German date after spätestens is dative; a
// fraction before a unit is an adjective.
TEST(EverydayWrittenForms, AgreementInLongerNumbersAndDates) {
    // In 2.500.000 personas the hundreds before "mil" are feminine, "quinientas mil", while the
    // millions stay "dos millones"; with niños the hundreds are masculine, "trescientos mil". A
    // fraction directly before a unit is written small, "ein viertel Liter", unlike the noun in
    // "ein Viertel der Butter" further up.
    expectWrittenForms({
        {"es", "Más de 2.500.000 personas.", "Más de dos millones quinientas mil personas."},
        {"es", "Vinieron 200.000 personas y 300.000 niños.", "Vinieron doscientas mil personas y trescientos mil niños."},
        {"de", "Bitte bis spätestens 15.04.2026 zahlen.", "Bitte bis spätestens fünfzehnten April zweitausendsechsundzwanzig zahlen."},
        {"de", "Frühestens 3. Mai, spätestens 1.6.", "Frühestens dritten Mai, spätestens ersten Juni."},
        {"de", "Dazu 1/4 l Sahne und 3/4 l Milch.", "Dazu ein viertel Liter Sahne und drei viertel Liter Milch."},
    });
}

// The price abbreviations work on either side of the amount: "VB 80 €" and "300 € VHB" both give
// "Verhandlungsbasis" in the place where it was written. The currency is still said after its
// number, and in French the words for the charges follow it, "euros charges comprises".
TEST(EverydayWrittenForms, ClassifiedAdAbbreviationsAndCompoundsEndingInNr) {
    // What stands before four digits decides their reading. After "Bj." 2015 is a year; after
    // "Bestellnr." 1234 is a plain number, "eintausendzweihundertvierunddreißig". A compound in
    // "nr." is expanded at its end with its first part kept, Artikelnr. to "Artikelnummer", and
    // this has to work without a number after it too.
    expectWrittenForms({
        {"de", "Kinderwagen, kaum benutzt, VB 80 €.", "Kinderwagen, kaum benutzt, Verhandlungsbasis achtzig Euro."},
        {"de", "Sofa zu verkaufen, NP 900 €, jetzt 300 € VHB.",
         "Sofa zu verkaufen, Neupreis neunhundert Euro, jetzt dreihundert Euro Verhandlungsbasis."},
        {"de", "Golf, Bj. 2015, mit EBK und Wfl. von 80 m².", "Golf, Baujahr zweitausendfünfzehn, mit Einbauküche und Wohnfläche von achtzig Quadratmeter."},
        {"de", "Geben Sie die Bestellnr. 5830 an.", "Geben Sie die Bestellnummer fünftausendachthundertdreißig an."},
        // The number after it is a count, not a year.
        {"de", "Ihre Bestellnr. 1234 ist unterwegs.", "Ihre Bestellnummer eintausendzweihundertvierunddreißig ist unterwegs."},
        {"de", "Die Artikelnr. steht auf dem Etikett.", "Die Artikelnummer steht auf dem Etikett."},
        {"es", "Se alquila apto. en urb. Los Pinos, 2 dorm.", "Se alquila apartamento en urbanización Los Pinos, dos dormitorios."},
        {"es", "Dto. del 20 % en la ctra. de Toledo.", "Descuento del veinte por ciento en la carretera de Toledo."},
        {"fr", "T2 de 40 m², 700 € CC, 650 € HC.",
         "T deux de quarante mètres carrés, sept cents euros charges comprises, six cent cinquante euros hors charges."},
        {"de", "Bitte die Auftragsnr. angeben.", "Bitte die Auftragsnummer angeben."},
    });
}

// Before an ending such as -jährig, -fach or -mal the hyphen goes and number and ending make one
// word, "fünfundzwanzigjährige". Before a noun the hyphens stay and the number gets a capital,
// "Fünf-Sterne-Hotel".
TEST(EverydayWrittenForms, NumbersJoinedToAnEndingByAHyphen) {
    // Some number words change when joined: 100-prozentige is "hundertprozentige", without the
    // "ein" that a plain 180 carries as "einhundertachtzig". Forms in -er are nouns with a
    // capital, 80er "Achtziger", and keep their case ending, 90ern "Neunzigern". One takes an s,
    // "Einser". In 3-4 digits stand on both sides of the hyphen, so it remains a range.
    expectWrittenForms({
        {"de", "Wir feiern das 25-jährige Bestehen.", "Wir feiern das fünfundzwanzigjährige Bestehen."},
        {"de", "Der Stoff ist 3-fach gefaltet.", "Der Stoff ist dreifach gefaltet."},
        {"de", "Das ist eine 100-prozentige Sache.", "Das ist eine hundertprozentige Sache."},
        {"de", "Ein 1-tägiger Kurs, 10-mal im Jahr.", "Ein eintägiger Kurs, zehnmal im Jahr."},
        {"de", "Die Kinder sind 7-jährig", "Die Kinder sind siebenjährig"},
        {"de", "Ein 5-Sterne-Hotel mit 24-Stunden-Service.", "Ein Fünf-Sterne-Hotel mit Vierundzwanzig-Stunden-Service."},
        {"de", "Suche 3-Zimmer-Wohnung ab sofort.", "Suche Drei-Zimmer-Wohnung ab sofort."},
        {"de", "Er fährt einen 3er und hört Musik der 80er.", "Er fährt einen Dreier und hört Musik der Achtziger."},
        {"de", "Die 68er-Bewegung prägte die 70er-Jahre.", "Die Achtundsechziger-Bewegung prägte die Siebziger-Jahre."},
        {"de", "In den 90ern gab es 1er-Noten.", "In den Neunzigern gab es Einser-Noten."},
        // A range or a score keeps its numbers apart.
        {"de", "Wir kommen mit 3-4 Personen.", "Wir kommen mit drei bis vier Personen."},
    });
}

// The word Klasse is the cue that lets a number with a letter be read; without such a word, as in
// "Stand 7a" above, it stays as written. The letter keeps its lower case and is parted from the
// number by a space. The last row puts a class and a plain room number side by side.
TEST(EverydayWrittenForms, SchoolClassesAreNumberAndLetter) {
    expectWrittenForms({
        {"de", "Die Klasse 7c fährt ins Schullandheim.", "Die Klasse sieben c fährt ins Schullandheim."},
        {"de", "Elternabend der Klasse 10a.", "Elternabend der Klasse zehn a."},
        {"de", "Klasse 3b, Raum 12", "Klasse drei b, Raum zwölf"},
    });
}

// The letter keeps the case it was written in, 3B as "drei B" and 4b as "vier b". Here the number
// comes first, unlike gate or hall codes such as B22. The cue has to work behind an elided article
// too, "l'appartement 12a", and the number takes the language of the sentence, "doce a", "douze
// a".
TEST(EverydayWrittenForms, RoomCodesWithALetterAreNumberAndLetter) {
    expectWrittenForms({
        {"de", "Treffpunkt Zimmer 4b.", "Treffpunkt Zimmer vier b."},
        {"de", "Die Besprechung ist in Zimmer 12a.", "Die Besprechung ist in Zimmer zwölf a."},
        {"de", "Das Büro ist Haus 3B.", "Das Büro ist Haus drei B."},
        {"de", "Sie zog in die Wohnung 7a.", "Sie zog in die Wohnung sieben a."},
        {"es", "Vivo en el piso 3B.", "Vivo en el piso tres B."},
        {"fr", "J'habite l'appartement 12a.", "J'habite l'appartement douze a."},
        {"es", "Te espero en la habitación 12a.", "Te espero en la habitación doce a."},
        {"fr", "Rendez-vous salle 3B.", "Rendez-vous salle trois B."},
    });
}

// Each point is spoken and a part keeps its leading zero: 10.04 is "zehn Punkt null vier", not the
// tenth of April and not a decimal. A short "v" or "ver" joined to the number is expanded to the
// full word.
TEST(EverydayWrittenForms, VersionsAreReadPartByPart) {
    // Two parts suffice after the word version, as in 10.2, and a platform's name can serve as the
    // cue as well. The last row marks the limits: a lone 2 is read as an ordinary number, and V8
    // has no point in it and stays as it is.
    expectWrittenForms({
        {"de", "Bitte installieren Sie Version 2.0.1 jetzt.", "Bitte installieren Sie Version zwei Punkt null Punkt eins jetzt."},
        {"de", "Installieren Sie v2.0.1 oder ver2.0.1.",
         "Installieren Sie Version zwei Punkt null Punkt eins oder Version zwei Punkt null Punkt eins."},
        {"de", "Version 10.04 und Android 14.1.2 laufen.", "Version zehn Punkt null vier und Android vierzehn Punkt eins Punkt zwei laufen."},
        {"es", "Ya está la versión 10.2 y la v2.0.1.", "Ya está la versión diez punto dos y la versión dos punto cero punto uno."},
        {"fr", "La version 4.2 remplace la ver2.0.1.", "La version quatre point deux remplace la version deux point zéro point un."},
        // A single number after the word, or a letter and a number alone, is no version.
        {"de", "Die Version 2 kommt mit einem V8.", "Die Version zwei kommt mit einem V8."},
    });
}

// The word before the 1 and the noun after it both count. "Mit 1 Hand" is dative and feminine,
// "einer". Zwiebel and Knoblauchzehe are feminine objects, "eine". After Gleis or Tram the 1 is a
// name, and the capitalised "Richtung" behind it must not be taken for the noun it counts.
TEST(EverydayWrittenForms, OneBeforeANounIsItsArticle) {
    // On a receipt's line an amount of money follows each article directly, so 1 Tee 3,10 € has to
    // split into "ein Tee" and "drei Euro zehn". For the spoons, a half agrees or joins, "media
    // cucharada", "une demi-cuillère", whereas French quarters need "de" before "cuillère".
    expectWrittenForms({
        // German: the article in its case, nominative on a receipt's line; a
        // noun of unknown gender keeps ein, a label after a noun stays eins.
        {"de", "Mit 1 Hand geht das.", "Mit einer Hand geht das."},
        {"de", "Bon: 1 Tee 3,10 €, 1 Brezel 1,20 €, 1 Wasser 2 €.",
         "Bon: ein Tee drei Euro zehn, eine Brezel ein Euro zwanzig, ein Wasser zwei Euro."},
        {"de", "Dann 1 Zwiebel und 1 Knoblauchzehe hacken.", "Dann eine Zwiebel und eine Knoblauchzehe hacken."},
        {"de", "Wir fahren von Gleis 1 Richtung Berlin.", "Wir fahren von Gleis eins Richtung Berlin."},
        {"de", "Nimm die Tram 1 Richtung Zoo.", "Nimm die Tram eins Richtung Zoo."},
        {"de", "Das kostet 1 Euro.", "Das kostet ein Euro."},
        // Spanish and French halves and quarters before a noun or spoon.
        {"es", "Añade 1/2 cucharada de sal y 1/2 limón.", "Añade media cucharada de sal y medio limón."},
        {"es", "Incorpora 1/2 cucharadita de vainilla.", "Incorpora media cucharadita de vainilla."},
        {"fr", "Ajoutez 1/4 c. à soupe de sel.", "Ajoutez un quart de cuillère à soupe de sel."},
        {"fr", "Ajoutez 1/2 c. à café de levure et 3/4 c. à soupe d'huile.",
         "Ajoutez une demi-cuillère à café de levure et trois quarts de cuillère à soupe d'huile."},
    });
}

// The next word helps to tell whether a sentence ends. "Rufen", "Die", "Alles", "Trabajan" and
// "Ensuite" open a new one, so the point stays after the expansion.
TEST(EverydayWrittenForms, AbbreviationsEndingASentenceKeepItsPoint) {
    // A capital alone is not enough, because German nouns have one as well: "Hbf. Gleis 7" and
    // "einschl. Frühstück" run on without a point. A title before a name runs on too, "Doktor
    // Schmidt". The English and Spanish rows put a capital after "approx." and "aprox." on
    // purpose, to fix the rule for longer abbreviations outside German.
    expectWrittenForms({
        {"de", "Alle Preise enthalten 19 % MwSt. Rufen Sie uns an.",
         "Alle Preise enthalten neunzehn Prozent Mehrwertsteuer. Rufen Sie uns an."},
        {"de", "Wir brauchen Eier, Mehl usw. Die Butter haben wir.", "Wir brauchen Eier, Mehl und so weiter. Die Butter haben wir."},
        {"de", "Wir brauchen Stifte, Papier etc. Alles liegt bereit.", "Wir brauchen Stifte, Papier et cetera. Alles liegt bereit."},
        {"es", "Viven en EE. UU. Trabajan mucho.", "Viven en Estados Unidos. Trabajan mucho."},
        {"fr", "Du pain, du lait, etc. Ensuite on part.", "Du pain, du lait, et cetera. Ensuite on part."},
        // Before a name, or within the sentence, the point is the abbreviation's alone.
        {"de", "Herr Dr. Schmidt nennt Preise inkl. MwSt. und Versand.",
         "Herr Doktor Schmidt nennt Preise inklusive Mehrwertsteuer und Versand."},
        {"de", "Ankunft Köln Hbf. Gleis 7.", "Ankunft Köln Hauptbahnhof Gleis sieben."},
        // An abbreviation of five letters or more before a capitalised word ends no sentence either.
        {"de", "Zimmer 80 € einschl. Frühstück und Parkplatz.", "Zimmer achtzig Euro einschließlich Frühstück und Parkplatz."},
        {"en", "It costs approx. Twenty dollars.", "It costs approximately Twenty dollars."},
        {"es", "Cuesta aprox. Veinte euros.", "Cuesta aproximadamente Veinte euros."},
    });
}

// The short form depends on the next word and not on how the mark is written: "3.º piso" and "1º
// premio", with and without a point, become "tercer" and "primer".
TEST(EverydayWrittenForms, SpanishFirstAndThirdLoseTheirEndingBeforeANoun) {
    // What follows in the unshortened rows is "y", "de", "izquierda" or the end of the sentence.
    // The full stop after a final "3.º." is the sentence's own and remains after "tercero".
    expectWrittenForms({
        {"es", "Está en el 3.º piso y es el 1º premio.", "Está en el tercer piso y es el primer premio."},
        // Alone, or before a word that is no noun, they keep it.
        {"es", "Llegó 1.º y su hermano 3.º.", "Llegó primero y su hermano tercero."},
        {"es", "El 1.º de mayo, en el 3.º izquierda.", "El primero de mayo, en el tercero izquierda."},
    });
}

// The comma is the decimal sign in both languages, so 42,195 km is a little over forty-two
// kilometres and not forty-two thousand. The three digits after it are said as one number, "ciento
// noventa y cinco".
TEST(EverydayWrittenForms, ThreeDecimalsBeforeAUnitAreANumber) {
    // Said as a number, 050 would sound like fifty and lose its zero, which is why 1,050 goes
    // digit by digit in spite of its unit: "uno coma cero cinco cero". Pi has three decimals too,
    // but the missing unit sends it the same way.
    expectWrittenForms({
        {"es", "El maratón tiene 42,195 km.", "El maratón tiene cuarenta y dos coma ciento noventa y cinco kilómetros."},
        {"fr", "Le marathon fait 42,195 km.", "Le marathon fait quarante-deux virgule cent quatre-vingt-quinze kilomètres."},
        // A leading zero, and a decimal without a unit, are read digit by digit.
        {"es", "Pesa 1,050 kg.", "Pesa uno coma cero cinco cero kilogramos."},
        {"es", "Pi vale 3,141.", "Pi vale tres coma uno cuatro uno."},
    });
}

// Gender and case work together. The masculine Liter, Teelöffel and Esslöffel show the difference,
// "ein halber" as the subject of "kommt", "fehlt" or "ist" and "einen halben" as the object of
// "nimmt".
TEST(EverydayWrittenForms, AGermanHalfIsNominativeAfterAVerbOfBeing) {
    // In the subject rows the amount stands behind the verb, where an object would usually be, so
    // position alone cannot give the case; the verb has to. Tasse and Kilo look the same in both
    // cases, "eine halbe" and "ein halbes", and guard against an ending put on without regard to
    // gender.
    expectWrittenForms({
        {"de", "Dazu kommt 1/2 TL Salz.", "Dazu kommt ein halber Teelöffel Salz."},
        {"de", "Es fehlt noch 1/2 Liter Milch.", "Es fehlt noch ein halber Liter Milch."},
        {"de", "Im Teig ist ½ EL Zucker.", "Im Teig ist ein halber Esslöffel Zucker."},
        // The object of a verb stays accusative, and feminine and neuter halves do not change.
        {"de", "Man nimmt 1/2 TL Salz.", "Man nimmt einen halben Teelöffel Salz."},
        {"de", "Dazu kommt 1/2 Tasse Milch.", "Dazu kommt eine halbe Tasse Milch."},
        {"de", "Es fehlt noch 1/2 Kilo Mehl.", "Es fehlt noch ein halbes Kilo Mehl."},
    });
}

// The abbreviation does not show number, so the count supplies it: 2 hab. is "dos habitaciones", 1
// hab. "una habitación". The 1 in turn takes its gender from the expanded noun, "une personne",
// "eine Person".
TEST(EverydayWrittenForms, AbbreviatedNounsAgreeWithTheirCount) {
    // The same letters differ between languages: "hab." means rooms in the Spanish rows but
    // inhabitants in the French one. A plural that is already written, as in "habs." or "uds.",
    // must not be made plural twice. At the end of the text the point remains as the full stop;
    // before a comma it goes.
    expectWrittenForms({
        {"es", "Piso de 2 hab. y 1 baño.", "Piso de dos habitaciones y un baño."},
        {"es", "Alquilo estudio con 1 hab., cocina y terraza.", "Alquilo estudio con una habitación, cocina y terraza."},
        {"es", "Chalet con 4 dorm. y jardín.", "Chalet con cuatro dormitorios y jardín."},
        {"es", "Mesa para 6 pers.", "Mesa para seis personas."},
        {"es", "Oferta: 12 uds. por 5 €.", "Oferta: doce unidades por cinco euros."},
        {"es", "Casa de 3 habs.", "Casa de tres habitaciones."},
        {"fr", "Appartement 3 ch., balcon.", "Appartement trois chambres, balcon."},
        {"fr", "Table pour 1 pers.", "Table pour une personne."},
        {"fr", "Village de 800 hab.", "Village de huit cents habitants."},
        {"de", "Tisch für 1 Pers. reserviert.", "Tisch für eine Person reserviert."},
        {"de", "Ferienhaus für 6 Pers.", "Ferienhaus für sechs Personen."},
    });
}

// "s." and "sig." become "siglo", the doubled "ss." becomes "siglos", and the numeral is a plain
// number, XV "quince". Two numerals after one "ss." are both read, whether joined by "y" or by a
// hyphen, which here gives "doce al trece".
TEST(EverydayWrittenForms, AbbreviatedCenturiesAndModelNumerals) {
    // After a model's name or "Tome" the numeral is a plain number in the three languages, so a
    // German model is "sieben" and gets no "der Siebte" as a ruler would. The number after the
    // comma in the French advert is a year of its own. The lone X after a name shows that a single
    // letter is not enough to make a numeral.
    expectWrittenForms({
        {"es", "Una iglesia del s. XV.", "Una iglesia del siglo quince."},
        {"es", "Desde el s. XIX hasta hoy.", "Desde el siglo diecinueve hasta hoy."},
        {"es", "Murallas del sig. XII", "Murallas del siglo doce"},
        {"es", "Arte de los ss. XVI y XVII.", "Arte de los siglos dieciséis y diecisiete."},
        {"es", "Obras de los siglos XIV y XV.", "Obras de los siglos catorce y quince."},
        {"es", "Pinturas de los ss. XII-XIII.", "Pinturas de los siglos doce al trece."},
        {"fr", "Vends Clio IV, 2016.", "Vends Clio quatre, deux mille seize."},
        {"fr", "Le Tome III est sorti.", "Le Tome trois est sorti."},
        {"de", "Verkaufe Golf VII, scheckheftgepflegt.", "Verkaufe Golf sieben, scheckheftgepflegt."},
        {"es", "Vendo Seat Ibiza III en buen estado.", "Vendo Seat Ibiza tres en buen estado."},
        // Rulers keep their regnal reading.
        {"fr", "Henri IV et Louis XIV.", "Henri quatre et Louis quatorze."},
        {"es", "El rey Felipe VI visitará la ciudad.", "El rey Felipe sexto visitará la ciudad."},
        // A lone letter after a name stays a letter.
        {"fr", "Le film sur Malcolm X.", "Le film sur Malcolm X."},
    });
}

// Several French verbs here look like feminine nouns: "part", "passe", "porte" and "marche". Taken
// as nouns they would turn 21 into "vingt-et-une", so a number after "n°" or "numéro" keeps its
// masculine form whatever follows.
TEST(EverydayWrittenForms, LabelNumbersAndNumbersBeforeAVerbDoNotAgree) {
    // The pair to compare is "n° 21 passe" with "21 parts de gâteau": the first is a label before
    // a verb, the second a count before a noun. Spanish has the same trap in "para" and "pasa",
    // and there the row "El autobús 31 pasa" works without any "n.º". A label also keeps the full
    // form, "veintiuno" and not "veintiún".
    expectWrittenForms({
        {"fr", "Le TGV n° 6201 part à 7h12.", "Le TGV numéro six mille deux cent un part à sept heures douze."},
        {"fr", "Le bus n° 21 passe devant la gare.", "Le bus numéro vingt-et-un passe devant la gare."},
        {"fr", "La salle N° 41 porte un nom.", "La salle numéro quarante-et-un porte un nom."},
        {"fr", "Le dossier n° 31 marche bien.", "Le dossier numéro trente-et-un marche bien."},
        {"fr", "Le numéro 21 part de la gare.", "Le numéro vingt-et-un part de la gare."},
        {"es", "El autobús n.º 21 para en la plaza.", "El autobús número veintiuno para en la plaza."},
        {"es", "La línea núm. 31 pasa por el centro.", "La línea número treinta y uno pasa por el centro."},
        {"fr", "Voir p. 21 lignes 3 à 5.", "Voir page vingt-et-un lignes trois à cinq."},
        // A count still agrees with its noun, and a verb after a number is no noun.
        {"es", "El autobús 31 pasa cada hora.", "El autobús treinta y uno pasa cada hora."},
        {"es", "Quedan 21 plazas libres.", "Quedan veintiuna plazas libres."},
        {"fr", "Il reste 21 parts de gâteau.", "Il reste vingt-et-une parts de gâteau."},
        {"fr", "Nous avons 41 tables.", "Nous avons quarante-et-une tables."},
    });
}

// The letter T or F before a number is split from it and said by itself, "T trois". In "T4/T5"
// each side is read alone and the slash stays where it is, since the letters rule out a fraction
// or a date.
TEST(EverydayWrittenForms, FlatSizesAreLetterAndNumber) {
    // "T1 bis" keeps the masculine "un", as the number names a kind of flat and counts nothing.
    // The plain "B" after "voie" has no digits and passes through unchanged.
    expectWrittenForms({
        {"fr", "Appartement T3 de 65 m².", "Appartement T trois de soixante-cinq mètres carrés."},
        {"fr", "Loue F2 meublé, centre-ville.", "Loue F deux meublé, centre-ville."},
        {"fr", "Studio ou T1 bis, proche gare.", "Studio ou T un bis, proche gare."},
        {"fr", "Vends T4/T5 avec jardin.", "Vends T quatre/T cinq avec jardin."},
        // Other letters before a number stay as the writers want.
        {"fr", "Le TGV part voie B.", "Le TGV part voie B."},
    });
}

// m:ss after the words that say a time was taken; clock times stay clock times.
TEST(EverydayWrittenForms, MinutesAndSecondsAfterTheWordsOfATimeTaken) {
    // The word before the number chooses the reading: after "in", "en", "dans" or "Zeit von" 9:30
    // is minutes and seconds, after "um", "a las" or "à" it is a time of day. Zero parts are left
    // out, 0:59 giving seconds alone and 18:00 minutes alone. German puts a single minute in the
    // dative, "in einer Minute", and French minutes are feminine, 21 being "vingt-et-une".
    expectWrittenForms({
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

// "3:12:44 Std.": the parts name the units; the point before a capital ends the sentence.
TEST(EverydayWrittenForms, TheUnitWrittenAfterATimeTakenIsNotSaidAgain) {
    // With two parts the unit tells what they are: 1:30 Std. is an hour and thirty minutes, 1:12
    // min. a minute and twelve seconds. The unit can serve as the cue by itself, as after
    // "dauerte" or a colon, where no "in" stands before the number. "Min." before "ins Ziel"
    // leaves no point behind, while at the end of the text it does.
    expectWrittenForms({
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

// "38:12" is no time of day; midnight, the day's hours and scores stay.
TEST(EverydayWrittenForms, MinutesNoClockShowsAsHoursAreATimeTaken) {
    // The limits of the clock decide: 38 and 41 are above its last hour, and 24 is an hour only
    // with zero minutes, so 24:00 is midnight but 24:37 a time taken. Other words can overrule
    // this. "gewann" makes 32:28 a score although 32 is no hour either, and "Uhr" keeps 10:30 a
    // clock time although "in" stands before it.
    expectWrittenForms({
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

// The grammar adds "en punto" to a full hour by itself, as in "a las 20:00", so the words already
// in the text must not lead to "en punto en punto".
TEST(EverydayWrittenForms, SpanishEnPuntoWrittenAfterTheHourIsSaidOnce) {
    // It makes no difference whether the time has a colon or a point, 18.00, or whether a comma
    // follows. After 9:30 nothing would be added, but the writer's own words are still kept: "las
    // nueve y media en punto".
    expectWrittenForms({
        {"es", "Nos vemos a las 9:00 en punto.", "Nos vemos a las nueve en punto."},
        {"es", "El tren sale a las 18.00 en punto y llega tarde.", "El tren sale a las dieciocho en punto y llega tarde."},
        {"es", "A las 12:00 en punto, comemos.", "A las doce en punto, comemos."},
        {"es", "Cenamos a las 20:00.", "Cenamos a las veinte en punto."},
        {"es", "Llegó a las 9:30 en punto.", "Llegó a las nueve y media en punto."},
    });
}

// After a bracket, a comma or a bullet: erster Stock, dritte Etage, zweites Zimmer.
TEST(EverydayWrittenForms, GermanOrdinalsWithoutAnArticleTakeTheGenderOfTheirNoun) {
    // Stock and Platz are masculine, "erster", Etage is feminine, "dritte", and Obergeschoss,
    // Zimmer and Stockwerk are neuter, "viertes". In "1, 2. Danach" a comma and a capital surround
    // the number as well, but Danach is no noun with a gender, so the point ends the sentence. The
    // bullet is given as escaped bytes and has to come out unchanged; the space after it also ends
    // the last escape, which would otherwise take in the digit.
    expectWrittenForms({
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

// 2.07 and 3.12 would pass as a day and a month, the first as the second of July. The room word
// has to keep its effect across the wing's letter, "Raum B 2.07", to prevent that reading.
TEST(EverydayWrittenForms, GermanRoomNumbersAfterAWingsLetterAreNoDate) {
    // 1.15 and 0.12 cannot be dates, as there is no fifteenth month and no day zero, yet they
    // follow the same path as the others. The part after the point is a number, "fünfzehn", but
    // keeps a leading zero, "null sieben". The closing pair sets "im Raum 2.07" against "am 2.07",
    // the same digits with another cue.
    expectWrittenForms({
        {"de", "Die Sprechstunde ist im Raum B 2.07.", "Die Sprechstunde ist im Raum B zwei Punkt null sieben."},
        {"de", "Treffpunkt Raum C 1.15 um 9 Uhr.", "Treffpunkt Raum C eins Punkt fünfzehn um neun Uhr."},
        {"de", "Bitte in Zimmer A 3.12 warten.", "Bitte in Zimmer A drei Punkt zwölf warten."},
        {"de", "Bitte im Raum C 0.12 melden.", "Bitte im Raum C null Punkt zwölf melden."},
        {"de", "Wir sind im Raum 2.07.", "Wir sind im Raum zwei Punkt null sieben."},
        // A date after other words is still a date.
        {"de", "Die Prüfung ist am 2.07.", "Die Prüfung ist am zweiten Juli."},
    });
}

// The genders come from a lexicon; masculine nouns with a feminine-looking ending stay masculine.
TEST(EverydayWrittenForms, FrenchNumbersAgreeWithTheNounsOfEverydayLists) {
    // The endings alone would mislead: "musée" and "lycée" end like "année", "squelette" like
    // "serviette" and "parapluies" like "pluies", yet they take "un". Agreement reaches the last
    // part of larger numbers, 21 chaussettes "vingt-et-une" and 31 serviettes "trente-et-une". In
    // a list each 1 is settled by its own noun.
    expectWrittenForms({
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

// No clock writes tenths of a second: "1:23,4" is minutes and seconds with or
// without words around it, the seconds said as a decimal.
TEST(EverydayWrittenForms, TimesTakenToATenthOfASecond) {
    // A comma or a point may part the tenths, 1:31,7 and 1:40.1, and both are said with the
    // language's own word, "virgule" or "coma". The decimals keep a leading zero: 12,05 is "zwölf
    // Komma null fünf". The French 31 before "virgule" stays masculine, "trente-et-un", although
    // "secondes" is feminine. An hour in front is read as well, and a unit written after the time
    // is not repeated.
    expectWrittenForms({
        {"de", "Seine beste Runde war 1:23,4.", "Seine beste Runde war eine Minute und dreiundzwanzig Komma vier Sekunden."},
        {"de", "Sie siegte in 1:04:37,8.", "Sie siegte in einer Stunde vier Minuten und siebenunddreißig Komma acht Sekunden."},
        {"de", "Mit 1:18,2 Min. holte er die Pole.", "Mit einer Minute und achtzehn Komma zwei Sekunden holte er die Pole."},
        {"de", "Die Staffel schwamm 3:12,05.", "Die Staffel schwamm drei Minuten und zwölf Komma null fünf Sekunden."},
        {"es", "Marcó 1:18,2 en la clasificación.", "Marcó un minuto y dieciocho coma dos segundos en la clasificación."},
        {"es", "Su vuelta fue de 1:40.1.", "Su vuelta fue de un minuto y cuarenta coma uno segundos."},
        {"fr", "Il a signé la pole en 1:31,7.", "Il a signé la pole en une minute et trente-et-un virgule sept secondes."},
        {"fr", "Le relais a nagé en 3:12,5 min.", "Le relais a nagé en trois minutes et douze virgule cinq secondes."},
        // A clock time and a decimal stay what they were.
        {"de", "Wir treffen uns um 10:30 Uhr.", "Wir treffen uns um zehn Uhr dreißig."},
        {"de", "Es kostet 1,5 Euro.", "Es kostet eins Komma fünf Euro."},
    });
}

// After the words of a match's result, and up to three words after them, or
// where neither a clock nor a time taken shows the numbers, two numbers
// parted by a colon are a score.
TEST(EverydayWrittenForms, ScoresAfterTheWordsOfAResult) {
    // The words are needed because 14:12 and 15:13 are also valid clock times; "stand es" and
    // "resultado era" make them scores. 78:81 and 110:98 have second numbers above 59, which fit
    // neither minutes nor seconds. A preposition right before the numbers is stronger than the
    // verb: "endete um 17:45" is a time of day and "gewann das Rennen in 24:37" a time taken.
    // Scores count no noun, so 31 stays "treinta y uno".
    expectWrittenForms({
        {"de", "Die Handballerinnen gewannen das Spiel 31:27.", "Die Handballerinnen gewannen das Spiel einunddreißig zu siebenundzwanzig."},
        {"de", "Zur Halbzeit stand es 14:12.", "Zur Halbzeit stand es vierzehn zu zwölf."},
        {"de", "Es steht 27:25 für die Gäste.", "Es steht siebenundzwanzig zu fünfundzwanzig für die Gäste."},
        {"de", "Die Basketballer verloren knapp 78:81.", "Die Basketballer verloren knapp achtundsiebzig zu einundachtzig."},
        {"de", "Das Spiel endete 0:0.", "Das Spiel endete null zu null."},
        {"es", "España ganó a Francia 31:28 en la final.", "España ganó a Francia treinta y uno a veintiocho en la final."},
        {"es", "Al descanso el resultado era 15:13.", "Al descanso el resultado era quince a trece."},
        {"es", "Los Lakers vencieron 110:98.", "Los Lakers vencieron ciento diez a noventa y ocho."},
        {"fr", "Les Bleus ont gagné 31:28 contre la Suède.", "Les Bleus ont gagné trente-et-un à vingt-huit contre la Suède."},
        {"fr", "À la mi-temps, le score était de 14:11.", "À la mi-temps, le score était de quatorze à onze."},
        {"fr", "Le match s'est terminé sur un 0:0.", "Le match s'est terminé sur un zéro à zéro."},
        // A clock time or a time taken after the words of a result stays one.
        {"de", "Das Spiel endete um 17:45.", "Das Spiel endete um siebzehn Uhr fünfundvierzig."},
        {"de", "Er gewann das Rennen in 24:37.", "Er gewann das Rennen in vierundzwanzig Minuten und siebenunddreißig Sekunden."},
        {"es", "El partido terminó a las 20:30.", "El partido terminó a las veinte y media."},
        {"fr", "Il a gagné la course en 24:37.", "Il a gagné la course en vingt-quatre minutes et trente-sept secondes."},
        {"de", "Ihre Bestzeit: 38:12.", "Ihre Bestzeit: achtunddreißig Minuten und zwölf Sekunden."},
    });
}

// "EUR 95", "USD 300": a currency's code written before the amount is said
// after it, as the currency's name in the number's agreement.
TEST(EverydayWrittenForms, CurrencyCodesBeforeTheAmount) {
    // Moving the name behind the amount lets the number agree with it: GBP 21 is "veintiuna
    // libras" and "vingt-et-une livres", EUR 21 "veintiún euros". In the German rows the names do
    // not change in the plural, "dreihundert Dollar". Decimals are cents: Spanish names them, "con
    // cincuenta centavos", while German and French give the bare number after the currency, "zwei
    // Euro fünfzig", "douze euros cinquante".
    expectWrittenForms({
        {"de", "Die Gebühr beträgt USD 300.", "Die Gebühr beträgt dreihundert Dollar."},
        {"de", "Der Kaffee kostet EUR 2,50.", "Der Kaffee kostet zwei Euro fünfzig."},
        {"de", "Das Ticket kostet GBP 20.", "Das Ticket kostet zwanzig Pfund."},
        {"de", "Wir zahlten CHF 180.", "Wir zahlten einhundertachtzig Franken."},
        {"es", "El depósito es de USD 300.", "El depósito es de trescientos dólares."},
        {"es", "Pagamos GBP 21 por la cena.", "Pagamos veintiuna libras por la cena."},
        {"es", "La entrada cuesta EUR 21.", "La entrada cuesta veintiún euros."},
        {"es", "El reloj vale CHF 250.", "El reloj vale doscientos cincuenta francos suizos."},
        {"es", "Le transferí USD 75,50.", "Le transferí setenta y cinco dólares con cincuenta centavos."},
        {"fr", "Le billet coûte USD 450.", "Le billet coûte quatre cent cinquante dollars."},
        {"fr", "Le taxi a coûté GBP 21.", "Le taxi a coûté vingt-et-une livres."},
        {"fr", "Le repas coûte EUR 12,50.", "Le repas coûte douze euros cinquante."},
    });
}

// "Fahrzeit 2:15 h": hours and minutes taken; after "um" and the words that
// name a time of day the "h" is the clock's.
TEST(EverydayWrittenForms, GermanHoursAndMinutesBeforeH) {
    // Without a clock word 2:15 h is a length of time, two hours and fifteen minutes, and a zero
    // hour is left out, 0:45 h giving minutes alone. The ending of the word before it is no sure
    // sign: Fahrzeit, Ladezeit and Backzeit take a length of time, but Öffnungszeiten a time of
    // day. Einlass and Treffpunkt count as clock words too, and there "h" is said as "Uhr", before
    // the minutes.
    expectWrittenForms({
        {"de", "Fahrzeit 2:15 h", "Fahrzeit zwei Stunden und fünfzehn Minuten"},
        {"de", "Die Wanderung dauert 3:30 h.", "Die Wanderung dauert drei Stunden und dreißig Minuten."},
        {"de", "Die Ladezeit beträgt 0:45 h.", "Die Ladezeit beträgt fünfundvierzig Minuten."},
        {"de", "Die Backzeit beträgt 1:15 h bei 180 Grad.", "Die Backzeit beträgt eine Stunde und fünfzehn Minuten bei einhundertachtzig Grad."},
        {"de", "Flugdauer: 11:05 Std.", "Flugdauer: elf Stunden und fünf Minuten."},
        {"de", "Das Konzert beginnt um 20:00 h.", "Das Konzert beginnt um zwanzig Uhr."},
        {"de", "Einlass: 19:30 h", "Einlass: neunzehn Uhr dreißig"},
        {"de", "Öffnungszeiten: 9:00 h bis 18:00 h", "Öffnungszeiten: neun Uhr bis achtzehn Uhr"},
        {"de", "Treffpunkt 14:30 h am Bahnhof.", "Treffpunkt vierzehn Uhr dreißig am Bahnhof."},
    });
}

// 1 before a masculine noun is "einen" in a verb's object, also in a list
// of things the verb takes; in a list after a verb that takes none it is
// "ein", and written-out units agree as the abbreviated ones do.
TEST(EverydayWrittenForms, GermanOneInTheObjectOfAVerb) {
    // The verb has to reach over the items in between: in "Ich brauche 2 Brötchen, 1 Liter Milch"
    // the 1 is still its object, "einen Liter". "liegen" takes no object, so the same kind of list
    // gives "ein Apfelkuchen". Brot is neuter and Flasche feminine, and neither ever gets "einen".
    // After "Seit" the case is dative, "einem Tag". A 1 that opens the sentence is written small,
    // "ein Liter", as the reading adds no capital.
    expectWrittenForms({
        {"de", "Ich brauche 2 Brötchen, 1 Liter Milch und 6 Eier.", "Ich brauche zwei Brötchen, einen Liter Milch und sechs Eier."},
        {"de", "Ich brauche 1 Teelöffel Zucker, 1 Esslöffel Öl und 1 Prise Salz.",
         "Ich brauche einen Teelöffel Zucker, einen Esslöffel Öl und eine Prise Salz."},
        {"de", "Wir kaufen 3 Äpfel, 1 Brot, 1 Flasche Saft, 1 Becher Sahne.",
         "Wir kaufen drei Äpfel, ein Brot, eine Flasche Saft, einen Becher Sahne."},
        {"de", "Ich kaufe 1 Laib Brot.", "Ich kaufe einen Laib Brot."},
        {"de", "Heute gibt es 2 Brötchen, 1 Kaffee und 1 Saft.", "Heute gibt es zwei Brötchen, einen Kaffee und einen Saft."},
        {"de", "Wir haben 1 Tag Urlaub genommen.", "Wir haben einen Tag Urlaub genommen."},
        {"de", "Auf dem Tisch liegen 2 Äpfel, 1 Apfelkuchen.", "Auf dem Tisch liegen zwei Äpfel, ein Apfelkuchen."},
        {"de", "1 Liter Wasser wiegt 1 Kilogramm.", "ein Liter Wasser wiegt ein Kilogramm."},
        {"de", "Es ist nur 1 Grad warm.", "Es ist nur ein Grad warm."},
        {"de", "Seit 1 Tag regnet es.", "Seit einem Tag regnet es."},
    });
}

}  // namespace
}  // namespace text_processing::fst
