/*
 * Builds one table of words for each of German, Spanish, French, Hindi, Japanese and Chinese, and
 * hands them out by language code. Each builder function starts from a default LanguageProfile and
 * fills the fields its language needs, with U and C turning one table row into a Unit or a
 * Currency. language_profile builds the six tables together on its first call and afterwards
 * returns references into that one shared list. with_lexicon_genders works on a copy instead: for
 * French it adds the nouns of a tab-separated file, for the other languages it returns the copy as
 * it came. The order of words inside a row carries meaning, since the rows are filled by position.
 */
#include "text_processing/fst/builder/language_profile.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace text_processing::fst::builder {
namespace {

using G = Gender;

// Makes one unit row. The trailing parameters have defaults so that a plain row needs three
// arguments, but they can only be left off from the end: a unit with its own minus word must also
// spell out the gender and the prefix before it, as the Hindi and Japanese degrees do.
Unit U(std::vector<std::string> written, std::string one, std::string many, Gender gender = Gender::masculine,
       std::string prefix = "", std::string negative_word = "") {
    // The parameters are taken by value and moved on, so a row's strings are built once and not
    // copied again into the unit.
    Unit unit;
    unit.written = std::move(written);
    unit.one = std::move(one);
    unit.many = std::move(many);
    unit.gender = gender;
    unit.prefix = std::move(prefix);
    unit.negative_word = std::move(negative_word);
    return unit;
}

// Makes one currency row. `before` and `after` are separate lists because a sign may stand on one
// side only: the yen sign comes before the amount and 円 after it. The two genders are independent,
// so a feminine pound can have masculine pence (Spanish "libra", "penique"). The six word
// arguments are all strings or lists of strings, so the compiler won't notice two of them swapped.
Currency C(std::vector<std::string> before, std::vector<std::string> after, std::string one, std::string many,
           std::string minor_one, std::string minor_many, Gender gender = Gender::masculine,
           Gender minor_gender = Gender::masculine, std::string of_millions = "") {
    Currency currency;
    currency.before = std::move(before);
    currency.after = std::move(after);
    currency.one = std::move(one);
    currency.many = std::move(many);
    currency.minor_one = std::move(minor_one);
    currency.minor_many = std::move(minor_many);
    currency.gender = gender;
    currency.minor_gender = minor_gender;
    currency.of_millions = std::move(of_millions);
    return currency;
}

// The units most everyday texts write after a number; single letters need a
// space before them in the spaced languages (everyday_grammar).
LanguageProfile german() {
    // Fields that are not set below keep the defaults of LanguageProfile: `spaced` stays true, and
    // without `phone_digits` a telephone number is read with the cardinal words.
    LanguageProfile p;
    // This code is the key language_profile compares, character for character, so it must differ
    // from the other five.
    p.language = "de";
    p.decimal_mark = ",";
    // The point groups and the comma divides, the reverse of English: "1.234,5" is one thousand
    // two hundred thirty-four and a half.
    p.group_marks = {"."};
    p.money_style = MoneyStyle::major_minor_number;
    // Most German currency names don't change after a number, so `one` and `many` are often equal;
    // Penny and Pence are the exception. "Fr." for Franken is also Freitag in the abbreviations
    // and the weekdays below, so a change to one of these rows has to be weighed against the
    // others.
    p.currencies = {
        // A currency's code is written before the amount as often as after it
        // ("EUR 95", "USD 300"); either way it is said after the number.
        C({"€", "EUR"}, {"€", "EUR", "Euro"}, "Euro", "Euro", "Cent", "Cent", G::masculine, G::masculine, ""),
        C({"$", "US$", "USD"}, {"$", "USD", "Dollar"}, "Dollar", "Dollar", "Cent", "Cent", G::masculine, G::masculine, ""),
        C({"£", "GBP"}, {"£", "GBP"}, "Pfund", "Pfund", "Penny", "Pence", G::masculine, G::masculine, ""),
        C({"CHF", "Fr."}, {"CHF", "Fr."}, "Franken", "Franken", "Rappen", "Rappen", G::masculine, G::masculine, ""),
    };
    // The gender matters where the number word agrees: "1 t" is "eine Tonne" but "1 km" is "ein
    // Kilometer". Neuter units such as Gramm keep the default, since they take "ein" as well.
    // Units written with a point have it in their text, so "h" and "Std." are two spellings of one
    // row.
    p.units = {
        U({"%"}, "Prozent", "Prozent"),
        U({"km"}, "Kilometer", "Kilometer"),
        U({"m"}, "Meter", "Meter"),
        U({"cm"}, "Zentimeter", "Zentimeter"),
        U({"mm"}, "Millimeter", "Millimeter"),
        U({"m²", "qm"}, "Quadratmeter", "Quadratmeter"),
        U({"km²"}, "Quadratkilometer", "Quadratkilometer"),
        U({"kg"}, "Kilogramm", "Kilogramm"),
        U({"g"}, "Gramm", "Gramm"),
        U({"t"}, "Tonne", "Tonnen", G::feminine),
        U({"l"}, "Liter", "Liter"),
        U({"ml"}, "Milliliter", "Milliliter"),
        U({"°C"}, "Grad Celsius", "Grad Celsius"),
        U({"°"}, "Grad", "Grad"),
        U({"km/h"}, "Kilometer pro Stunde", "Kilometer pro Stunde"),
        U({"h", "Std."}, "Stunde", "Stunden", G::feminine),
        U({"min", "Min."}, "Minute", "Minuten", G::feminine),
        U({"s", "Sek."}, "Sekunde", "Sekunden", G::feminine),
        U({"GB"}, "Gigabyte", "Gigabyte"),
        U({"MB"}, "Megabyte", "Megabyte"),
        U({"EL"}, "Esslöffel", "Esslöffel"),
        U({"TL"}, "Teelöffel", "Teelöffel"),
        U({"Stk."}, "Stück", "Stück"),
        // Nouns a classified ad abbreviates after a count.
        U({"Pers."}, "Person", "Personen", G::feminine),
        U({"Whg."}, "Wohnung", "Wohnungen", G::feminine),
        U({"Pck.", "Pkg."}, "Päckchen", "Päckchen"),
        U({"m³"}, "Kubikmeter", "Kubikmeter"),
        U({"cm³"}, "Kubikzentimeter", "Kubikzentimeter"),
        U({"mg"}, "Milligramm", "Milligramm"),
        U({"cl"}, "Zentiliter", "Zentiliter"),
        U({"dl"}, "Deziliter", "Deziliter"),
        U({"kWh"}, "Kilowattstunde", "Kilowattstunden", G::feminine),
        U({"kW"}, "Kilowatt", "Kilowatt"),
        U({"TB"}, "Terabyte", "Terabyte"),
        U({"ha"}, "Hektar", "Hektar"),
    };
    // A Month holds no number of its own, so the rows must stay in calendar order, January first,
    // for a position to mean a month: index 4 is Mai. The full name is repeated among the written
    // forms because `spoken` is only what is said. Two abbreviations of one month, "Sep." and
    // "Sept.", share a row.
    p.months = {
        {{"Januar", "Jan."}, "Januar"},    {{"Februar", "Feb."}, "Februar"}, {{"März"}, "März"},
        {{"April", "Apr."}, "April"},      {{"Mai"}, "Mai"},                 {{"Juni"}, "Juni"},
        {{"Juli"}, "Juli"},                {{"August", "Aug."}, "August"},   {{"September", "Sep.", "Sept."}, "September"},
        {{"Oktober", "Okt."}, "Oktober"}, {{"November", "Nov."}, "November"}, {{"Dezember", "Dez."}, "Dezember"},
    };
    // The space at the end belongs to each text, so that the year's first digit follows directly.
    // Capitalised openings are entries of their own.
    p.year_contexts = {"im Jahr ", "im Jahre ", "Im Jahr ", "Im Jahre ", "Jahr ", "anno ", "Anno "};
    // "ein Tag", "eine Woche": only 1 (and a number ending in it) agrees.
    for (const char* word : {"Tag", "Jahr", "Monat", "Mal", "Kind", "Mann", "Buch", "Stück", "Haus", "Auto", "Punkt",
                             "Glas", "Bier", "Kilo", "Meter", "Liter", "Teil", "Zimmer",
                             // Units written out: "wiegt 1 Kilogramm".
                             "Gramm", "Kilogramm", "Kilometer", "Zentimeter", "Millimeter", "Milliliter", "Quadratmeter",
                             "Grad", "Prozent"}) {
        // Neuter nouns such as Jahr, Kind and Buch go in as masculine, because Gender has no
        // neuter and both take "ein": "1 Jahr" is "ein Jahr". Mostly singular forms are listed, as
        // the agreement shows after 1.
        p.counted_nouns.push_back({word, G::masculine});
    }
    for (const char* word : {"Million", "Milliarde", "Person", "Stunde", "Woche", "Minute", "Sekunde", "Frau", "Nacht",
                             "Seite", "Flasche", "Tasse", "Sache", "Frage", "Stadt", "Familie"}) {
        // These take "eine": "1 Stunde" is "eine Stunde". Million and Milliarde are here too,
        // since German treats them as feminine nouns and says "eine Million".
        p.counted_nouns.push_back({word, G::feminine});
    }
    // The second string is added to an ordinal that already ends in -e. With "dritte" for 3, "am
    // 3. Mai" becomes "am dritten Mai", "der 3. Mai" stays "der dritte Mai", and the ending "r"
    // gives "dritter Mai", the form used without an article. A new row needs its trailing space
    // and, where it can open a sentence, a capitalised twin.
    p.day_articles = {{"am ", "n"},  {"Am ", "n"},  {"Zum ", "n"}, {"vom ", "n"}, {"Vom ", "n"}, {"zum ", "n"}, {"bis zum ", "n"},
                      {"bis ", "n"}, {"ab ", "n"},  {"Ab ", "n"},  {"einschl. ", "n"}, {"einschließlich ", "n"},
                      {"spätestens ", "n"}, {"frühestens ", "n"}, {"Spätestens ", "n"},
                      {"den ", "n"}, {"dem ", "n"}, {"Den ", "n"}, {"im ", "n"},  {"Im ", "n"}, {"beim ", "n"},
                      {"der ", ""},  {"Der ", ""},  {"die ", ""},  {"Die ", ""},  {"das ", ""},  {"Das ", ""},
                      {"", "r"}};
    p.plus_word = "plus";
    // A comma between the digit groups makes a pause in speech, so the listener hears where one
    // group ends.
    p.phone_group_separator = ",";
    // "10–12" is read "zehn bis zwölf".
    p.range_word = "bis";
    // Some abbreviations have two rows, one with `true` for use before a number and one for
    // elsewhere: "Nr. 12" and "die Nr." both give Nummer, but only the first kind of row keeps the
    // number a count. "S." has just the `true` row, so without a number after it this table does
    // not make it Seite. Capitals tell entries apart, and a form with inner spaces ("z. B.") is
    // listed beside the one without ("z.B.").
    p.abbreviations = {
        {"Nr.", "Nummer", true},  {"S.", "Seite", true},  {"Tel.", "Telefon", true},  {"Abs.", "Absatz", true},
        {"Kap.", "Kapitel", true},
        {"Nr.", "Nummer"},        {"Str.", "Straße"},     {"z. B.", "zum Beispiel"},     {"z.B.", "zum Beispiel"},
        {"ca.", "circa"},         {"usw.", "und so weiter"}, {"bzw.", "beziehungsweise"}, {"d. h.", "das heißt"},
        {"d.h.", "das heißt"},    {"u. a.", "unter anderem"}, {"Dr.", "Doktor"},         {"Prof.", "Professor"},
        {"Mio.", "Millionen"},    {"Mrd.", "Milliarden"}, {"Tel.", "Telefon"},          {"inkl.", "inklusive"},
        {"zzgl.", "zuzüglich"},   {"ggf.", "gegebenenfalls"}, {"evtl.", "eventuell"},   {"vgl.", "vergleiche"},
        // Before a title "Fr." is the lady, not the Friday it is elsewhere.
        {"Fr. Dr.", "Frau Doktor"}, {"Fr. Prof.", "Frau Professor"},
        {"Hr.", "Herr"},          {"Jh.", "Jahrhundert"},   {"Mo.", "Montag"},             {"Di.", "Dienstag"},
        {"Kap.", "Kapitel"},      {"Abs.", "Absatz"},       {"Mi.", "Mittwoch"},      {"Do.", "Donnerstag"},    {"Fr.", "Freitag"},            {"Sa.", "Samstag"},   {"-str.", "straße"},           {"-pl.", "platz"},
        {"So.", "Sonntag"},       {"EL", "Esslöffel"},      {"Mo", "Montag"},         {"Di", "Dienstag"},
        {"Mi", "Mittwoch"},       {"Do", "Donnerstag"},     {"Fr", "Freitag"},        {"Sa", "Samstag"},      {"TL", "Teelöffel"},      {"MwSt.", "Mehrwertsteuer"},
        {"max.", "maximal"},      {"mind.", "mindestens"},  {"einschl.", "einschließlich"}, {"Stk.", "Stück"},
        {"Hbf.", "Hauptbahnhof"}, {"Bhf.", "Bahnhof"},      {"geb.", "geboren"},      {"Pers.", "Personen"},
        {"Tsd.", "Tausend"},      {"Fa.", "Firma"},         {"Whg.", "Wohnung"},      {"bzgl.", "bezüglich"},
        {"lt.", "laut"},          {"v. a.", "vor allem"},   {"o. Ä.", "oder Ähnliches"}, {"z. T.", "zum Teil"},
        {"i. d. R.", "in der Regel"}, {"Abb.", "Abbildung"}, {"Tab.", "Tabelle"},    {"Anm.", "Anmerkung"},
        {"etc.", "et cetera"},    {"OG", "Obergeschoss"},   {"EG", "Erdgeschoss"},    {"UG", "Untergeschoss"},
        {"DG", "Dachgeschoss"},   {"Zi.", "Zimmer"},        {"NK", "Nebenkosten"},
        {"Gl.", "Gleis"},         {"Hbf", "Hauptbahnhof"},  {"Bhf", "Bahnhof"},       {"Kl.", "Klasse"},
        // "Rechnungsnr.", "Bestellnr.": a compound keeps its first part.
        {"-nr.", "nummer"},       {"-nr.", "nummer", true},
        // Classified ads.
        {"VB", "Verhandlungsbasis"}, {"VHB", "Verhandlungsbasis"}, {"NP", "Neupreis"}, {"Bj.", "Baujahr"},
        {"EBK", "Einbauküche"},   {"Wfl.", "Wohnfläche"},   {"Kaltm.", "Kaltmiete"},  {"Warmm.", "Warmmiete"},
    };
    // Not "Hbf." or "Hauptstr.": "Köln Hbf. Gleis 7", "Hauptstr. Ecke Ringstr.".
    p.closing_abbreviations = {"usw.", "etc.", "MwSt.", "o. Ä."};
    // As with the dates, the ending goes onto an ordinal in -e: "jeder 10. Kunde" is "jeder zehnte
    // Kunde", "seinen 50. Geburtstag" is "seinen fünfzigsten Geburtstag". The choice follows the
    // case the word before shows, so "jede" has no ending and "jedem" has "n". "ab" and "bis"
    // stand both here and in `day_articles`, with the same ending.
    p.ordinal_articles = {{"jeder ", ""},   {"jede ", ""},     {"jedes ", ""},   {"dieser ", ""},  {"diese ", ""},
                          {"dieses ", ""},  {"seine ", ""},    {"ihre ", ""},    {"meine ", ""},   {"deine ", ""},
                          {"unsere ", ""},  {"eine ", ""},     {"jeden ", "n"},  {"jedem ", "n"},  {"diesen ", "n"},
                          {"diesem ", "n"}, {"seinen ", "n"},  {"seinem ", "n"}, {"seiner ", "n"}, {"ihren ", "n"},
                          {"ihrem ", "n"},  {"ihrer ", "n"},   {"meinen ", "n"}, {"meinem ", "n"}, {"meiner ", "n"},
                          {"deinen ", "n"}, {"deinem ", "n"},  {"unseren ", "n"}, {"unserem ", "n"}, {"einen ", "n"},
                          {"einem ", "n"},  {"einer ", "n"},   {"des ", "n"},    {"zur ", "n"},    {"ins ", ""},
                          {"ab ", "n"},     {"bis ", "n"},     {"keine ", ""},   {"keinen ", "n"}, {"keinem ", "n"},
                          {"keiner ", "n"}, {"eure ", ""},     {"euren ", "n"},  {"eurem ", "n"},  {"unserer ", "n"},
                          {"deiner ", "n"}, {"seines ", "n"},  {"ihres ", "n"},  {"meines ", "n"}};
    // After these prepositions "der" is the feminine dative or genitive, and the ordinal then ends
    // in -n: "in der 3. Etage" is "in der dritten Etage". A bare "der" is mostly the masculine
    // nominative, which `day_articles` gives no ending ("der dritte Mai"). That is why the
    // preposition has to be part of the text.
    for (const char* preposition : {"in", "In", "aus", "von", "mit", "bei", "nach", "zu", "vor", "an", "auf", "seit",
                                    "unter", "über", "nach", "während"}) {
        p.ordinal_articles.push_back({std::string(preposition) + " der ", "n"});
    }
    // Monday comes first, and the order has to be kept. Each row lists the full name, the short
    // form with its point and the short form without; all three are said as the full name, so
    // "Mo." and "Mo" both give Montag.
    p.weekdays = {{{"Montag", "Mo.", "Mo"}, "Montag"},       {{"Dienstag", "Di.", "Di"}, "Dienstag"},
                  {{"Mittwoch", "Mi.", "Mi"}, "Mittwoch"},   {{"Donnerstag", "Do.", "Do"}, "Donnerstag"},
                  {{"Freitag", "Fr.", "Fr"}, "Freitag"},     {{"Samstag", "Sa.", "Sa"}, "Samstag"},
                  {{"Sonntag", "So.", "So"}, "Sonntag"}};
    // Unlike the year and date texts, these words carry no trailing space. Short forms such as
    // "Zi." and "Whg." are listed beside the full words, as "Whg. B2" and "Wohnung B2" are the
    // same kind of text. Some of the words, such as Zimmer and Haus, are also counted nouns; there
    // the number stands before them ("3 Zimmer"), here after them ("Zimmer 3").
    p.code_words = {"Gate", "Gleis", "Raum", "Zimmer", "Zi.", "Wohnung", "Whg.", "Apartment", "ICE", "IC", "EC", "RE", "RB", "Saal", "Flug", "Zug", "Bus", "Linie", "Terminal", "Halle",
                    "Sitz", "Platz", "Wagen", "Büro", "Haus", "Block", "Tisch", "Schalter", "Kasse", "Tor", "Sektor",
                    // Account and customer numbers are read digit by digit.
                    "Kontonummer", "Konto", "Kundennummer", "Kunden-Nr.", "Kd.-Nr.", "Vertragsnummer", "Mitgliedsnummer",
                    "Sendungsnummer", "Steuernummer", "Aktenzeichen", "Versicherungsnummer", "Referenznummer", "BLZ"};
    // After one of these names a Roman numeral is an ordinal and not letters: "Karl V." is "Karl
    // der Fünfte". Spelling variants are separate entries, as Joseph and Josef.
    p.regnal_names = {"Karl", "Ludwig", "Friedrich", "Heinrich", "Wilhelm", "Otto", "Leopold", "Joseph", "Josef",
                      "Franz", "Maximilian", "Elisabeth", "Katharina", "Peter", "Johannes", "Paul", "Benedikt", "Pius",
                      "Leo", "Gregor", "Philipp", "Richard", "Eduard", "Georg", "Rudolf", "Albrecht", "Ferdinand",
                      "Gustav", "Christian", "Alexander", "Nikolaus", "Konrad", "Innozenz", "Clemens", "Johann"};
    // "24/7" has the shape of a fraction, so its reading is given whole and not put together from
    // the denominators.
    p.round_the_clock = "vierundzwanzig sieben";
    p.fifty_fifty = "fifty-fifty";
    p.times_word = "mal";
    // Joined to the number as it stands, with no space, which makes "3x" the single word
    // "dreimal". `times_word` is a word of its own: "30 x 20 cm" has "dreißig mal zwanzig".
    p.times_suffix = "mal";
    // "2:1" as a score is "zwei zu eins".
    p.score_word = "zu";
    // Two entries in a fixed order, first the form after 1 and then the form after other numbers:
    // "eine Million", "zwei Millionen".
    p.million = {"Million", "Millionen"};
    // A thousand million is Milliarde in German; the German word Billion means a million million
    // and would be wrong by a factor of a thousand.
    p.billion = {"Milliarde", "Milliarden"};
    // Rows exist for the denominators 2 to 10. "3/4" takes the row with value 4 and its second
    // word, "drei Viertel". Apart from halb, the singular and plural are the same word here.
    p.denominators = {{2, "halb", "halbe"},     {3, "Drittel", "Drittel"}, {4, "Viertel", "Viertel"},
                      {5, "Fünftel", "Fünftel"}, {6, "Sechstel", "Sechstel"}, {7, "Siebtel", "Siebtel"},
                      {8, "Achtel", "Achtel"},  {9, "Neuntel", "Neuntel"}, {10, "Zehntel", "Zehntel"}};
    p.address_words = {"ät", "Punkt", "Schrägstrich", "Bindestrich", "Unterstrich", "weh weh weh"};
    return p;
}

LanguageProfile spanish() {
    LanguageProfile p;
    p.language = "es";
    p.decimal_mark = ",";
    p.group_marks = {"."};
    p.money_style = MoneyStyle::major_con_minor;
    // `gender` steers the number before the major unit and `minor_gender` the one before the minor
    // unit: "200 £" is "doscientas libras" while "200 €" is "doscientos euros". The last string
    // already holds its preposition, as whole millions need it: "2 millones de euros", not "2
    // millones euros".
    p.currencies = {
        // A currency's code is written before the amount as often as after it
        // ("USD 300"); either way it is said after the number.
        C({"€", "EUR"}, {"€", "EUR"}, "euro", "euros", "céntimo", "céntimos", G::masculine, G::masculine, "de euros"),
        C({"$", "US$", "USD"}, {"$", "USD"}, "dólar", "dólares", "centavo", "centavos", G::masculine, G::masculine, "de dólares"),
        C({"£", "GBP"}, {"£", "GBP"}, "libra", "libras", "penique", "peniques", G::feminine, G::masculine, "de libras"),
        C({"CHF"}, {"CHF"}, "franco suizo", "francos suizos", "céntimo", "céntimos", G::masculine, G::masculine, "de francos suizos"),
    };
    // "%" is plain because no noun follows that the number could agree with: "21 %" is "veintiuno
    // por ciento", whereas "21 km" shortens to "veintiún kilómetros". Feminine units change the
    // number as well: "21 h" is "veintiuna horas".
    p.units = {
        U({"%"}, "por ciento", "por ciento", G::plain),
        U({"km"}, "kilómetro", "kilómetros"),
        U({"m"}, "metro", "metros"),
        U({"cm"}, "centímetro", "centímetros"),
        U({"mm"}, "milímetro", "milímetros"),
        U({"m²"}, "metro cuadrado", "metros cuadrados"),
        U({"km²"}, "kilómetro cuadrado", "kilómetros cuadrados"),
        U({"kg"}, "kilogramo", "kilogramos"),
        U({"g"}, "gramo", "gramos"),
        U({"t"}, "tonelada", "toneladas", G::feminine),
        U({"l"}, "litro", "litros"),
        U({"ml"}, "mililitro", "mililitros"),
        U({"°C"}, "grado Celsius", "grados Celsius"),
        // Nouns an advertisement abbreviates after a count: "3 hab." tres habitaciones.
        U({"hab.", "habs.", "Hab."}, "habitación", "habitaciones", G::feminine),
        U({"dorm.", "dorms."}, "dormitorio", "dormitorios"),
        U({"pers."}, "persona", "personas", G::feminine),
        U({"uds.", "ud."}, "unidad", "unidades", G::feminine),
        U({"°"}, "grado", "grados"),
        U({"km/h"}, "kilómetro por hora", "kilómetros por hora"),
        U({"h"}, "hora", "horas", G::feminine),
        U({"min"}, "minuto", "minutos"),
        U({"s"}, "segundo", "segundos"),
        U({"GB"}, "gigabyte", "gigabytes"),
        U({"MB"}, "megabyte", "megabytes"),
        U({"cda.", "cdas."}, "cucharada", "cucharadas", G::feminine),
        U({"cdta.", "cdtas."}, "cucharadita", "cucharaditas", G::feminine),
        U({"pza.", "pzas."}, "pieza", "piezas", G::feminine),
        U({"ud.", "uds."}, "unidad", "unidades", G::feminine),
        U({"m³"}, "metro cúbico", "metros cúbicos"),
        U({"mg"}, "miligramo", "miligramos"),
        U({"cl"}, "centilitro", "centilitros"),
        U({"dl"}, "decilitro", "decilitros"),
        U({"kWh"}, "kilovatio hora", "kilovatios hora"),
        U({"kW"}, "kilovatio", "kilovatios"),
        U({"TB"}, "terabyte", "terabytes"),
    };
    // "setiembre" is an accepted spelling and is said as "septiembre". The names are listed in
    // small letters, the way Spanish writes months.
    p.months = {
        {{"enero"}, "enero"},   {{"febrero"}, "febrero"},       {{"marzo"}, "marzo"},       {{"abril"}, "abril"},
        {{"mayo"}, "mayo"},     {{"junio"}, "junio"},           {{"julio"}, "julio"},       {{"agosto"}, "agosto"},
        {{"septiembre", "setiembre"}, "septiembre"},            {{"octubre"}, "octubre"},   {{"noviembre"}, "noviembre"},
        {{"diciembre"}, "diciembre"},
    };
    // Singular and plural are separate entries. Gender reaches further than in German: besides 1
    // and 21, the hundreds agree too, so "200 personas" is "doscientas personas" and "21 casas" is
    // "veintiuna casas".
    const char* feminine[] = {"personas", "persona", "casas", "casa", "horas", "hora", "semanas", "semana",
                              "veces", "vez", "páginas", "página", "mujeres", "mujer", "niñas", "niña",
                              "cosas", "cosa", "familias", "familia", "ciudades", "ciudad", "empresas", "empresa",
                              "calles", "calle", "noches", "noche", "palabras", "palabra", "preguntas", "pregunta",
                              "plazas", "plaza", "botellas", "botella", "cajas", "caja", "tazas", "taza",
                              "manzanas", "manzana", "habitaciones", "habitación", "entradas", "entrada",
                              "unidades", "unidad", "víctimas", "víctima", "escuelas", "escuela", "partes", "parte",
                              "libras", "libra", "toneladas", "tonelada", "millas", "milla", "mesas", "mesa",
                              "sillas", "silla", "fotos", "foto", "clases", "clase", "líneas", "línea",
                              "canciones", "canción", "películas", "película", "cervezas", "cerveza"};
    // A masculine noun shortens the final "uno" of the number: "21 años" is "veintiún años".
    // "Millón" is among them, as it is itself a masculine noun in Spanish.
    const char* masculine[] = {"años", "año", "días", "día", "meses", "mes", "libros", "libro", "niños", "niño",
                               "hombres", "hombre", "minutos", "minuto", "segundos", "segundo", "euros", "euro",
                               "dólares", "dólar", "pesos", "peso", "países", "país", "coches", "coche",
                               "puntos", "punto", "votos", "voto", "kilos", "kilo", "metros", "metro",
                               "kilómetros", "kilómetro", "grados", "grado", "hijos", "hijo", "amigos", "amigo",
                               "estudiantes", "estudiante", "habitantes", "habitante", "jugadores", "jugador",
                               "goles", "gol", "millones", "millón", "mensajes", "mensaje", "perros", "perro",
                               "gatos", "gato", "litros", "litro", "cafés", "café", "billetes", "billete"};
    // The loops here append without comparing, so a word must have the same gender wherever it is
    // listed; "día" stands in the masculine array and again in the loop for nouns in -a, both
    // times masculine.
    for (const char* word : feminine) p.counted_nouns.push_back({word, G::feminine});
    for (const char* word : masculine) p.counted_nouns.push_back({word, G::masculine});
    // Masculine although in -a, and words in -o or -a that are no nouns.
    for (const char* word : {"día", "mapa", "mapas", "problema", "problemas", "programa", "programas", "sistema",
                             "sistemas", "tema", "temas", "idioma", "idiomas", "planeta", "planetas", "clima"}) {
        // Going by the ending alone would give "doscientas problemas"; the entry makes it
        // "doscientos problemas".
        p.counted_nouns.push_back({word, G::masculine});
    }
    for (const char* word : {"para", "contra", "hasta", "ahora", "nada", "cada", "como", "pero", "todo", "todos", "todas",
                             "solo", "sola", "cuando", "otro", "otros", "otra", "otras", "entre", "esto", "eso", "esta",
                             "esa", "fueron", "era", "nunca", "casi", "mismo", "misma", "mismos", "mismas"}) {
        // Before one of these words the number stands by itself and keeps its full form: "21 para"
        // is "veintiuno para", neither "veintiún" nor "veintiuna".
        p.counted_nouns.push_back({word, G::plain});
    }
    p.plus_word = "más";
    p.phone_group_separator = ",";
    // "10-12" is read "diez a doce".
    p.range_word = "a";
    // Capitals change the meaning here: "pza." is a piece and "Pza." a square, "ud." a unit and
    // "Ud." the polite "you". Some short forms are also units: "hab." is the singular "habitación"
    // in this table, while after a count the unit row supplies the plural, "3 hab." "tres
    // habitaciones". Rows with `true` hold before a number.
    p.abbreviations = {
        {"pág.", "página", true}, {"págs.", "páginas", true}, {"núm.", "número", true}, {"n.º", "número", true},
        {"n.º", "número"},       {"núm.", "número"},
        {"Sr.", "señor"},        {"Sra.", "señora"},         {"Srta.", "señorita"},    {"Dr.", "doctor"},
        {"Dra.", "doctora"},     {"Avda.", "avenida"},       {"Av.", "avenida"},       {"pág.", "página"},
        {"Ud.", "usted"},        {"Uds.", "ustedes"},        {"etc.", "etcétera"},     {"aprox.", "aproximadamente"},
        {"tel.", "teléfono"},    {"Tel.", "Teléfono"},       {"Dña.", "doña"},         {"C/", "calle"},
        {"c/", "calle"},         {"apdo.", "apartado"},      {"Atte.", "Atentamente"}, {"pza.", "pieza"},
        {"Pza.", "Plaza"},       {"dcha.", "derecha"},       {"izq.", "izquierda"},    {"izda.", "izquierda"},
        {"dpto.", "departamento"}, {"tfno.", "teléfono"},    {"p. ej.", "por ejemplo"}, {"EE. UU.", "Estados Unidos"},
        {"s/n", "sin número"},   {"Cía.", "compañía"},       {"vol.", "volumen"},      {"Vd.", "usted"},
        {"Vds.", "ustedes"},     {"Sto.", "santo"},          {"Sta.", "santa"},        {"ej.", "ejemplo"},
        {"lun.", "lunes"},       {"mar.", "martes"},         {"miér.", "miércoles"},   {"mié.", "miércoles"},
        {"jue.", "jueves"},      {"vie.", "viernes"},        {"sáb.", "sábado"},       {"dom.", "domingo"},
        {"admón.", "administración"}, {"tlf.", "teléfono"},  {"uds.", "unidades"},     {"ud.", "unidad"},
        {"Hab.", "Habitación"},  {"hab.", "habitación"},     {"incl.", "incluido"},    {"máx.", "máximo"},
        {"mín.", "mínimo"},      {"pers.", "personas"},      {"desp.", "despacho"},
        {"mill.", "millones"},    {"habs.", "habitaciones"}, {"dorm.", "dormitorio"},  {"dorms.", "dormitorios"},
        {"ctra.", "carretera"},  {"urb.", "urbanización"},  {"apto.", "apartamento"}, {"aptos.", "apartamentos"},
        {"dto.", "descuento"},   {"gral.", "general"},
    };
    // Each entry repeats the written form of a row in `abbreviations`, point and inner space
    // included. A spelling changed there has to be changed here as well.
    p.closing_abbreviations = {"etc.", "EE. UU.", "dcha.", "izq.", "izda."};
    // "5/7" could be a fraction, "cinco séptimos", or the fifth of July. One of these texts in
    // front decides for the date: "el 5/7". The space at the end is part of the text.
    p.date_cues = {"el ", "El ", "del ", "al ", "lunes ", "martes ", "miércoles ", "jueves ", "viernes ", "sábado ",
                   "domingo ", "hoy ", "mañana ", "hasta el ", "desde el ", "para el "};
    // Martes has only the short form with its point, since "mar" without it is the ordinary word
    // for sea.
    p.weekdays = {{{"lunes", "lun.", "lun"}, "lunes"},       {{"martes", "mar."}, "martes"},
                  {{"miércoles", "miér.", "mié."}, "miércoles"}, {{"jueves", "jue.", "jue"}, "jueves"},
                  {{"viernes", "vie.", "vie"}, "viernes"},   {{"sábado", "sáb.", "sáb"}, "sábado"},
                  {{"domingo", "dom.", "dom"}, "domingo"}};
    // A capitalised form is an entry of its own, and some words, such as "andén", have only the
    // small one. Words like "mesa" and "caja" are counted nouns too: "3 mesas" counts tables,
    // "mesa 3" names one.
    p.code_words = {"puerta", "Puerta", "vuelo", "Vuelo", "andén", "vía", "Hab.", "hab.", "sala", "Sala", "habitación", "Habitación",
                    "asiento", "plaza", "coche", "vagón", "tren", "AVE", "autobús", "línea", "terminal", "Terminal",
                    "oficina", "despacho", "aula", "mesa", "caja", "módulo", "bloque", "portal", "ventanilla", "piso",
                    "apartamento",
                    // Account and customer numbers are read digit by digit.
                    "cuenta", "Cuenta", "cliente", "referencia", "Referencia", "localizador", "Localizador", "DNI",
                    "NIF", "CIF", "expediente", "contrato", "póliza"};
    // The name is what marks the Roman numeral after it as a king's or pope's number: "Felipe VI"
    // is "Felipe sexto".
    p.regnal_names = {"Felipe", "Carlos", "Juan", "Alfonso", "Fernando", "Isabel", "Enrique", "Luis", "Pedro", "Jaime",
                      "Sancho", "Ramiro", "Juana", "Amadeo", "Pablo", "Benedicto", "Pío", "León", "Gregorio",
                      "Inocencio", "Clemente", "Luis", "Enrique", "Jorge", "Eduardo", "Guillermo", "Ricardo",
                      "Napoleón", "Francisco", "Federico", "Gustavo", "Nicolás"};
    p.round_the_clock = "veinticuatro siete";
    p.fifty_fifty = "cincuenta cincuenta";
    p.times_word = "por";
    // The leading space is needed because Spanish says two words: "3x" is "tres veces". Without it
    // the number and the word would run together.
    p.times_suffix = " veces";
    p.score_word = "a";
    p.million = {"millón", "millones"};
    // Spanish says "mil millones" for a thousand million, in the singular and the plural alike, so
    // both entries are equal. "Billón" would be a million million.
    p.billion = {"mil millones", "mil millones"};
    // The second word is the one after a numerator above 1: "3/4" is "tres cuartos", "1/4" "un
    // cuarto".
    p.denominators = {{2, "medio", "medios"},     {3, "tercio", "tercios"}, {4, "cuarto", "cuartos"},
                      {5, "quinto", "quintos"},   {6, "sexto", "sextos"},   {7, "séptimo", "séptimos"},
                      {8, "octavo", "octavos"},   {9, "noveno", "novenos"}, {10, "décimo", "décimos"}};
    p.address_words = {"arroba", "punto", "barra", "guion", "guion bajo", "uve doble uve doble uve doble"};
    return p;
}

LanguageProfile french() {
    LanguageProfile p;
    p.language = "fr";
    p.decimal_mark = ",";
    // French groups digits with a space, which may be the plain one, the no-break space (U+00A0)
    // or the narrow no-break space (U+202F). The last two are written as UTF-8 bytes because in
    // the source they would look just like the first. "1 234,5" has to be one number with each of
    // them.
    p.group_marks = {" ", "\xC2\xA0", "\xE2\x80\xAF", "."};
    p.money_style = MoneyStyle::major_minor_number;
    // The last string is stored whole because the preposition changes with the word after it: "2
    // millions d'euros" but "2 millions de dollars". The pound is feminine, "une livre", and its
    // penny masculine.
    p.currencies = {
        // A currency's code is written before the amount as often as after it
        // ("USD 450"); either way it is said after the number.
        C({"€", "EUR"}, {"€", "EUR"}, "euro", "euros", "centime", "centimes", G::masculine, G::masculine, "d'euros"),
        C({"$", "US$", "USD"}, {"$", "USD"}, "dollar", "dollars", "cent", "cents", G::masculine, G::masculine, "de dollars"),
        C({"£", "GBP"}, {"£", "GBP"}, "livre", "livres", "penny", "pence", G::feminine, G::masculine, "de livres"),
        C({"CHF"}, {"CHF"}, "franc", "francs", "centime", "centimes", G::masculine, G::masculine, "de francs"),
    };
    // Litres are listed with a small and a capital letter, as both are written. The spoon measures
    // have a row here and rows in `abbreviations`: after a count the unit gives the plural, "2 c.
    // à s." "deux cuillères à soupe", and the abbreviation gives the singular. Bytes are octets in
    // French, hence "Go" and "Mo" for gigabytes and megabytes.
    p.units = {
        U({"%"}, "pour cent", "pour cent", G::plain),
        U({"km"}, "kilomètre", "kilomètres"),
        U({"m"}, "mètre", "mètres"),
        U({"cm"}, "centimètre", "centimètres"),
        U({"mm"}, "millimètre", "millimètres"),
        U({"m²"}, "mètre carré", "mètres carrés"),
        U({"km²"}, "kilomètre carré", "kilomètres carrés"),
        U({"kg"}, "kilogramme", "kilogrammes"),
        U({"g"}, "gramme", "grammes"),
        U({"t"}, "tonne", "tonnes", G::feminine),
        U({"l", "L"}, "litre", "litres"),
        U({"ml", "mL"}, "millilitre", "millilitres"),
        U({"°C"}, "degré Celsius", "degrés Celsius"),
        // Nouns an advertisement abbreviates after a count: "3 ch." trois chambres.
        U({"pers."}, "personne", "personnes", G::feminine),
        U({"ch."}, "chambre", "chambres", G::feminine),
        U({"hab."}, "habitant", "habitants"),
        U({"°"}, "degré", "degrés"),
        U({"km/h"}, "kilomètre par heure", "kilomètres par heure"),
        U({"min"}, "minute", "minutes", G::feminine),
        U({"s"}, "seconde", "secondes", G::feminine),
        U({"Go"}, "gigaoctet", "gigaoctets"),
        U({"Mo"}, "mégaoctet", "mégaoctets"),
        U({"c. à soupe", "c. à s.", "c.à.s.", "càs"}, "cuillère à soupe", "cuillères à soupe", G::feminine),
        U({"c. à café", "c. à c.", "c.à.c.", "càc"}, "cuillère à café", "cuillères à café", G::feminine),
        U({"m³"}, "mètre cube", "mètres cubes"),
        U({"mg"}, "milligramme", "milligrammes"),
        U({"cl", "cL"}, "centilitre", "centilitres"),
        U({"dl", "dL"}, "décilitre", "décilitres"),
        U({"kWh"}, "kilowattheure", "kilowattheures"),
        U({"kW"}, "kilowatt", "kilowatts"),
        U({"To"}, "téraoctet", "téraoctets"),
        U({"ha"}, "hectare", "hectares"),
    };
    // Full names only, so a shortened month such as "janv." matches no row here.
    p.months = {
        {{"janvier"}, "janvier"}, {{"février"}, "février"}, {{"mars"}, "mars"},           {{"avril"}, "avril"},
        {{"mai"}, "mai"},         {{"juin"}, "juin"},       {{"juillet"}, "juillet"},     {{"août"}, "août"},
        {{"septembre"}, "septembre"}, {{"octobre"}, "octobre"}, {{"novembre"}, "novembre"}, {{"décembre"}, "décembre"},
    };
    // In French the gender shows on a final 1: "21 pages" is "vingt et une pages", "21 jours"
    // "vingt et un jours". Words that look the same in both numbers, such as "fois" and "souris",
    // need one entry. A word may be repeated in this array, as the loop below keeps its first
    // occurrence.
    const char* feminine[] = {"personnes", "personne", "heures", "heure", "minutes", "minute", "secondes", "seconde",
                              "semaines", "semaine", "années", "année", "pages", "page", "femmes", "femme",
                              "filles", "fille", "maisons", "maison", "voitures", "voiture", "villes", "ville",
                              "fois", "places", "place", "tonnes", "tonne", "livres", "livre", "entreprises", "entreprise",
                              "bouteilles", "bouteille", "chambres", "chambre", "étoiles", "étoile", "questions", "question",
                              "photos", "photo", "classes", "classe", "chansons", "chanson", "nuits", "nuit",
                              "victimes", "victime", "écoles", "école", "familles", "famille", "tasses", "tasse",
                              "tables", "table", "chaises", "chaise", "cuillères", "cuillère", "pommes", "pomme",
                              "portes", "porte", "salles", "salle", "lignes", "ligne", "lettres", "lettre", "cartes", "carte",
                              "clés", "clé", "boîtes", "boîte", "tranches", "tranche", "gousses", "gousse", "pincées", "pincée",
                              "feuilles", "feuille", "pièces", "pièce", "rues", "rue", "routes", "route", "vidéos", "vidéo",
                              "idées", "idée", "raisons", "raison", "réponses", "réponse", "langues", "langue", "étapes", "étape",
                              "règles", "règle", "parties", "partie", "équipes", "équipe", "sociétés", "société",
                              "régions", "région", "fenêtres", "fenêtre", "marches", "marche", "assiettes", "assiette",
                              "bananes", "banane", "carottes", "carotte", "tomates", "tomate", "oranges", "orange",
                              "olives", "olive", "bières", "bière", "baguettes", "baguette", "pizzas", "pizza",
                              "crêpes", "crêpe", "nuitées", "nuitée", "fleurs", "fleur", "cigarettes", "cigarette",
                              "places", "minutes", "voix", "vaches", "vache", "poules", "poule", "souris", "étoiles",
                              "chansons", "soirées", "soirée", "journées", "journée", "matinées", "matinée",
                              "réunions", "réunion", "séances", "séance", "leçons", "leçon", "tâches", "tâche",
                              "commandes", "commande", "factures", "facture", "places", "œuvres", "œuvre",
                              "pages", "mains", "main", "dents", "dent", "fois", "choses", "chose", "îles", "île",
                              "avenues", "avenue", "plages", "plage", "montagnes", "montagne", "gares", "gare",
                              "stations", "station", "cuillerées", "cuillerée", "gouttes", "goutte", "boules", "boule",
                              "parts", "part", "barres", "barre", "doses", "dose", "boîtes", "capsules", "capsule",
                              "gélules", "gélule", "pilules", "pilule",
                              // Feminine in a list of things, though the lexicon gives them no gender.
                              "crème", "crèmes", "noix", "mangue", "mangues", "prune", "prunes", "poêle", "poêles",
                              "cartouche", "cartouches", "louche", "louches", "vis", "basket", "baskets", "moufle", "moufles",
                              "dosette", "dosettes", "chips"};
    const char* masculine[] = {"ans", "an", "jours", "jour", "mois", "livres", "euros", "euro", "dollars", "dollar",
                               "hommes", "homme", "enfants", "enfant", "kilomètres", "kilomètre", "mètres", "mètre",
                               "kilos", "kilo", "litres", "litre", "verres", "verre", "pays", "points", "point", "millions", "million", "habitants",
                               "élèves", "joueurs", "joueur", "buts", "but", "chats", "chat", "chiens", "chien"};
    // The array holds some words more than once, and each is to be added a single time. "places",
    // for example, occurs three times: the first goes in and the other two are skipped.
    for (const char* word : feminine) {
        // Looks through what has been added so far. The comparison is by content, since
        // `noun.word` is a std::string. The scan grows with the list, which is harmless at this
        // size because the profiles are built once.
        const bool listed = std::any_of(p.counted_nouns.begin(), p.counted_nouns.end(), [&](const CountedNoun& noun) { return noun.word == word; });
        if (!listed) p.counted_nouns.push_back({word, G::feminine});
    }
    // There is no such check against the feminine words here; "livres" is the one word in both
    // arrays and is skipped by name. Another word put into both arrays would end up with two
    // genders. The std::string around `word` is needed, as comparing two char pointers would
    // compare addresses and not letters.
    for (const char* word : masculine) {
        // "livres" is books (masculine) and pounds (feminine); the counted
        // feminine reading is the commoner after a number.
        if (std::string(word) == "livres") continue;
        p.counted_nouns.push_back({word, G::masculine});
    }
    p.plus_word = "plus";
    p.phone_group_separator = ",";
    // "10–12" is read "dix à douze".
    p.range_word = "à";
    // A title with a point and one without are separate rows, as "Dr" and "Dr.". "p." has only the
    // row with `true`, so it is "page" before a number and is left alone by this table elsewhere.
    // "numéro" is said as itself; its row is there for the flag, which keeps the number after it a
    // count.
    p.abbreviations = {
        {"n°", "numéro", true}, {"N°", "numéro", true}, {"p.", "page", true},   {"n°", "numéro"}, {"N°", "numéro"},
        // The word in full labels its number too: "le numéro 21 part".
        {"numéro", "numéro", true}, {"Numéro", "Numéro", true},
        {"M.", "Monsieur"},     {"Mme", "Madame"},      {"Mmes", "Mesdames"},     {"Mlle", "Mademoiselle"},
        // Also written with a point, which is then the title's, not a full stop.
        {"Mme.", "Madame"},     {"Mmes.", "Mesdames"},  {"Mlle.", "Mademoiselle"},
        {"MM.", "Messieurs"},   {"Dr", "docteur"},      {"Dr.", "docteur"},       {"Pr", "professeur"},
        {"bd", "boulevard"},    {"bd.", "boulevard"},   {"boul.", "boulevard"},   {"av.", "avenue"},
        {"Av.", "avenue"},      {"etc.", "et cetera"},  {"tél.", "téléphone"},    {"Tél.", "Téléphone"},
        {"env.", "environ"},    {"c. à soupe", "cuillère à soupe"}, {"c. à café", "cuillère à café"},
        {"c. à s.", "cuillère à soupe"}, {"c. à c.", "cuillère à café"}, {"c.à.s.", "cuillère à soupe"},
        {"c.à.c.", "cuillère à café"}, {"lun.", "lundi"},  {"mar.", "mardi"},      {"mer.", "mercredi"},
        {"jeu.", "jeudi"},      {"ven.", "vendredi"},   {"sam.", "samedi"},      {"dim.", "dimanche"},
        {"§", "paragraphe"},    {"rdv", "rendez-vous"}, {"qté", "quantité"},
        {"p. ex.", "par exemple"}, {"ex.", "exemple"},  {"chap.", "chapitre"},   {"vol.", "volume"},
        {"Cie", "compagnie"},   {"pl.", "place"},       {"svp", "s'il vous plaît"}, {"SVP", "s'il vous plaît"},
        {"pers.", "personnes"}, {"RDC", "rez-de-chaussée"}, {"apt.", "appartement"}, {"appt.", "appartement"}, {"hab.", "habitants"},
        {"max.", "maximum"},
        // Rents in classified ads.
        {"CC", "charges comprises"}, {"HC", "hors charges"},
    };
    p.closing_abbreviations = {"etc."};
    // "le 5/7" is the fifth of July and not "cinq septièmes". The apostrophe and accents are part
    // of the texts, and each ends in the space before the number.
    p.date_cues = {"le ", "Le ", "du ", "au ", "lundi ", "mardi ", "mercredi ", "jeudi ", "vendredi ", "samedi ",
                   "dimanche ", "jusqu'au ", "dès le ", "avant le ", "après le ", "depuis le "};
    p.weekdays = {{{"lundi", "lun.", "lun"}, "lundi"},       {{"mardi", "mar."}, "mardi"},
                  {{"mercredi", "mer.", "mer"}, "mercredi"}, {{"jeudi", "jeu.", "jeu"}, "jeudi"},
                  {{"vendredi", "ven.", "ven"}, "vendredi"}, {{"samedi", "sam.", "sam"}, "samedi"},
                  {{"dimanche", "dim.", "dim"}, "dimanche"}};
    // "chambre", "place" and "voiture" are counted nouns as well. The position of the number tells
    // them apart: "12 chambres" counts rooms, "chambre 12" names one.
    p.code_words = {"porte", "Porte", "vol", "Vol", "voie", "quai", "salle", "Salle", "chambre", "Chambre", "bureau",
                    "Bureau", "siège", "place", "voiture", "train", "TER", "TGV", "bus", "ligne", "terminal",
                    "Terminal", "hall", "bâtiment", "guichet", "caisse", "table", "escalier", "bloc", "box", "appartement",
                    "appt.", "apt.",
                    // Account and customer numbers are read digit by digit.
                    "compte", "client", "référence", "Référence", "dossier", "contrat", "SIRET", "SIREN", "adhérent"};
    // Compound names are entries of their own, "Jean-Paul" beside "Jean" and "Paul", and so are
    // spelling variants such as "Élisabeth" and "Elizabeth".
    p.regnal_names = {"Louis", "Henri", "Charles", "François", "Philippe", "Napoléon", "Jean", "Léon", "Benoît", "Pie",
                      "Grégoire", "Innocent", "Clément", "Paul", "Jean-Paul", "Élisabeth", "Elizabeth", "Édouard",
                      "Georges", "Guillaume", "Richard", "Frédéric", "Pierre", "Nicolas", "Alexandre", "Victor",
                      "Charles-Quint", "Alphonse", "Ferdinand", "Catherine"};
    p.round_the_clock = "vingt-quatre sept";
    p.fifty_fifty = "cinquante-cinquante";
    // Dimensions take "sur": "30 x 20 cm" is "trente sur vingt centimètres". Repetition takes the
    // next field, with its leading space: "3x" is "trois fois".
    p.times_word = "sur";
    p.times_suffix = " fois";
    p.score_word = "à";
    p.million = {"million", "millions"};
    // "Milliard" is a thousand million; the French "billion" is a million million.
    p.billion = {"milliard", "milliards"};
    // "Tiers" is the same in both numbers, the others add an -s: "2/3" is "deux tiers", "3/4"
    // "trois quarts".
    p.denominators = {{2, "demi", "demis"},         {3, "tiers", "tiers"},       {4, "quart", "quarts"},
                      {5, "cinquième", "cinquièmes"}, {6, "sixième", "sixièmes"}, {7, "septième", "septièmes"},
                      {8, "huitième", "huitièmes"}, {9, "neuvième", "neuvièmes"}, {10, "dixième", "dixièmes"}};
    p.address_words = {"arobase", "point", "slash", "tiret", "tiret bas", "double vé double vé double vé"};
    return p;
}

LanguageProfile hindi() {
    // The fields for ranges, abbreviations, weekdays, codes and scores are left at their defaults.
    // Hindi scores such as "3-0 से हराया" are read by the classes in hindi_matches_and_travel.cpp,
    // which do not use this profile.
    LanguageProfile p;
    p.language = "hi";
    p.decimal_mark = ".";
    // The Indian grouping puts a comma after the last three digits and then after every two:
    // "12,34,567" is twelve lakh thirty-four thousand five hundred sixty-seven.
    p.group_marks = {","};  // also in the Indian grouping, see everyday_grammar
    p.money_style = MoneyStyle::major_minor_units;
    // The words after an amount are spelled in several ways, रुपये and रुपए among them, and are
    // all said with the two forms of this row. "₹12.50" gives "बारह रुपये पचास पैसे". The
    // abbreviation is listed with and without its point.
    p.currencies = {
        C({"₹", "Rs.", "Rs", "INR", "रु.", "रु"}, {"₹", "रुपये", "रुपए", "रुपया", "रु.", "INR"}, "रुपया", "रुपये", "पैसा", "पैसे"),
        C({"$"}, {"$", "डॉलर"}, "डॉलर", "डॉलर", "सेंट", "सेंट"),
        C({"€"}, {"€", "यूरो"}, "यूरो", "यूरो", "सेंट", "सेंट"),
        C({"£"}, {"£", "पाउंड"}, "पाउंड", "पाउंड", "पेंस", "पेंस"),
    };
    // Latin symbols, Hindi abbreviations and single-character signs of one unit share a row and so
    // get the same words. Most names don't change with the number; the hour does, "1 h" "एक घंटा"
    // and "2 h" "दो घंटे", and the kilowatt hour with it. The three degree rows pass the gender
    // and the prefix only to reach the minus word behind them: "-5°C" is "माइनस पाँच डिग्री
    // सेल्सियस".
    p.units = {
        U({"%", "प्रतिशत"}, "प्रतिशत", "प्रतिशत"),
        // The single characters (㎞, ㎡, ㎏, ℃, ℉…) read as the letters they stand for.
        U({"km", "किमी", "कि.मी.", "㎞"}, "किलोमीटर", "किलोमीटर"),
        U({"m", "मी"}, "मीटर", "मीटर"),
        U({"cm", "सेमी", "㎝"}, "सेंटीमीटर", "सेंटीमीटर"),
        U({"mm", "㎜"}, "मिलीमीटर", "मिलीमीटर"),
        U({"m²", "㎡"}, "वर्ग मीटर", "वर्ग मीटर"),
        U({"km²", "वर्ग किमी", "वर्ग कि.मी.", "㎢", "sq km"}, "वर्ग किलोमीटर", "वर्ग किलोमीटर"),
        // Areas of flats and plots, written with the English short forms.
        U({"sq ft", "sq. ft.", "sq.ft.", "sqft", "ft²"}, "वर्ग फ़ुट", "वर्ग फ़ुट"),
        U({"sq m", "sq. m.", "sq.m.", "sqm"}, "वर्ग मीटर", "वर्ग मीटर"),
        U({"m³", "㎥"}, "घन मीटर", "घन मीटर"),
        U({"kg", "किग्रा", "कि.ग्रा.", "㎏"}, "किलोग्राम", "किलोग्राम"),
        // A unit written as a word is said as written: 2 किलो दो किलो.
        U({"किलो"}, "किलो", "किलो"),
        U({"g", "ग्राम", "ग्रा."}, "ग्राम", "ग्राम"),
        U({"mg", "मि.ग्रा.", "㎎"}, "मिलीग्राम", "मिलीग्राम"),
        U({"l", "लीटर", "ली.", "ℓ"}, "लीटर", "लीटर"),
        U({"ml", "मि.ली.", "मिली", "㎖"}, "मिलीलीटर", "मिलीलीटर"),
        // Below zero a temperature is माइनस, not the ऋण of arithmetic.
        U({"°C", "℃"}, "डिग्री सेल्सियस", "डिग्री सेल्सियस", G::masculine, "", "माइनस"),
        U({"°F", "℉"}, "डिग्री फ़ारेनहाइट", "डिग्री फ़ारेनहाइट", G::masculine, "", "माइनस"),
        U({"°"}, "डिग्री", "डिग्री", G::masculine, "", "माइनस"),
        U({"km/h"}, "किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"),
        U({"h"}, "घंटा", "घंटे"),
        U({"min"}, "मिनट", "मिनट"),
        U({"GB"}, "जीबी", "जीबी"),
        U({"MB"}, "एमबी", "एमबी"),
        U({"TB"}, "टीबी", "टीबी"),
        // Bills, chargers and data plans: the symbols as they are said.
        U({"kWh"}, "किलोवाट घंटा", "किलोवाट घंटे"),
        U({"kW"}, "किलोवाट", "किलोवाट"),
        U({"W"}, "वाट", "वाट"),
        U({"mAh"}, "एमएएच", "एमएएच"),
        U({"Mbps"}, "एमबीपीएस", "एमबीपीएस"),
        U({"kcal"}, "किलो कैलोरी", "किलो कैलोरी"),
        // Tyre pressure.
        U({"psi"}, "पीएसआई", "पीएसआई"),
    };
    // Variant spellings lead to one spoken form: with or without the dot under फ, and with म् or
    // the dot above for the nasal (सितम्बर, सितंबर). Calendar order has to be kept here too.
    p.months = {
        {{"जनवरी"}, "जनवरी"}, {{"फ़रवरी", "फरवरी"}, "फ़रवरी"}, {{"मार्च"}, "मार्च"},     {{"अप्रैल"}, "अप्रैल"},
        {{"मई"}, "मई"},         {{"जून"}, "जून"},                    {{"जुलाई"}, "जुलाई"},     {{"अगस्त"}, "अगस्त"},
        {{"सितंबर", "सितम्बर"}, "सितंबर"}, {{"अक्टूबर", "अक्तूबर"}, "अक्टूबर"}, {{"नवंबर", "नवम्बर"}, "नवंबर"},
        {{"दिसंबर", "दिसम्बर"}, "दिसंबर"},
    };
    // The first two are the same word with and without its final sign, as both are written. Each
    // ends in the space before the year.
    p.year_contexts = {"सन् ", "सन ", "वर्ष ", "साल "};
    p.plus_word = "प्लस";
    p.phone_group_separator = ",";
    return p;
}

LanguageProfile japanese() {
    // No months are given: Japanese dates write the month as a number before 月, so there are no
    // month names to list.
    LanguageProfile p;
    p.language = "ja";
    // Japanese puts no spaces between words, so a unit of one letter can't be asked to have a
    // space before it as in the spaced languages.
    p.spaced = false;
    p.decimal_mark = ".";
    p.group_marks = {","};
    p.money_style = MoneyStyle::major_minor_units;
    // Full-width signs such as ￥ and ＄ are different characters from ¥ and $, and a form that
    // isn't listed has no row. Whichever side the sign is written on, the name is said after the
    // number: "¥1200" is "千二百円".
    p.currencies = {
        C({"¥", "￥"}, {"円"}, "円", "円", "", ""),
        C({"$", "＄"}, {"ドル"}, "ドル", "ドル", "セント", "セント"),
        C({"€"}, {"ユーロ"}, "ユーロ", "ユーロ", "セント", "セント"),
        C({"£"}, {"ポンド"}, "ポンド", "ポンド", "ペンス", "ペンス"),
    };
    // Speed in km/h is split around the number: 時速 goes before it and already says "per hour", so
    // the unit behind is just キロメートル. "60 km/h" is "時速六十キロメートル". Wind speed has its "per second"
    // in the name instead and needs no prefix. Below zero, "-5℃" is "マイナス五度".
    p.units = {
        U({"%", "％"}, "パーセント", "パーセント"),
        U({"km", "ｋｍ"}, "キロメートル", "キロメートル"),
        U({"m"}, "メートル", "メートル"),
        U({"cm"}, "センチメートル", "センチメートル"),
        U({"mm"}, "ミリメートル", "ミリメートル"),
        U({"m²", "㎡"}, "平方メートル", "平方メートル"),
        U({"kg", "ｋｇ"}, "キログラム", "キログラム"),
        U({"g"}, "グラム", "グラム"),
        U({"mg"}, "ミリグラム", "ミリグラム"),
        U({"l", "L"}, "リットル", "リットル"),
        U({"ml", "mL"}, "ミリリットル", "ミリリットル"),
        U({"°C", "℃"}, "度", "度", G::plain, "", "マイナス"),
        U({"km/h"}, "キロメートル", "キロメートル", G::plain, "時速"),
        U({"GB", "ＧＢ"}, "ギガバイト", "ギガバイト"),
        U({"MB", "ＭＢ"}, "メガバイト", "メガバイト"),
        U({"TB"}, "テラバイト", "テラバイト"),
        U({"KB", "kB"}, "キロバイト", "キロバイト"),
        // Bills, chargers and data plans: the Latin symbols in katakana.
        U({"kWh", "ｋＷｈ"}, "キロワットアワー", "キロワットアワー"),
        U({"kW", "ｋＷ"}, "キロワット", "キロワット"),
        U({"W", "Ｗ"}, "ワット", "ワット"),
        U({"mAh", "ｍＡｈ"}, "ミリアンペアアワー", "ミリアンペアアワー"),
        U({"Mbps"}, "メガビーピーエス", "メガビーピーエス"),
        U({"Gbps"}, "ギガビーピーエス", "ギガビーピーエス"),
        U({"kcal"}, "キロカロリー", "キロカロリー"),
        U({"cc"}, "シーシー", "シーシー"),
        U({"ha"}, "ヘクタール", "ヘクタール"),
        // Shop points.
        U({"pt", "ｐｔ"}, "ポイント", "ポイント"),
        U({"mmHg"}, "ミリメートル水銀柱", "ミリメートル水銀柱"),
        // Weather reports: air pressure and wind speed.
        U({"hPa", "ｈＰａ"}, "ヘクトパスカル", "ヘクトパスカル"),
        U({"m/s", "ｍ/ｓ"}, "メートル毎秒", "メートル毎秒"),
    };
    p.plus_word = "プラス";
    // Telephone digits as they are said aloud, groups joined by の.
    p.phone_digits = {"ゼロ", "イチ", "ニー", "サン", "ヨン", "ゴー", "ロク", "ナナ", "ハチ", "キュー"};
    // The digit words above are picked by position, 0 first, so the list must hold ten entries in
    // order. With の between the groups, "03-1234" is "ゼロサンのイチニーサンヨン".
    p.phone_group_separator = "の";
    return p;
}

LanguageProfile chinese() {
    LanguageProfile p;
    p.language = "zh";
    p.spaced = false;
    p.decimal_mark = ".";
    p.group_marks = {","};
    // The decimal part is read as digits before a single unit word, "12.5" yuan "十二点五元", so the
    // currencies below need no words for a smaller unit.
    p.money_style = MoneyStyle::decimal_unit;
    // "US$" and "HK$" contain "$" but name different money, so each needs its full text in a row.
    // The sign ¥ is the yuan here, while the Japanese profile reads the same sign as yen; the
    // language chosen decides.
    p.currencies = {
        C({"¥", "￥", "RMB", "CNY"}, {"元"}, "元", "元", "", ""),
        C({"$", "US$", "＄"}, {"美元"}, "美元", "美元", "", ""),
        C({"HK$"}, {"港元", "港币"}, "港元", "港元", "", ""),
        C({"€"}, {"欧元"}, "欧元", "欧元", "", ""),
        C({"£"}, {"英镑"}, "英镑", "英镑", "", ""),
    };
    // A percentage is said with its word in front: "5%" is "百分之五". For temperatures 零下 takes the
    // place of the minus word, "-5°C" "零下五摄氏度". Speed needs no prefix, unlike in Japanese, because
    // 每小时 follows the unit: "60 km/h" is "六十公里每小时".
    p.units = {
        U({"%", "％"}, "", "", G::plain, "百分之"),
        U({"km"}, "公里", "公里"),
        U({"m"}, "米", "米"),
        U({"cm"}, "厘米", "厘米"),
        U({"mm"}, "毫米", "毫米"),
        U({"m²", "㎡"}, "平方米", "平方米"),
        U({"kg"}, "公斤", "公斤"),
        U({"g"}, "克", "克"),
        U({"mg"}, "毫克", "毫克"),
        U({"t"}, "吨", "吨"),
        U({"l", "L"}, "升", "升"),
        U({"ml", "mL"}, "毫升", "毫升"),
        U({"°C", "℃"}, "摄氏度", "摄氏度", G::plain, "", "零下"),
        U({"km/h"}, "公里每小时", "公里每小时"),
        // Bills, chargers and appliances: the symbols as they are said.
        U({"kWh"}, "千瓦时", "千瓦时"),
        U({"kW"}, "千瓦", "千瓦"),
        U({"W"}, "瓦", "瓦"),
        U({"mAh"}, "毫安时", "毫安时"),
        U({"kcal"}, "千卡", "千卡"),
        U({"mmHg"}, "毫米汞柱", "毫米汞柱"),
    };
    // The plus sign of a country code is said before the digits: "+86" is "加八六".
    p.plus_word = "加";
    // 1 is said 幺 in telephone numbers.
    p.phone_digits = {"〇", "幺", "二", "三", "四", "五", "六", "七", "八", "九"};
    // The groups of a number follow each other as read: a comma written
    // between them would be a pause where the text has none.
    p.phone_group_separator = "";
    return p;
}

}  // namespace

