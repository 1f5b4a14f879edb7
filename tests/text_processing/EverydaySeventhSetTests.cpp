// A seventh set of everyday sentences in German, Spanish and French,
// written before the grammars read it: numbers agreeing with the noun after
// them (receipt lines, recipes), versions, room codes, abbreviations ending a
// sentence, with dates, times, money and measures around them. Each row keeps
// the readings its writer accepts; the rows still read wrong are listed per
// language and checked to stay wrong.
#include "HeldOutReadings.h"

#include <gtest/gtest.h>

namespace text_processing::fst {
namespace {

using held_out::Row;

// A row holds an id, the written sentence and the readings accepted for it. Here 1 takes its
// article from gender and case: "Mit einer Hand", "In einem Monat", "einen Kaffee" as an object,
// "ein Tee" on the receipt line, but "eins" after Gleis, where it is a label. Several readings
// stand where speech varies: in 1.4.1998 the month may be "vierten" or "April". A reading belongs
// in the list when a speaker would accept it, not because the grammar happens to give it.
const Row seventhGermanSet[] = {
    {"de-01", "Mit 1 Hand lässt sich das Gerät bequem bedienen.", {"Mit einer Hand lässt sich das Gerät bequem bedienen."}},
    {"de-02", "Auf dem Kassenbon stand: 1 Tee 3,10 €, 1 Brezel 1,20 €.",
     {"Auf dem Kassenbon stand: ein Tee drei Euro zehn, eine Brezel ein Euro zwanzig."}},
    {"de-03", "Nach 1 Woche war das Paket immer noch nicht da.", {"Nach einer Woche war das Paket immer noch nicht da."}},
    {"de-04", "Ich hätte gern 1 Kaffee und 2 Croissants.", {"Ich hätte gern einen Kaffee und zwei Croissants."}},
    {"de-05", "In 1 Monat beginnt das Wintersemester.", {"In einem Monat beginnt das Wintersemester."}},
    {"de-06", "Bitte installieren Sie Version 2.0.1, bevor Sie fortfahren.",
     {"Bitte installieren Sie Version zwei Punkt null Punkt eins, bevor Sie fortfahren."}},
    {"de-07", "Die Besprechung findet in Zimmer 12a im 3. Stock statt.",
     {"Die Besprechung findet in Zimmer zwölf a im dritten Stock statt."}},
    {"de-08", "Alle Preise enthalten 19 % MwSt. Rufen Sie uns bei Fragen gern an.",
     {"Alle Preise enthalten neunzehn Prozent Mehrwertsteuer. Rufen Sie uns bei Fragen gern an."}},
    {"de-09", "Bitte nehmen Sie 1 Tablette morgens um 8 Uhr.", {"Bitte nehmen Sie eine Tablette morgens um acht Uhr."}},
    {"de-10", "Das Spiel beginnt am 14. März um 20:15 Uhr.",
     {"Das Spiel beginnt am vierzehnten März um zwanzig Uhr fünfzehn."}},
    {"de-11", "Die Stadt investiert 2,5 Millionen Euro in neue Radwege.",
     {"Die Stadt investiert zwei Komma fünf Millionen Euro in neue Radwege."}},
    {"de-12", "Sie erreichen uns unter 030 12345678.",
     {"Sie erreichen uns unter null drei null eins zwei drei vier fünf sechs sieben acht.",
      "Sie erreichen uns unter null dreißig zwölf vierunddreißig sechsundfünfzig achtundsiebzig.",
      // Judged acceptable: a short pause between the groups of a telephone number, as older rows accept.
      "Sie erreichen uns unter null drei null, eins zwei drei vier fünf sechs sieben acht."}},
    {"de-13", "Am Wochenende werden bis zu 32 °C erwartet, die Luftfeuchtigkeit liegt bei 70 %.",
     {"Am Wochenende werden bis zu zweiunddreißig Grad Celsius erwartet, die Luftfeuchtigkeit liegt bei siebzig Prozent.",
      "Am Wochenende werden bis zu zweiunddreißig Grad erwartet, die Luftfeuchtigkeit liegt bei siebzig Prozent."}},
    {"de-14", "Der Wanderweg ist 12,5 km lang und steigt um 450 m an.",
     {"Der Wanderweg ist zwölf Komma fünf Kilometer lang und steigt um vierhundertfünfzig Meter an."}},
    {"de-15", "Die Firma wurde am 1.4.1998 gegründet.",
     {"Die Firma wurde am ersten vierten neunzehnhundertachtundneunzig gegründet.",
      "Die Firma wurde am ersten April neunzehnhundertachtundneunzig gegründet."}},
    {"de-16", "Der Zug nach München fährt um 7:05 Uhr von Gleis 1 ab.",
     {"Der Zug nach München fährt um sieben Uhr fünf von Gleis eins ab."}},
};

// Half agrees with the noun, "media cucharada" but "medio kilo", while 3/4 and 1/4 keep the "de"
// that is already written. In a version the point is said, so 10.2 is "diez punto dos", whereas
// the comma in 11,8 is "coma". Before a unit the three decimals of 42,195 are one number, "ciento
// noventa y cinco". The slashed date puts the day first: 21/08 is the twenty-first of August. Half
// past ten and 3,50 € list more than one reading since both are said in several ways.
const Row seventhSpanishSet[] = {
    {"es-01", "Añade 1/2 cucharada de sal y 2 huevos batidos.", {"Añade media cucharada de sal y dos huevos batidos."}},
    {"es-02", "Mezcla 1/2 taza de leche con 200 g de harina.",
     {"Mezcla media taza de leche con doscientos gramos de harina."}},
    {"es-03", "Compra 1/2 kilo de tomates y 1 cebolla.", {"Compra medio kilo de tomates y una cebolla."}},
    {"es-04", "Agrega 3/4 de taza de azúcar y hornea a 180 °C durante 35 minutos.",
     {"Agrega tres cuartos de taza de azúcar y hornea a ciento ochenta grados centígrados durante treinta y cinco minutos.",
      "Agrega tres cuartos de taza de azúcar y hornea a ciento ochenta grados Celsius durante treinta y cinco minutos.",
      "Agrega tres cuartos de taza de azúcar y hornea a ciento ochenta grados durante treinta y cinco minutos."}},
    {"es-05", "Actualiza la aplicación a la versión 2.0.1 antes del viernes.",
     {"Actualiza la aplicación a la versión dos punto cero punto uno antes del viernes."}},
    {"es-06", "Ya está disponible la versión 10.2 para Android.",
     {"Ya está disponible la versión diez punto dos para Android."}},
    {"es-07", "Incorpora 1 cucharadita de canela y 1/2 cucharadita de vainilla.",
     {"Incorpora una cucharadita de canela y media cucharadita de vainilla."}},
    {"es-08", "Vierte 1/4 de taza de aceite de oliva.", {"Vierte un cuarto de taza de aceite de oliva."}},
    {"es-09", "La reunión será el 15 de marzo a las 10:30.",
     {"La reunión será el quince de marzo a las diez y media.",
      "La reunión será el quince de marzo a las diez treinta."}},
    {"es-10", "La entrada cuesta 25 € y el aparcamiento 3,50 €.",
     {"La entrada cuesta veinticinco euros y el aparcamiento tres euros con cincuenta.",
      "La entrada cuesta veinticinco euros y el aparcamiento tres euros con cincuenta céntimos.",
      "La entrada cuesta veinticinco euros y el aparcamiento tres euros cincuenta."}},
    {"es-11", "Llámanos al 912 345 678 de lunes a viernes.",
     {"Llámanos al nueve uno dos tres cuatro cinco seis siete ocho de lunes a viernes.",
      "Llámanos al novecientos doce trescientos cuarenta y cinco seiscientos setenta y ocho de lunes a viernes.",
      // Judged acceptable: a short pause between the written groups of a telephone number, as older rows accept.
      "Llámanos al nueve uno dos, tres cuatro cinco, seis siete ocho de lunes a viernes."}},
    {"es-12", "En 2023 el paro bajó al 11,8 %.", {"En dos mil veintitrés el paro bajó al once coma ocho por ciento."}},
    {"es-13", "El maratón tiene 42,195 km de recorrido.",
     {"El maratón tiene cuarenta y dos coma ciento noventa y cinco kilómetros de recorrido."}},
    {"es-14", "Nació el 21/08/1995 en Sevilla.",
     {"Nació el veintiuno de agosto de mil novecientos noventa y cinco en Sevilla."}},
    {"es-15", "El tren sale a las 7:05 del andén 4.", {"El tren sale a las siete y cinco del andén cuatro."}},
    {"es-16", "El piso tiene 85 m² y está en la 3.ª planta.",
     {"El piso tiene ochenta y cinco metros cuadrados y está en la tercera planta."}},
};

// The point in "c. à soupe" belongs to the abbreviation and ends no sentence. A quarter needs "de"
// before the spoon, "un quart de cuillère", while a half joins it with a hyphen, "une
// demi-cuillère". Number words are accepted with and without the hyphens between hundreds or
// thousands in 250, 2024 and 800. Exactly eighty ends in s, "quatre-vingts mètres", but 91 does
// not, "quatre-vingt-onze". The telephone number is said in pairs, and its last pair 00 gives
// "zéro zéro".
const Row seventhFrenchSet[] = {
    {"fr-01", "Ajoutez 1/4 c. à soupe de sel fin.", {"Ajoutez un quart de cuillère à soupe de sel fin."}},
    {"fr-02", "Incorporez 1/2 c. à café de levure chimique.", {"Incorporez une demi-cuillère à café de levure chimique."}},
    {"fr-03", "Mélangez 250 g de farine avec 1/2 c. à café de bicarbonate.",
     {"Mélangez deux cent cinquante grammes de farine avec une demi-cuillère à café de bicarbonate.",
      "Mélangez deux-cent-cinquante grammes de farine avec une demi-cuillère à café de bicarbonate."}},
    {"fr-04", "Versez 1 c. à soupe d'huile d'olive dans 3/4 de litre d'eau.",
     {"Versez une cuillère à soupe d'huile d'olive dans trois quarts de litre d'eau."}},
    {"fr-05", "Mettez à jour l'application vers la version 2.0.1 dès aujourd'hui.",
     {"Mettez à jour l'application vers la version deux point zéro point un dès aujourd'hui."}},
    {"fr-06", "La version 4.2 du logiciel est sortie le 3 juin.",
     {"La version quatre point deux du logiciel est sortie le trois juin."}},
    {"fr-07", "Ajoutez 1/2 c. à soupe de miel et laissez reposer 10 minutes.",
     {"Ajoutez une demi-cuillère à soupe de miel et laissez reposer dix minutes."}},
    {"fr-08", "Saupoudrez 1/4 c. à café de cannelle avant de servir.",
     {"Saupoudrez un quart de cuillère à café de cannelle avant de servir."}},
    {"fr-09", "Le rendez-vous est fixé au mardi 12 mars à 14h30.",
     {"Le rendez-vous est fixé au mardi douze mars à quatorze heures trente."}},
    {"fr-10", "Le menu du jour coûte 15,90 €, boisson comprise.",
     {"Le menu du jour coûte quinze euros quatre-vingt-dix, boisson comprise.",
      "Le menu du jour coûte quinze euros et quatre-vingt-dix centimes, boisson comprise."}},
    {"fr-11", "Appelez-nous au 01 42 68 53 00 du lundi au vendredi.",
     {"Appelez-nous au zéro un quarante-deux soixante-huit cinquante-trois zéro zéro du lundi au vendredi."}},
    {"fr-12", "En 2024, l'inflation a atteint 2,3 % en France.",
     {"En deux mille vingt-quatre, l'inflation a atteint deux virgule trois pour cent en France.",
      "En deux-mille-vingt-quatre, l'inflation a atteint deux virgule trois pour cent en France."}},
    {"fr-13", "Le sentier fait 12,5 km pour un dénivelé de 800 m.",
     {"Le sentier fait douze virgule cinq kilomètres pour un dénivelé de huit cents mètres.",
      "Le sentier fait douze virgule cinq kilomètres pour un dénivelé de huit-cents mètres."}},
    {"fr-14", "Il fera jusqu'à 35 °C cet après-midi à Lyon.",
     {"Il fera jusqu'à trente-cinq degrés Celsius cet après-midi à Lyon.",
      "Il fera jusqu'à trente-cinq degrés cet après-midi à Lyon."}},
    {"fr-15", "La réunion aura lieu le 1er avril à 9 h.", {"La réunion aura lieu le premier avril à neuf heures."}},
    {"fr-16", "Notre boutique se trouve au 91 rue de la République, à 80 m du métro.",
     {"Notre boutique se trouve au quatre-vingt-onze rue de la République, à quatre-vingts mètres du métro."}},
};

// The table is passed whole, so a new German row needs no change here. The braces at the end are
// empty: no German row is listed as one still read wrong. If a row has to be listed there, it
// should leave the list again once its reading comes out right.
TEST(SeventhEverydaySet, GermanSentences) { held_out::expectRows("de", seventhGermanSet, {}); }

// The language code has to match the table, since nothing in the call ties one to the other:
// Spanish sentences sent with "de" would be read by the wrong grammar. The ids in the table begin
// with the same code, which makes a mix-up easy to spot.
TEST(SeventhEverydaySet, SpanishSentences) { held_out::expectRows("es", seventhSpanishSet, {}); }

// Each language has a test of its own, so a French mismatch is reported apart from the German and
// Spanish ones, and a single language can be run by filtering on its test name while its grammar
// is being changed.
TEST(SeventhEverydaySet, FrenchSentences) { held_out::expectRows("fr", seventhFrenchSet, {}); }

}  // namespace
}  // namespace text_processing::fst
