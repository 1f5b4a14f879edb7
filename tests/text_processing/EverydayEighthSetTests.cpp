// An eighth set of everyday sentences, written by writers who had not seen
// the normalisers: Hindi temperatures, areas and weights with the
// single-character unit symbols, match and cricket scores, train and flight
// numbers, dates, times, rupees and recipe fractions; German, Spanish and
// French numbers agreeing with their noun, versions, room codes, sentence-final
// abbreviations, money, measures and telephone numbers; Chinese and Japanese
// fractions beside dates, versions, zeros, ranges of discounts and telephone
// numbers with full-width hyphens; English sentences for
// the written sentence path, dictation and the English grammar (fractions
// beside dates, rooms, pages, sizes, money before its noun, day halves). Each
// row keeps the readings its writer accepts; a reading judged acceptable
// besides them says why. The rows still read wrong are listed per table and
// checked to stay wrong.
#include "HeldOutReadings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace text_processing::fst {
namespace {

using held_out::Row;

// A row holds an id, the written sentence and the readings that count as right. The exception
// lists in the tests name rows by id, so a renamed id has to change in both places. Similar digits
// need different readings here: 12301 after ट्रेन goes digit by digit, while 212 in a score is a
// whole number. The result 3-2 is two bare numbers, but 4-5 महीने may also take से. 07/03/2025 is
// day first, giving सात मार्च, and 4:30 becomes साढ़े चार. The sign in ₹85 लाख is spoken after the
// scale word, as पचासी लाख रुपये.
const Row eighthHindiSet[] = {
    {"fh-01", "दिल्ली में आज अधिकतम तापमान 41℃ और न्यूनतम 26℃ दर्ज किया गया।",
     {"दिल्ली में आज अधिकतम तापमान इकतालीस डिग्री सेल्सियस और न्यूनतम छब्बीस डिग्री सेल्सियस दर्ज किया गया।"}},
    {"fh-02", "न्यूयॉर्क में रविवार को पारा 14 ℉ तक गिर गया, कई स्कूल बंद रहे।",
     {"न्यूयॉर्क में रविवार को पारा चौदह डिग्री फ़ारेनहाइट तक गिर गया, कई स्कूल बंद रहे।"}},
    {"fh-03", "सेक्टर 62 में 120㎡ का फ़्लैट ₹85 लाख में बिक रहा है।",
     {"सेक्टर बासठ में एक सौ बीस वर्ग मीटर का फ़्लैट पचासी लाख रुपये में बिक रहा है।"}},
    {"fh-04", "यहाँ से एयरपोर्ट सिर्फ़ 18㎞ दूर है, टैक्सी से करीब 40 मिनट लगेंगे।",
     {"यहाँ से एयरपोर्ट सिर्फ़ अठारह किलोमीटर दूर है, टैक्सी से करीब चालीस मिनट लगेंगे।"}},
    {"fh-05", "राशन की दुकान से 10㎏ चावल, 2㎏ अरहर दाल और 250 g हल्दी ले आना।",
     {"राशन की दुकान से दस किलोग्राम चावल, दो किलोग्राम अरहर दाल और दो सौ पचास ग्राम हल्दी ले आना।"}},
    {"fh-06", "हॉकी के फ़ाइनल में भारत ने जर्मनी को 3-2 से हराकर स्वर्ण पदक जीता।",
     {"हॉकी के फ़ाइनल में भारत ने जर्मनी को तीन दो से हराकर स्वर्ण पदक जीता।"}},
    {"fh-07", "कल रात के मुक़ाबले में मोहन बागान की बेंगलुरु एफसी पर 4-1 से जीत हुई।",
     {"कल रात के मुक़ाबले में मोहन बागान की बेंगलुरु एफसी पर चार एक से जीत हुई।"}},
    {"fh-08", "स्टंप्स तक भारत का स्कोर 212/3 था और कोहली 87 रन पर नाबाद थे।",
     {"स्टंप्स तक भारत का स्कोर दो सौ बारह पर तीन था और कोहली सत्तासी रन पर नाबाद थे।",
      "स्टंप्स तक भारत का स्कोर दो सौ बारह रन पर तीन विकेट था और कोहली सत्तासी रन पर नाबाद थे।"}},
    {"fh-09", "बारिश के कारण खेल रुका, तब इंग्लैंड का स्कोर 20 ओवर में 187/9 था।",
     {"बारिश के कारण खेल रुका, तब इंग्लैंड का स्कोर बीस ओवर में एक सौ सत्तासी पर नौ था।",
      "बारिश के कारण खेल रुका, तब इंग्लैंड का स्कोर बीस ओवर में एक सौ सत्तासी रन पर नौ विकेट था।"}},
    {"fh-10", "ट्रेन 12301 हावड़ा राजधानी आज कोहरे के कारण 3 घंटे देरी से चल रही है।",
     {"ट्रेन एक दो तीन शून्य एक हावड़ा राजधानी आज कोहरे के कारण तीन घंटे देरी से चल रही है।"}},
    {"fh-11", "फ़्लाइट 6E 2173 रात 11:50 पर टर्मिनल 1 से रवाना होगी।",
     {"फ़्लाइट छह ई दो एक सात तीन रात ग्यारह बजकर पचास मिनट पर टर्मिनल एक से रवाना होगी।",
      "फ़्लाइट छह ई दो एक सात तीन रात ग्यारह पचास पर टर्मिनल एक से रवाना होगी।"}},
    {"fh-12", "26 जनवरी 2025 को कर्तव्य पथ पर गणतंत्र दिवस परेड सुबह 10 बजे शुरू होगी।",
     {"छब्बीस जनवरी दो हज़ार पच्चीस को कर्तव्य पथ पर गणतंत्र दिवस परेड सुबह दस बजे शुरू होगी।"}},
    {"fh-13", "आपका अपॉइंटमेंट 07/03/2025 को शाम 4:30 बजे है, 10 मिनट पहले पहुँचें।",
     {"आपका अपॉइंटमेंट सात मार्च दो हज़ार पच्चीस को शाम साढ़े चार बजे है, दस मिनट पहले पहुँचें।"}},
    {"fh-14", "नई बाइक की कीमत ₹1,25,000 है, पर दिवाली पर ₹8,200 की छूट मिल रही है।",
     {"नई बाइक की कीमत एक लाख पच्चीस हज़ार रुपये है, पर दिवाली पर आठ हज़ार दो सौ रुपये की छूट मिल रही है।"}},
    {"fh-15", "रेस्टोरेंट का बिल ₹1,249.75 आया, जिसमें 18% जीएसटी जुड़ा था।",
     {"रेस्टोरेंट का बिल एक हज़ार दो सौ उनचास रुपये पचहत्तर पैसे आया, जिसमें अठारह प्रतिशत जीएसटी जुड़ा था।",
      "रेस्टोरेंट का बिल एक हज़ार दो सौ उनचास रुपये पचहत्तर पैसे आया, जिसमें अठारह फ़ीसदी जीएसटी जुड़ा था।"}},
    {"fh-16", "वित्त वर्ष 2023-24 में कंपनी का मुनाफ़ा 12.4% बढ़ा।",
     {"वित्त वर्ष दो हज़ार तेईस चौबीस में कंपनी का मुनाफ़ा बारह दशमलव चार प्रतिशत बढ़ा।",
      "वित्त वर्ष दो हज़ार तेईस चौबीस में कंपनी का मुनाफ़ा बारह दशमलव चार फ़ीसदी बढ़ा।"}},
    {"fh-17", "डिलीवरी के लिए मेरा नंबर 98104 27319 है, गेट पर पहुँचकर फ़ोन कर देना।",
     {"डिलीवरी के लिए मेरा नंबर नौ आठ एक शून्य चार दो सात तीन एक नौ है, गेट पर पहुँचकर फ़ोन कर देना।",
      // Judged acceptable: a short pause between the groups of a telephone number, as older rows accept.
      "डिलीवरी के लिए मेरा नंबर नौ आठ एक शून्य चार, दो सात तीन एक नौ है, गेट पर पहुँचकर फ़ोन कर देना।"}},
    {"fh-18", "21वीं सदी में भी गाँव के बच्चों को 8वीं के बाद पढ़ने 12 किलोमीटर दूर जाना पड़ता है।",
     {"इक्कीसवीं सदी में भी गाँव के बच्चों को आठवीं के बाद पढ़ने बारह किलोमीटर दूर जाना पड़ता है।"}},
    {"fh-19", "हलवे के लिए 1/2 कप सूजी, 3/4 कप चीनी और 2 चम्मच घी लें।",
     {"हलवे के लिए आधा कप सूजी, तीन चौथाई कप चीनी और दो चम्मच घी लें।",
      "हलवे के लिए एक बटा दो कप सूजी, तीन बटा चार कप चीनी और दो चम्मच घी लें।"}},
    {"fh-20", "यह पुल 1984 में बना था, मरम्मत में अब 4-5 महीने लगेंगे।",
     {"यह पुल उन्नीस सौ चौरासी में बना था, मरम्मत में अब चार पाँच महीने लगेंगे।",
      "यह पुल उन्नीस सौ चौरासी में बना था, मरम्मत में अब चार से पाँच महीने लगेंगे।"}},
};

// The numeral 1 has no fixed reading, because it follows the gender and case of its phrase: ein
// Brot, einen Liter as an object, einem Esslöffel after mit, einer Stunde after nach, eine Person
// after für. The dot also has several roles. It is spoken as Punkt in 2.0.1, marks an ordinal in
// 3. Oktober and separates the parts of the date 15.03.1998. In a final usw. or MwSt. one dot
// closes both the abbreviation and the sentence, so the expanded reading must still end in a full
// stop. The comma is Komma in 4,5 % but splits euros from cents in 23,47 €.
const Row eighthGermanSet[] = {
    {"fde-01", "Kannst du auf dem Heimweg noch 1 Brot und 1 Liter Milch mitbringen?",
     {"Kannst du auf dem Heimweg noch ein Brot und einen Liter Milch mitbringen?"}},
    {"fde-02", "Den Teig mit 1 Esslöffel Öl verrühren und nach 1 Stunde ausrollen.",
     {"Den Teig mit einem Esslöffel Öl verrühren und nach einer Stunde ausrollen."}},
    {"fde-03", "Für 1 Person kostet das Zimmer 89 € pro Nacht.",
     {"Für eine Person kostet das Zimmer neunundachtzig Euro pro Nacht."}},
    {"fde-04", "Das Update auf Version 2.0.1 behebt den Fehler beim Login.",
     {"Das Update auf Version zwei Punkt null Punkt eins behebt den Fehler beim Login."}},
    {"fde-05", "Ab Version 1.12.3 läuft die App auch auf älteren Handys.",
     {"Ab Version eins Punkt zwölf Punkt drei läuft die App auch auf älteren Handys."}},
    {"fde-06", "Ihr Zimmer 12a liegt im 2. Stock, der Aufzug ist gleich links.",
     {"Ihr Zimmer zwölf a liegt im zweiten Stock, der Aufzug ist gleich links."}},
    {"fde-07", "Bitte das Paket bei Familie Wagner in Wohnung 3b abgeben.",
     {"Bitte das Paket bei Familie Wagner in Wohnung drei b abgeben."}},
    {"fde-08", "Auf die Einkaufsliste kommen Mehl, Zucker, Eier usw.",
     {"Auf die Einkaufsliste kommen Mehl, Zucker, Eier und so weiter."}},
    {"fde-09", "Die Versammlung findet am 3. Oktober um 18:30 Uhr im Rathaus statt.",
     {"Die Versammlung findet am dritten Oktober um achtzehn Uhr dreißig im Rathaus statt."}},
    {"fde-10", "Laut Kassenbon habe ich 23,47 € bezahlt, inklusive 19 % MwSt.",
     {"Laut Kassenbon habe ich dreiundzwanzig Euro siebenundvierzig bezahlt, inklusive neunzehn Prozent Mehrwertsteuer.",
      "Laut Kassenbon habe ich dreiundzwanzig Euro und siebenundvierzig Cent bezahlt, inklusive neunzehn Prozent Mehrwertsteuer."}},
    {"fde-11", "Für den Kuchen brauchst du 250 g Butter, 200 ml Sahne und 3 Eier.",
     {"Für den Kuchen brauchst du zweihundertfünfzig Gramm Butter, zweihundert Milliliter Sahne und drei Eier."}},
    {"fde-12", "Bei Fragen erreichen Sie uns unter 0176 4839510.",
     {"Bei Fragen erreichen Sie uns unter null eins sieben sechs vier acht drei neun fünf eins null.",
      // Judged acceptable: a short pause between the groups of a telephone number, as older rows accept.
      "Bei Fragen erreichen Sie uns unter null eins sieben sechs, vier acht drei neun fünf eins null."}},
    {"fde-13", "Die Firma wurde am 15.03.1998 gegründet.",
     {"Die Firma wurde am fünfzehnten März neunzehnhundertachtundneunzig gegründet.",
      "Die Firma wurde am fünfzehnten dritten neunzehnhundertachtundneunzig gegründet."}},
    {"fde-14", "Die Miete steigt zum 1. Januar um 4,5 %.",
     {"Die Miete steigt zum ersten Januar um vier Komma fünf Prozent."}},
    {"fde-15", "Der ICE nach Hamburg fährt heute um 7:05 Uhr von Gleis 9 ab.",
     {"Der ICE nach Hamburg fährt heute um sieben Uhr fünf von Gleis neun ab."}},
};

// Here 1/2 agrees with the noun after it: media before taza, cucharada and hora, medio before
// kilo. Row fes-02 has both in one sentence, so a single fixed word cannot pass it. The ordinals
// agree too, with 3.ª giving tercera and 1.er giving the shortened primer. A dot between digits is
// punto in version 2.10, read dos punto diez, but groups thousands in 1.200 m, read mil
// doscientos. The decimal comma in 2,3 % is coma. The telephone number may be read by its written
// groups, 91 as noventa y uno, or digit by digit.
const Row eighthSpanishSet[] = {
    {"fes-01", "Añade 1/2 taza de azúcar y 1/2 cucharadita de canela.",
     {"Añade media taza de azúcar y media cucharadita de canela."}},
    {"fes-02", "Llego en 1/2 hora, ¿compro 1/2 kilo de tomates?",
     {"Llego en media hora, ¿compro medio kilo de tomates?"}},
    {"fes-03", "Pica 1 cebolla y sofríela con 1/2 cucharada de aceite.",
     {"Pica una cebolla y sofríela con media cucharada de aceite."}},
    {"fes-04", "Ya está disponible la versión 1.2.3 de la aplicación.",
     {"Ya está disponible la versión uno punto dos punto tres de la aplicación."}},
    {"fes-05", "Actualiza la app a la versión 2.10 antes del viernes.",
     {"Actualiza la app a la versión dos punto diez antes del viernes."}},
    {"fes-06", "La habitación 7c está en la 3.ª planta, junto al ascensor.",
     {"La habitación siete c está en la tercera planta, junto al ascensor."}},
    {"fes-07", "Deja el paquete en el apartamento 2a, por favor.",
     {"Deja el paquete en el apartamento dos a, por favor."}},
    {"fes-08", "Para la fiesta compra platos, vasos, servilletas, etc.",
     {"Para la fiesta compra platos, vasos, servilletas, etcétera."}},
    {"fes-09", "La reunión será el 12 de marzo de 2025 a las 10:30.",
     {"La reunión será el doce de marzo de dos mil veinticinco a las diez y media.",
      "La reunión será el doce de marzo de dos mil veinticinco a las diez treinta."}},
    {"fes-10", "El menú del día cuesta 12,50 € con bebida incluida.",
     {"El menú del día cuesta doce euros con cincuenta con bebida incluida.",
      "El menú del día cuesta doce euros con cincuenta céntimos con bebida incluida.",
      "El menú del día cuesta doce euros cincuenta con bebida incluida."}},
    {"fes-11", "El paro bajó un 2,3 % en el 1.er trimestre del año.",
     {"El paro bajó un dos coma tres por ciento en el primer trimestre del año."}},
    {"fes-12", "Para reservas, llama al 91 234 56 78.",
     {"Para reservas, llama al noventa y uno doscientos treinta y cuatro cincuenta y seis setenta y ocho.",
      "Para reservas, llama al nueve uno dos tres cuatro cinco seis siete ocho."}},
    {"fes-13", "La etapa de hoy tiene 180 km y acaba en un puerto a 1.200 m de altitud.",
     {"La etapa de hoy tiene ciento ochenta kilómetros y acaba en un puerto a mil doscientos metros de altitud."}},
    {"fes-14", "Mi vuelo sale a la 1:15 de la madrugada y el trayecto dura 2 h.",
     {"Mi vuelo sale a la una y cuarto de la madrugada y el trayecto dura dos horas.",
      "Mi vuelo sale a la una y quince de la madrugada y el trayecto dura dos horas."}},
    {"fes-15", "Mañana, 21 de junio, se esperan 35 °C en Sevilla.",
     {"Mañana, veintiuno de junio, se esperan treinta y cinco grados en Sevilla.",
      "Mañana, veintiuno de junio, se esperan treinta y cinco grados centígrados en Sevilla.",
      "Mañana, veintiuno de junio, se esperan treinta y cinco grados Celsius en Sevilla."}},
};

// The spoon measures change shape with the fraction: 1/4 c. à soupe is un quart de cuillère, with
// de, while 1/2 c. à soupe is une demi-cuillère, joined by a hyphen and without de. The dot in c.
// stands in mid-sentence and must disappear, whereas the dot of a final env. must survive as the
// full stop. Since heure and minute are feminine, 21 h and 21 min end in une, but the year 2021
// ends in un. Telephone digits are read in pairs, and the leading 0 of 06 is spoken as zéro six.
// Spellings with and without hyphens are listed separately.
const Row eighthFrenchSet[] = {
    {"ffr-01", "Ajoutez 1/4 c. à soupe de sel et 1/2 c. à café de poivre.",
     {"Ajoutez un quart de cuillère à soupe de sel et une demi-cuillère à café de poivre."}},
    {"ffr-02", "Faites chauffer 1/2 c. à soupe d'huile, puis ajoutez 1/4 c. à café de piment.",
     {"Faites chauffer une demi-cuillère à soupe d'huile, puis ajoutez un quart de cuillère à café de piment."}},
    {"ffr-03", "La version 4.2.1 corrige le bug d'affichage sur Android.",
     {"La version quatre point deux point un corrige le bug d'affichage sur Android."}},
    {"ffr-04", "Le correctif est inclus dans la v3.1 du logiciel.",
     {"Le correctif est inclus dans la version trois point un du logiciel.",
      "Le correctif est inclus dans la v trois point un du logiciel."}},
    {"ffr-05", "Votre chambre 4b se trouve au 2e étage.", {"Votre chambre quatre b se trouve au deuxième étage."}},
    {"ffr-06", "Merci de déposer le colis à l'appartement 12a, bâtiment C.",
     {"Merci de déposer le colis à l'appartement douze a, bâtiment C."}},
    {"ffr-07", "Le trajet en bus dure 45 min env.", {"Le trajet en bus dure quarante-cinq minutes environ."}},
    {"ffr-08", "Le match aura lieu le samedi 14 septembre à 20 h 45.",
     {"Le match aura lieu le samedi quatorze septembre à vingt heures quarante-cinq."}},
    {"ffr-09", "Le plein m'a coûté 78,40 € ce matin.",
     {"Le plein m'a coûté soixante-dix-huit euros quarante ce matin.",
      "Le plein m'a coûté soixante-dix-huit euros et quarante centimes ce matin."}},
    {"ffr-10", "Le taux de chômage a reculé à 7,3 % au 2e trimestre.",
     {"Le taux de chômage a reculé à sept virgule trois pour cent au deuxième trimestre."}},
    {"ffr-11", "Pour toute question, appelez le 06 12 34 56 78.",
     {"Pour toute question, appelez le zéro six douze trente-quatre cinquante-six soixante-dix-huit."}},
    {"ffr-12", "Pour la pâte, il faut 500 g de farine et 25 cl de lait.",
     {"Pour la pâte, il faut cinq cents grammes de farine et vingt-cinq centilitres de lait.",
      "Pour la pâte, il faut cinq-cents grammes de farine et vingt-cinq centilitres de lait."}},
    {"ffr-13", "La boulangerie a ouvert ses portes le 1er mars 2021.",
     {"La boulangerie a ouvert ses portes le premier mars deux mille vingt et un.",
      "La boulangerie a ouvert ses portes le premier mars deux-mille-vingt-et-un.",
      // Judged acceptable: the 1990 spelling's hyphens in the year's last part only, as older rows pin.
      "La boulangerie a ouvert ses portes le premier mars deux mille vingt-et-un."}},
    {"ffr-14", "Le film commence à 21 h et dure 1 h 50.",
     {"Le film commence à vingt et une heures et dure une heure cinquante.",
      "Le film commence à vingt-et-une heures et dure une heure cinquante."}},
    {"ffr-15", "Elle a terminé 3e du marathon de Paris en 2 h 21 min.",
     {"Elle a terminé troisième du marathon de Paris en deux heures vingt et une minutes.",
      "Elle a terminé troisième du marathon de Paris en deux heures vingt-et-une minutes."}},
};

// A slash is settled by its neighbours: 3/4 followed by "of the seats" is a fraction, while 3/14
// after Friday and 4/15 after "on" are month-first dates. A dollar amount before a noun stays
// singular, so $20 bill is "twenty dollar bill", but $3.50 standing alone takes plural dollars and
// cents. The readings follow the conventions of this path: months in lower case, AM in capitals,
// and "and" after hundred, as in "two hundred and fifty". The comma in "March 5, 2024" is kept,
// and 555-123-4567 gains commas between its spoken groups.
const Row eighthWrittenEnglishSet[] = {
    {"fen-w-01", "Over 3/4 of the seats were empty by halftime.",
     {"Over three quarters of the seats were empty by halftime."}},
    {"fen-w-02", "The rent check is due Friday 3/14, so don't forget.",
     {"The rent check is due Friday march fourteenth, so don't forget."}},
    {"fen-w-03", "The walkthrough is on 4/15 at 10:00 am.", {"The walkthrough is on april fifteenth at ten AM."}},
    {"fen-w-04", "Her office is in Rm. 214, just past the elevators.",
     {"Her office is in room two fourteen, just past the elevators."}},
    {"fen-w-05", "I paid with a $20 bill and got $3.50 back.",
     {"I paid with a twenty dollar bill and got three dollars fifty cents back.",
      "I paid with a twenty dollar bill and got three dollars and fifty cents back."}},
    {"fen-w-06", "See the summary on p. 12 and the exercises on pp. 30-32.",
     {"See the summary on page twelve and the exercises on pages thirty to thirty two."}},
    {"fen-w-07", "The rug in the hallway is 4 x 6 ft.", {"The rug in the hallway is four by six feet."}},
    {"fen-w-08", "Balloons dropped for the 1,500th visitor of the day.",
     {"Balloons dropped for the one thousand five hundredth visitor of the day.",
      "Balloons dropped for the fifteen hundredth visitor of the day."}},
    {"fen-w-09", "We drove 250 km to reach the coast.",
     {"We drove two hundred and fifty kilometers to reach the coast."}},
    {"fen-w-10", "The recipe calls for 1.5 kg of flour and 3 eggs.",
     {"The recipe calls for one point five kilograms of flour and three eggs."}},
    {"fen-w-11", "Our flight leaves on March 5, 2024 at 9:15 am.",
     {"Our flight leaves on march fifth, twenty twenty four at nine fifteen AM."}},
    {"fen-w-12", "Rent went up to $1,250 a month.",
     {"Rent went up to one thousand two hundred and fifty dollars a month.",
      "Rent went up to twelve hundred and fifty dollars a month."}},
    {"fen-w-13", "The museum opened in 1905 and was renovated in the 1980s.",
     {"The museum opened in nineteen oh five and was renovated in the nineteen eighties."}},
    {"fen-w-14", "About 40% of the class passed the final exam.",
     {"About forty percent of the class passed the final exam."}},
    {"fen-w-15", "Call the front desk at 555-123-4567 for a late checkout.",
     {"Call the front desk at five five five, one two three, four five six seven for a late checkout."}},
};

// These rows run the other way, from spoken words to written forms, so the second field is the
// words and the last field the digits. The expected text keeps what was dictated around the
// number: "the first quarter of twenty twenty six" becomes "the Q1 2026" with its article, and
// months stay in lower case. Similar number words divide differently: "nineteen ninety eight"
// joins into the year 1998, "twelve hundred dollars" is $1200, and "two dollars fifty" is $2.50.
// Ten single digits are grouped three, three and four, giving 415-555-0192. The scale word stays a
// word in $2.5 billion.
const Row eighthDictatedEnglishSet[] = {
    {"fen-d-01", "the company expects to break even in the first quarter of twenty twenty six",
     {"the company expects to break even in the Q1 2026"}},
    {"fen-d-02", "our lease ends on june thirtieth twenty twenty five", {"our lease ends on june 30 2025"}},
    {"fen-d-03", "her birthday party is on the twenty first of august",
     {"her birthday party is on 21 august",
      "her birthday party is on the 21st of august"}},
    {"fen-d-04", "the plumber charged twelve hundred dollars to replace the water heater",
     {"the plumber charged $1200 to replace the water heater",
      "the plumber charged $1,200 to replace the water heater"}},
    {"fen-d-05", "can you break a fifty dollar bill", {"can you break a $50 bill"}},
    {"fen-d-06", "mortgage rates climbed to six point five percent this spring",
     {"mortgage rates climbed to 6.5 % this spring",
      "mortgage rates climbed to 6.5% this spring"}},
    {"fen-d-07", "the office number is four one five five five five zero one nine two",
     {"the office number is 415-555-0192",
      "the office number is (415) 555-0192"}},
    {"fen-d-08", "nearly three quarters of the seats were empty", {"nearly 3/4 of the seats were empty"}},
    {"fen-d-09", "the doors open at ten a m on saturday",
     {"the doors open at 10:00 a.m. on saturday",
      "the doors open at 10 a.m. on saturday"}},
    {"fen-d-10", "there were twenty three people at the meeting", {"there were 23 people at the meeting"}},
    {"fen-d-11", "we drove four hundred fifty kilometers today", {"we drove 450 km today"}},
    {"fen-d-12", "the bus fare is two dollars fifty", {"the bus fare is $2.50"}},
    {"fen-d-13", "she was born in nineteen ninety eight", {"she was born in 1998"}},
    {"fen-d-14", "the new stadium cost two point five billion dollars", {"the new stadium cost $2.5 billion"}},
    {"fen-d-15", "our team scored one hundred twelve points last night", {"our team scored 112 points last night"}},
};

// The subjects match those of the written table, but the wording differs, so a row cannot be moved
// between the two without changing its readings. Here 8:00 am ends in a spaced lower-case "a m"
// instead of AM, and $134.50 starts "one hundred thirty four" with no "and" after hundred. The
// zero minutes of 8:00 are dropped, while 11:45 keeps its forty five. Currency agrees with its
// place in the sentence: £10 before "gift card" is "ten pound", and $25 at the end is "twenty five
// dollars". Room 118 is split as "one eighteen".
const Row eighthGrammarEnglishSet[] = {
    {"fen-g-01", "Under 1/4 of the tickets are still available.",
     {"Under one quarter of the tickets are still available.",
      "Under one fourth of the tickets are still available."}},
    {"fen-g-02", "The forms are due by 6/30.",
     {"The forms are due by june thirtieth.",
      // Judged: only the letter case of the month differs.
      "The forms are due by June thirtieth."}},
    {"fen-g-03", "Bring your laptop to Rm. 118 after lunch.",
     {"Bring your laptop to room one eighteen after lunch.",
      // Judged: only the letter case of the room differs.
      "Bring your laptop to Room one eighteen after lunch."}},
    {"fen-g-04", "She gave me a £10 gift card for my birthday.",
     {"She gave me a ten pound gift card for my birthday."}},
    {"fen-g-05", "The quote is on p. 47 of the report.", {"The quote is on page forty seven of the report."}},
    {"fen-g-06", "The poster is 2 x 3 ft.", {"The poster is two by three feet."}},
    {"fen-g-07", "The clinic opens at 8:00 am on weekdays.", {"The clinic opens at eight a m on weekdays."}},
    {"fen-g-08", "The store welcomed its 10,000th shopper on Sunday.",
     {"The store welcomed its ten thousandth shopper on Sunday."}},
    {"fen-g-09", "The last train leaves at 11:45 pm.", {"The last train leaves at eleven forty five p m."}},
    {"fen-g-10", "I still owe you $25.", {"I still owe you twenty five dollars."}},
    {"fen-g-11", "She ran 5 km before breakfast.", {"She ran five kilometers before breakfast."}},
    {"fen-g-12", "The bill came to $134.50 with tip.",
     {"The bill came to one hundred thirty four dollars fifty cents with tip.",
      "The bill came to one hundred thirty four dollars and fifty cents with tip."}},
    {"fen-g-13", "Our flight is on May 3rd.",
     {"Our flight is on May third.",
      "Our flight is on may third."}},
    {"fen-g-14", "Sales rose 12% in the spring.", {"Sales rose twelve percent in the spring."}},
    {"fen-g-15", "He finished 2nd out of 40 runners.", {"He finished second out of forty runners."}},
};

// A fraction is spoken with its denominator first, so 3/8 is 八分之三, while a slash date keeps its
// order, with 3/15 giving 三月十五日. Context decides which applies: 2/3的家庭 counts a share of
// households, but 5/4是青年节 names a day, even though both slashes are followed directly by a word.
// In 10/20号 the day word is already written, so it must not be added a second time. Years go digit
// by digit with either zero character, whereas 1005万元 is a quantity and needs the inner zero of
// 一千零五. The hyphen in 6-8折 is a range, 到 or 至.
const Row eighthChineseSet[] = {
    {"fzh-01", "调查显示，3/8的受访者每周网购至少3次。", {"调查显示，八分之三的受访者每周网购至少三次。"}},
    {"fzh-02", "下次例会定在3/15（周五）下午3点。",
     {"下次例会定在三月十五日（周五）下午三点。",
      "下次例会定在三月十五号（周五）下午三点。"}},
    {"fzh-03", "约2/3的家庭表示，今年的取暖费比去年高了12.5%。", {"约三分之二的家庭表示，今年的取暖费比去年高了百分之十二点五。"}},
    {"fzh-04", "5/4是青年节，学校放假半天。",
     {"五月四日是青年节，学校放假半天。",
      "五月四号是青年节，学校放假半天。"}},
    {"fzh-05", "双十一预售从10/20号晚上8点开始，定金翻倍。", {"双十一预售从十月二十号晚上八点开始，定金翻倍。"}},
    {"fzh-06", "这款酸奶每100ml含脂肪0.5g、钠0.25g。", {"这款酸奶每一百毫升含脂肪零点五克、钠零点二五克。"}},
    {"fzh-07", "央行宣布，一年期存款利率下调0.25个百分点，自2024年7月1日起执行。",
     {"央行宣布，一年期存款利率下调零点二五个百分点，自二〇二四年七月一日起执行。",
      "央行宣布，一年期存款利率下调零点二五个百分点，自二零二四年七月一日起执行。"}},
    {"fzh-08", "商场周年庆全场6-8折，会员再减50元。",
     {"商场周年庆全场六到八折，会员再减五十元。",
      "商场周年庆全场六至八折，会员再减五十元。"}},
    {"fzh-09", "春季新款7~9折，满399元包邮。",
     {"春季新款七到九折，满三百九十九元包邮。",
      "春季新款七至九折，满三百九十九元包邮。"}},
    {"fzh-10", "请将App升级到v3.2.1，旧版本将于6/30停止服务。",
     {"请将App升级到v三点二点一，旧版本将于六月三十日停止服务。",
      "请将App升级到v三点二点一，旧版本将于六月三十号停止服务。"}},
    {"fzh-11", "版本2.0.1修复了约1/5的用户遇到的闪退问题。",
     {"版本二点零点一修复了约五分之一的用户遇到的闪退问题。",
      "版本二点〇点一修复了约五分之一的用户遇到的闪退问题。"}},
    {"fzh-12", "本次马拉松全程42.195公里，第3名只比第1名慢了45秒。", {"本次马拉松全程四十二点一九五公里，第三名只比第一名慢了四十五秒。"}},
    {"fzh-13", "明天的高铁14:36发车，二等座票价553元。",
     {"明天的高铁十四点三十六分发车，二等座票价五百五十三元。",
      "明天的高铁十四点三十六发车，二等座票价五百五十三元。"}},
    {"fzh-14", "快递包裹重3.5kg，运费18元。",
     {"快递包裹重三点五千克，运费十八元。",
      "快递包裹重三点五公斤，运费十八元。"}},
    {"fzh-15", "截至2024/12/31，该店全年销售额同比增长35%，达到1005万元。",
     {"截至二〇二四年十二月三十一日，该店全年销售额同比增长百分之三十五，达到一千零五万元。",
      "截至二零二四年十二月三十一日，该店全年销售额同比增长百分之三十五，达到一千零五万元。"}},
};

// The particle after a slash does not settle its meaning alone: 参加者の2/5が is a share, read 五分の二,
// but 6/7の日曜日 is a date, read 六月七日. Telephone numbers are spelled out in kana, each full-width
// hyphen becomes の, and the short digits 2, 5 and 9 are lengthened, so １２３４ is いちにーさんよん. Either
// kana script is accepted, but one reading does not mix them. Whole hours drop their minutes,
// 10:00 giving 十時, and 11:30 may be 三十分 or 半. The price 1,280円 starts with plain 千, not 一千.
const Row eighthJapaneseSet[] = {
    {"fja-01", "アンケートでは、参加者の2/5が「満足」と答えました。", {"アンケートでは、参加者の五分の二が「満足」と答えました。"}},
    {"fja-02", "回答者の3/4が週に3回以上自炊していると答えた。", {"回答者の四分の三が週に三回以上自炊していると答えた。"}},
    {"fja-03", "次の説明会は6/7の日曜日に開催します。", {"次の説明会は六月七日の日曜日に開催します。"}},
    {"fja-04", "チケットの一般発売は4/10の10:00からです。", {"チケットの一般発売は四月十日の十時からです。"}},
    {"fja-05", "本社は2025/1/6から新オフィスで営業を開始します。",
     {"本社は二千二十五年一月六日から新オフィスで営業を開始します。",
      "本社は二〇二五年一月六日から新オフィスで営業を開始します。"}},
    {"fja-06", "レポートは5枚以内で、締め切りは7/31です。", {"レポートは五枚以内で、締め切りは七月三十一日です。"}},
    {"fja-07", "日銀は政策金利を0.25%に引き上げると発表した。", {"日銀は政策金利を零点二五パーセントに引き上げると発表した。"}},
    {"fja-08", "明日の降水量は0.5mm程度の見込みです。",
     {"明日の降水量は零点五ミリ程度の見込みです。",
      "明日の降水量は零点五ミリメートル程度の見込みです。"}},
    {"fja-09", "アプリをバージョン1.4.2に更新してください。", {"アプリをバージョン一点四点二に更新してください。"}},
    {"fja-10", "v2.3.1では、通知の不具合が修正されました。", {"v二点三点一では、通知の不具合が修正されました。"}},
    {"fja-11", "ご予約は０６－１２３４－５６７８までお電話ください。",
     {"ご予約はぜろろくのいちにーさんよんのごーろくななはちまでお電話ください。",
      "ご予約はゼロロクのイチニーサンヨンのゴーロクナナハチまでお電話ください。"}},
    {"fja-12", "平日9:00〜17:00は０３－５５６７－８９０１で受け付けています。",
     {"平日九時から十七時はぜろさんのごーごーろくななのはちきゅーぜろいちで受け付けています。",
      "平日九時から十七時はゼロサンのゴーゴーロクナナのハチキューゼロイチで受け付けています。"}},
    {"fja-13", "セール期間中は全品20〜30%引き、5,000円以上で送料無料です。",
     {"セール期間中は全品二十から三十パーセント引き、五千円以上で送料無料です。",
      "セール期間中は全品二十パーセントから三十パーセント引き、五千円以上で送料無料です。"}},
    {"fja-14", "第3回市民マラソンでは、10kmの部で田中さんが2位に入った。",
     {"第三回市民マラソンでは、十キロの部で田中さんが二位に入った。",
      "第三回市民マラソンでは、十キロメートルの部で田中さんが二位に入った。"}},
    {"fja-15", "ランチセットは税込1,280円で、11:30から14:00まで注文できます。",
     {"ランチセットは税込千二百八十円で、十一時三十分から十四時まで注文できます。",
      "ランチセットは税込千二百八十円で、十一時半から十四時まで注文できます。"}},
};

// Both exceptions depend on small details. Row fh-08 has the same kind of score, 212/3, and is not
// listed: there the score follows स्कोर directly, whereas in fh-09 "20 ओवर में" stands between
// स्कोर and 187/9. A change to the score rule should therefore be tried against both rows.
TEST(EighthEverydaySet, HindiSentences) {
    // An id here turns the expectation for its row round, so a normaliser change that makes the
    // row read correctly also fails the test until the id is taken out. For fh-16 the gap is one
    // character: the accepted readings have a space between तेईस and चौबीस, and adding the
    // hyphenated form to the row would make its entry here wrong.
    held_out::expectRows("hi", eighthHindiSet,
                         {
                             "fh-09",  // the score 187/9 after its overs is read as a fraction, "बटा"
                             "fh-16",  // the financial year 2023-24 is read "तेईस-चौबीस", with the hyphen
                         });
}

// With an empty exception list, each row has to come out as one of its own readings. Rows such as
// fzh-11, which mixes the version 2.0.1 with the fraction 1/5, therefore guard against a fix for
// one slash or dot form breaking another.
TEST(EighthEverydaySet, ChineseSentences) { held_out::expectRows("zh", eighthChineseSet, {}); }

// The zero character matters only in some rows. The year in fja-05 may be written with 〇, but the
// decimals in fja-07 and fja-08 accept 零 alone, which is why those two are held as exceptions.
TEST(EighthEverydaySet, JapaneseSentences) {
    // These are the table's only decimals below one, so a change to how a leading zero is spelled
    // would affect both entries together. The versions 1.4.2 and 2.3.1 contain no zero and would
    // not show such a change.
    held_out::expectRows("ja", eighthJapaneseSet,
                         {
                             "fja-07",  // 0.25% reads 〇点二五, the zero as the number tables spell it, not 零
                             "fja-08",  // 0.5mm reads 〇点五, likewise
                         });
}

// No row is excepted, so the inflected forms of 1 must all hold at once. A rule that always chose
// eine would satisfy fde-03 and still fail fde-01 and fde-02.
TEST(EighthEverydaySet, GermanSentences) { held_out::expectRows("de", eighthGermanSet, {}); }

// The empty list makes agreement strict: reading every 1/2 as media would pass fes-01 and fail on
// the kilo in fes-02.
TEST(EighthEverydaySet, SpanishSentences) { held_out::expectRows("es", eighthSpanishSet, {}); }

// Nothing is excepted here either. Where French has two spellings, such as "cinq cents" and
// "cinq-cents", the choice is allowed by the row's own readings and not by an entry in this list.
TEST(EighthEverydaySet, FrenchSentences) { held_out::expectRows("fr", eighthFrenchSet, {}); }

// The English tables pass the function under test as the last argument instead of a language code,
// because three different English paths are checked. This one takes written text to spoken words.
// A reading accepted here may be wrong for the grammar path, so each table has to stay with its
// own function.
TEST(EighthEverydaySet, EnglishWrittenSentences) {
    // "Rm. 214" keeps "Rm." and reads "two hundred and fourteen".
    held_out::expectPathRows(eighthWrittenEnglishSet, {"fen-w-04"}, nemo_tn_normalize_sentence);
}

// This test uses the inverse function, from spoken words to written text. Passing it the written
// table, or passing this table to the function used above, would compare text running in the wrong
// direction.
TEST(EighthEverydaySet, EnglishDictation) {
    held_out::expectPathRows(eighthDictatedEnglishSet, {}, nemo_normalize_sentence);
}

// The reader comes from the shared held-out helpers, not from a sentence function as in the two
// tests above. The letter in the ids, w, d or g, tells the three English tables apart when a row
// is named.
TEST(EighthEverydaySet, EnglishGrammar) { held_out::expectPathRows(eighthGrammarEnglishSet, {}, held_out::englishGrammarReading); }

}  // namespace
}  // namespace text_processing::fst