// Finds a profile by its exact code. "fr" is found, while "FR" or "fr-CA" would throw, so a caller
// has to pass the bare two-letter code.
const LanguageProfile& language_profile(const std::string& language) {
    // A local static is built on the first call, once even when several threads arrive together,
    // and lives until the program ends. Being const, the vector never grows or moves its elements.
    static const std::vector<LanguageProfile> profiles{german(), spanish(), french(), hindi(), japanese(), chinese()};
    for (const auto& profile : profiles) {
        // The reference points into the static vector, so it stays valid after the call and the
        // caller must not try to free it. Callers share the same object.
        if (profile.language == language) return profile;
    }
    // An unknown language stops here with its name in the message, so no caller goes on with an
    // empty profile.
    throw std::runtime_error("no everyday grammar profile for " + language);
}

// Takes the profile by value, so the shared one from language_profile stays unchanged and the
// caller must use the returned copy. The nouns go into `lexicon_genders`, apart from the
// hand-written `counted_nouns`.
LanguageProfile with_lexicon_genders(LanguageProfile profile, const std::string& grammars_folder) {
    // Only French has a lexicon here. Other languages return before the folder is touched, so for
    // them it may be missing.
    if (profile.language != "fr") return profile;
    const std::string path = grammars_folder + "/fr/noun_genders.tsv";
    // Binary mode leaves line endings as they are on every platform. A file saved with CR LF would
    // therefore give "f\r" as the gender and be refused at its first row.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::string line;
    // Counts from 1, as editors do, so the number in an error message leads straight to the row. A
    // last row without a line break is still read.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::size_t tab = line.find('\t');
        // Takes everything after the first tab, so a row with a third column gives "m\tx" and
        // fails the check below. A row without a tab, a blank line included, yields a gender that
        // is neither f nor m and fails as well.
        const std::string gender = tab == std::string::npos ? "" : line.substr(tab + 1);
        // A tab in first place means the noun is missing. The first broken row ends the loading;
        // nothing is skipped, so a damaged file can't quietly shorten the lexicon.
        if (tab == 0 || (gender != "f" && gender != "m")) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": expected a noun, a tab and f or m");
        }
        // The check above has made sure that a tab was found, so this cuts off exactly the noun,
        // and that a gender other than "f" can only be "m". Rows are added in file order, and a
        // repeated noun is kept twice.
        profile.lexicon_genders.push_back({line.substr(0, tab), gender == "f" ? Gender::feminine : Gender::masculine});
    }
    // An empty file passes through the loop without an error, so it has to be caught here.
    if (profile.lexicon_genders.empty()) throw std::runtime_error(path + ": no nouns");
    return profile;
}

}  // namespace text_processing::fst::builder
