// Whole Spanish sentences of the kind found in e-mails, receipts, news and
// chats, each written down as a Spanish reader says it: ranges, fractions,
// titles and abbreviations, addresses on the web, years, decimals, ordinal
// marks, money, percent, clock times, dates and measures side by side.
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_processing::fst {
namespace {

// One table row: the sentence handed to the normaliser and the whole text expected back. The
// pointers own nothing. The rows below use string literals, which live as long as the program, so
// copying a row is cheap; a pointer into a temporary std::string would dangle.
struct SpanishSentence {
    const char* written;
    const char* spoken;
};

// Runs one sentence through the C interface with the language fixed to "es". A null result becomes
// nullopt, so a failed call stays distinct from an empty reading and cannot equal an expected
// sentence.
std::optional<std::string> spanishSpoken(const std::string& text) {
    char* result = nemo_tn_fst(text.c_str(), "es");
    // This check has to come first: building a std::string from a null pointer is undefined
    // behaviour.
    if (result == nullptr) return std::nullopt;
    // The text is copied before the buffer goes back through nemo_free_string; after that call
    // result must not be read.
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

void expectSpanishSentences(const std::vector<SpanishSentence>& sentences) {
    for (const auto& s : sentences) {
        // The trace lasts for one turn of the loop, so a failure is labelled with its own sentence
        // and not with an earlier one.
        SCOPED_TRACE(s.written);
        // Wrapping the expected text in an optional compares contents, not addresses. EXPECT_EQ
        // does not stop the test, so later rows still run after a mismatch.
        EXPECT_EQ(spanishSpoken(s.written), std::optional<std::string>(s.spoken));
    }
}

// A hyphen and an en dash both become "a". The noun after a range shapes its lower number too: 1–2
// semanas gives "una a dos", 21-25 € gives "veintiún a veinticinco". Half agrees as well, "medio
// litro" but "media hora".
TEST(EverydaySentencesSpanish, RangesAndFractions) {
    expectSpanishSentences({
        {"El curso es para niños de 7-9 años.", "El curso es para niños de siete a nueve años."},
        {"La entrega tarda 1–2 semanas.", "La entrega tarda una a dos semanas."},
        {"El descuento es del 10-15 %.", "El descuento es del diez a quince por ciento."},
        {"La tienda abre de 9:00-14:00 y la entrada cuesta 21-25 €.",
         "La tienda abre de nueve a catorce y la entrada cuesta veintiún a veinticinco euros."},
        {"Añade 3/4 de taza de azúcar y 1/2 litro de leche.", "Añade tres cuartos de taza de azúcar y medio litro de leche."},
        {"Esperamos 1/2 hora en la puerta.", "Esperamos media hora en la puerta."},
        {"El Sr. Pérez pagó 2/3 del total.", "El señor Pérez pagó dos tercios del total."},
    });
}

// The point of "Sr." or "pág." vanishes with the expansion, while the one in a final "etc." also
// closes the sentence and stays. Before "izquierda" the ordinal keeps its full form, "tercero".
TEST(EverydaySentencesSpanish, TitlesAndAbbreviations) {
    expectSpanishSentences({
        {"El Sr. García y la Sra. López llegan a las 9:30.", "El señor García y la señora López llegan a las nueve y media."},
        {"La Dra. Ruiz vuelve el 2 de enero.", "La doctora Ruiz vuelve el dos de enero."},
        {"Consulta la pág. 45 del manual.", "Consulta la página cuarenta y cinco del manual."},
        {"Vivo en la Avda. de América, 3.º izquierda.", "Vivo en la avenida de América, tercero izquierda."},
        {"Trae pan, queso, vino, etc.", "Trae pan, queso, vino, etcétera."},
    });
}

TEST(EverydaySentencesSpanish, AddressesOnTheWeb) {
    expectSpanishSentences({
        {"Escríbeme a maria.lopez@correo.es y te contesto.", "Escríbeme a maria punto lopez arroba correo punto es y te contesto."},
        {"Más información en la pág. 3 o en www.renfe.es.",
         "Más información en la página tres o en uve doble uve doble uve doble punto renfe punto es."},
        {"Visita https://www.ejemplo.com/contacto hoy.",
         "Visita uve doble uve doble uve doble punto ejemplo punto com barra contacto hoy."},
    });
}

// Two decimals are read as one number, 2,75 as "setenta y cinco", unless a zero leads, 3,05 as
// "cero cinco". Three decimals without a unit go digit by digit.
TEST(EverydaySentencesSpanish, YearsDecimalsAndOrdinalMarks) {
    expectSpanishSentences({
        {"Nació en 1992 en Sevilla.", "Nació en mil novecientos noventa y dos en Sevilla."},
        {"Entre 1990 y 1995 vivió en Lima.", "Entre mil novecientos noventa y mil novecientos noventa y cinco vivió en Lima."},
        {"Mide 2,75 m de alto.", "Mide dos coma setenta y cinco metros de alto."},
        {"La tasa subió un 2,75 % en marzo.", "La tasa subió un dos coma setenta y cinco por ciento en marzo."},
        {"El valor es 3,05 exactamente.", "El valor es tres coma cero cinco exactamente."},
        {"Pi vale 3,141 más o menos.", "Pi vale tres coma uno cuatro uno más o menos."},
        {"Quedó en 1.er lugar y su hermano en 3.er puesto.", "Quedó en primer lugar y su hermano en tercer puesto."},
        {"Vive en el 1.er piso.", "Vive en el primer piso."},
    });
}

// The point in 1.250 groups thousands while the comma in 4,20 parts euros from cents. Telephone
// groups are kept apart by commas. 21 follows its noun: "veintiún libros", "veintiuna revistas".
TEST(EverydaySentencesSpanish, MoneyTimesDatesAndMeasures) {
    expectSpanishSentences({
        {"El ticket: 2 cafés a 1,50 € y 1 tostada, total 4,20 €.",
         "El ticket: dos cafés a un euro con cincuenta céntimos y una tostada, total cuatro euros con veinte céntimos."},
        {"La temperatura bajará a -2 °C esta noche.", "La temperatura bajará a menos dos grados Celsius esta noche."},
        {"Llámame al 612 345 678 después de las 18:00.",
         "Llámame al seis uno dos, tres cuatro cinco, seis siete ocho después de las dieciocho en punto."},
        {"El 15 de mayo de 2024 cerramos a las 14:00.", "El quince de mayo de dos mil veinticuatro cerramos a las catorce en punto."},
        {"El precio es de 1.250 € al mes.", "El precio es de mil doscientos cincuenta euros al mes."},
        {"El 40 % de los votos fue para el partido.", "El cuarenta por ciento de los votos fue para el partido."},
        {"El archivo pesa 3,5 GB.", "El archivo pesa tres coma cinco gigabytes."},
        {"Compré 21 libros y 21 revistas.", "Compré veintiún libros y veintiuna revistas."},
        {"Recorrimos 12,5 km en 2 h.", "Recorrimos doce coma cinco kilómetros en dos horas."},
        {"Se vendieron 2.000 entradas en 2 días.", "Se vendieron dos mil entradas en dos días."},
    });
}

// What the grammar cannot read ("4b", "3.1.4") stays as written; the rest of
// the sentence is read around it.
TEST(EverydaySentencesSpanish, AroundTokensLeftAsWritten) {
    // The unread code stands before the other tokens, so these rows show that skipping "4b" or
    // "X200" does not stop the range, title, fraction, measure and ordinal after it from being
    // read.
    expectSpanishSentences({
        {"Oficina 4b, de 7-9 años, el Sr. Gil paga 3/4 del total.",
         "Oficina 4b, de siete a nueve años, el señor Gil paga tres cuartos del total."},
        {"El modelo X200 mide 2,75 m y llegó en 1.er lugar.",
         "El modelo X200 mide dos coma setenta y cinco metros y llegó en primer lugar."},
    });
}

// Hours, minutes and seconds are a time taken: each part named, the last
// after "y", a part that is zero left out. A clock time keeps its reading.
TEST(EverydaySentencesSpanish, TimesTakenInHoursMinutesAndSeconds) {
    // With a zero part gone, "y" moves to the last part left: 1:30:00 has no seconds and gives
    // "una hora y treinta minutos". Hours are feminine and minutes masculine, hence "veintiuna
    // horas un minuto" for 21:01:01.
    expectSpanishSentences({
        {"Llegó a la meta en 4:12:09", "Llegó a la meta en cuatro horas doce minutos y nueve segundos"},
        {"Duró 21:01:01.", "Duró veintiuna horas un minuto y un segundo."},
        {"Tardó 0:59:59.", "Tardó cincuenta y nueve minutos y cincuenta y nueve segundos."},
        {"La película dura 2:00:00.", "La película dura dos horas."},
        {"Tardó 1:30:00.", "Tardó una hora y treinta minutos."},
        {"A las 10:30 empieza.", "A las diez y media empieza."},
    });
}

// After "a las", "a la", "desde las", "hasta las" or "son las" h:mm:ss is a
// time of day, the clock's reading with the seconds after it; elsewhere a
// time taken.
TEST(EverydaySentencesSpanish, HoursMinutesAndSecondsOfADayOrTaken) {
    // A full hour takes "en punto" when its seconds are zero, as in 9:00:00, but not in 18:00:21,
    // where the seconds follow at once. The last two rows have no such cue and keep the reading of
    // a time taken.
    expectSpanishSentences({
        {"A las 14:30:15 llegó.", "A las catorce y media y quince segundos llegó."},
        {"Salió a la 1:05:01.", "Salió a la una y cinco y un segundo."},
        {"Abre desde las 9:00:00 hasta las 18:00:21.",
         "Abre desde las nueve en punto hasta las dieciocho y veintiún segundos."},
        {"Son las 14:30:00.", "Son las catorce y media."},
        {"Llegó a la meta en 4:12:09", "Llegó a la meta en cuatro horas doce minutos y nueve segundos"},
        {"Tardó 0:59:59.", "Tardó cincuenta y nueve minutos y cincuenta y nueve segundos."},
    });
}

}  // namespace
}  // namespace text_processing::fst
