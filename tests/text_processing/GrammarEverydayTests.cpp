// Everyday written text in six languages, each case written down as a
// careful native reader says it: money, percent, clock times, dates and
// years, ordinals, measures, telephone numbers and numbers agreeing with
// the noun they count.
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_processing::fst {
namespace {

// Both strings are literals in the tables below, so plain pointers stay valid for the whole run.
// The two sides are compared byte for byte in the end, which makes spacing, punctuation and the
// choice between look-alike characters part of the expected reading.
struct EverydayCase {
    const char* written;
    const char* spoken;
};

// Calls the C interface and turns its answer into a value the test can own. A null result becomes
// an empty optional, so a text that got no reading stays distinct from one read as an empty
// string.
std::optional<std::string> everydaySpoken(const std::string& text, const char* language) {
    char* result = nemo_tn_fst(text.c_str(), language);
    if (result == nullptr) return std::nullopt;
    // The copy has to come before the release: the buffer goes back to the library through its own
    // function, after which the pointer is dead.
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

// Runs one language's table through everydaySpoken. EXPECT_EQ lets the loop go on after a
// mismatch, so one run shows every wrong case, and the trace names language and written text
// because the failing line is the same for all.
void expectEveryday(const char* language, const std::vector<EverydayCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(language) + ": " + c.written);
        // Wrapping the expected text in an optional lets a null result fail as an ordinary
        // mismatch; dereferencing the result would be undefined in that case.
        EXPECT_EQ(everydaySpoken(c.written, language), std::optional<std::string>(c.spoken));
    }
}

// Digits are read by their role: 2024 before 年 goes digit by digit as 二〇二四, while 1001 alone is a
// quantity, 一千零一. Telephone numbers say 1 as 幺. A minus is 零下 before a temperature but 负 before a
// percentage, and 12.50 loses its last zero in 十二点五元.
TEST(GrammarEveryday, Chinese) {
    expectEveryday("zh", {
        {"¥12.50", "十二点五元"},
        {"12.50元", "十二点五元"},
        {"￥100", "一百元"},
        {"¥0.5", "零点五元"},
        {"¥12.05", "十二点零五元"},
        {"$5", "五美元"},
        {"€1,200", "一千二百欧元"},
        {"50%", "百分之五十"},
        {"3.5%", "百分之三点五"},
        {"-2%", "负百分之二"},
        {"增长了12%", "增长了百分之十二"},
        {"2024年", "二〇二四年"},
        {"2024年3月5日", "二〇二四年三月五日"},
        {"2024-03-05", "二〇二四年三月五日"},
        {"2024/3/5", "二〇二四年三月五日"},
        {"1998年出生", "一九九八年出生"},
        {"10:30", "十点三十分"},
        {"2:05", "两点零五分"},
        {"下午3:00", "下午三点"},
        {"10点30分", "十点三十分"},
        {"5km", "五公里"},
        {"25°C", "二十五摄氏度"},
        {"-5°C", "零下五摄氏度"},
        {"100m²", "一百平方米"},
        {"3kg", "三公斤"},
        {"138-1234-5678", "幺三八幺二三四五六七八"},
        {"010-12345678", "〇幺〇幺二三四五六七八"},
        {"1001", "一千零一"},
        {"100000001", "一亿零一"},
        {"3.14", "三点一四"},
        {"第3名", "第三名"},
        {"1,000,000", "一百万"},
        {"我花了¥1,500.00。", "我花了一千五百元。"},
        {"气温是-5°C，湿度60%。", "气温是零下五摄氏度，湿度百分之六十。"},
    });
}

// An amount of 1,000 yen is 千円 with no 一 in front, yet 10,000 is 一万. Minutes of zero vanish, so
// 10:00 is 十時, while 9:05 is 九時五分. Telephone digits are spelled in katakana with の standing for
// each hyphen, and km/h puts 時速 ahead of the number.
TEST(GrammarEveryday, Japanese) {
    expectEveryday("ja", {
        {"50%オフ", "五十パーセントオフ"},
        {"3.5", "三点五"},
        {"12.5%", "十二点五パーセント"},
        {"¥1,000", "千円"},
        {"1,000円", "千円"},
        {"￥500", "五百円"},
        {"$5", "五ドル"},
        {"$12.50", "十二ドル五十セント"},
        {"€30", "三十ユーロ"},
        {"10:30", "十時三十分"},
        {"10:00", "十時"},
        {"9:05", "九時五分"},
        {"午後3時", "午後三時"},
        {"2024年3月5日", "二千二十四年三月五日"},
        {"2024/3/5", "二千二十四年三月五日"},
        {"2024-03-05", "二千二十四年三月五日"},
        {"5km", "五キロメートル"},
        {"3kg", "三キログラム"},
        {"25℃", "二十五度"},
        {"25°C", "二十五度"},
        {"100km/h", "時速百キロメートル"},
        {"20m²", "二十平方メートル"},
        {"2GB", "二ギガバイト"},
        {"03-1234-5678", "ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"-3", "マイナス三"},
        {"3人", "三人"},
        {"第1回", "第一回"},
        {"10,000", "一万"},
        {"2024年3月5日午後3時に¥1,500を払いました。", "二千二十四年三月五日午後三時に千五百円を払いました。"},
        {"気温は-5℃です。", "気温はマイナス五度です。"},
    });
}

// The dot after a number is an ordinal mark only in context, and the ending follows the words
// around it: "5. Mai" gives fünfter, "Am 5. Januar" fünften, "der 3. Oktober" dritte, while in "Es
// sind 3. Dann" it closes the sentence. One likewise changes with noun and preposition: eine
// Stunde, but seit einer Woche.
TEST(GrammarEveryday, German) {
    expectEveryday("de", {
        {"12,50 €", "zwölf Euro fünfzig"},
        {"1 €", "ein Euro"},
        {"0,99 €", "neunundneunzig Cent"},
        {"€ 5", "fünf Euro"},
        {"1.000 EUR", "eintausend Euro"},
        {"$20", "zwanzig Dollar"},
        {"Das kostet 12,50 €.", "Das kostet zwölf Euro fünfzig."},
        {"50 %", "fünfzig Prozent"},
        {"3,5%", "drei Komma fünf Prozent"},
        {"10:30 Uhr", "zehn Uhr dreißig"},
        {"10 Uhr", "zehn Uhr"},
        {"1:00 Uhr", "ein Uhr"},
        {"14.05 Uhr", "vierzehn Uhr fünf"},
        {"um 18:45", "um achtzehn Uhr fünfundvierzig"},
        {"Am 5. Januar 2024", "Am fünften Januar zweitausendvierundzwanzig"},
        {"der 3. Oktober", "der dritte Oktober"},
        {"5. Mai", "fünfter Mai"},
        {"am 01.02.2023", "am ersten Februar zweitausenddreiundzwanzig"},
        {"im Jahr 1985", "im Jahr neunzehnhundertfünfundachtzig"},
        {"März 1999", "März neunzehnhundertneunundneunzig"},
        {"2024-01-05", "fünfter Januar zweitausendvierundzwanzig"},
        {"5 km", "fünf Kilometer"},
        {"1 kg", "ein Kilogramm"},
        {"1 t", "eine Tonne"},
        {"-3 °C", "minus drei Grad Celsius"},
        {"80 m²", "achtzig Quadratmeter"},
        {"1,5 h", "eins Komma fünf Stunden"},
        {"030 1234567", "null drei null, eins zwei drei vier fünf sechs sieben"},
        {"+49 30 1234567", "plus vier neun, drei null, eins zwei drei vier fünf sechs sieben"},
        {"1985", "neunzehnhundertfünfundachtzig"},
        {"Der 1. Platz geht an Anna.", "Der erste Platz geht an Anna."},
        {"am 2. Tag", "am zweiten Tag"},
        {"die 40. Woche", "die vierzigste Woche"},
        {"Es sind 3. Dann", "Es sind drei. Dann"},
        {"1 Million", "eine Million"},
        {"Es dauert 1 Stunde.", "Es dauert eine Stunde."},
        {"seit 1 Woche", "seit einer Woche"},
        {"nach 1 Jahr", "nach einem Jahr"},
        {"Ruf mich unter 0171 2345678 an!", "Ruf mich unter null eins sieben eins, zwei drei vier fünf sechs sieben acht an!"},
    });
}

// The number agrees with the noun that follows: 21 is veintiuna before casas, veintiún before
// libros, and veintiuno when alone or before "para", which is no counted noun. A dot groups
// thousands, so 1.234 is over a thousand, and a comma marks decimals. 05/01/2024 is day first, the
// fifth of January.
TEST(GrammarEveryday, Spanish) {
    expectEveryday("es", {
        {"12,50 €", "doce euros con cincuenta céntimos"},
        {"1 €", "un euro"},
        {"21 €", "veintiún euros"},
        {"$5", "cinco dólares"},
        {"0,50 €", "cincuenta céntimos"},
        {"1.000.000 €", "un millón de euros"},
        {"1 £", "una libra"},
        {"50 %", "cincuenta por ciento"},
        {"1.234 personas", "mil doscientas treinta y cuatro personas"},
        {"21 casas", "veintiuna casas"},
        {"21 libros", "veintiún libros"},
        {"200 páginas", "doscientas páginas"},
        {"1 semana", "una semana"},
        {"Tengo 31 años.", "Tengo treinta y un años."},
        {"10:30", "diez y media"},
        {"1:15", "una y cuarto"},
        {"a las 9:00", "a las nueve en punto"},
        {"5 de enero de 2024", "cinco de enero de dos mil veinticuatro"},
        {"05/01/2024", "cinco de enero de dos mil veinticuatro"},
        {"2024-01-05", "cinco de enero de dos mil veinticuatro"},
        {"marzo de 1999", "marzo de mil novecientos noventa y nueve"},
        {"1º", "primero"},
        {"3ª", "tercera"},
        {"5 km", "cinco kilómetros"},
        {"1 km", "un kilómetro"},
        {"21 t", "veintiuna toneladas"},
        {"25 °C", "veinticinco grados Celsius"},
        {"+34 912 345 678", "más tres cuatro, nueve uno dos, tres cuatro cinco, seis siete ocho"},
        {"21", "veintiuno"},
        {"Tengo 1 hermano y 1 hermana.", "Tengo un hermano y una hermana."},
        {"Son 31 días.", "Son treinta y un días."},
        {"Hay 21 para ti.", "Hay veintiuno para ti."},
        {"Llámame al 612 345 678.", "Llámame al seis uno dos, tres cuatro cinco, seis siete ocho."},
    });
}

// Heures, personnes and pages make a final one feminine, as in vingt-et-une heures, against un
// euro. Both "1er mai" and "le 1 mai" are premier, though "5 janvier" stays a cardinal. The s of
// quatre-vingts is kept before mètres but dropped in quatre-vingt-une. The telephone number is
// read in pairs, 06 as zéro six.
TEST(GrammarEveryday, French) {
    expectEveryday("fr", {
        {"12,50 €", "douze euros cinquante"},
        {"1 €", "un euro"},
        {"0,50 €", "cinquante centimes"},
        {"1 000 000 €", "un million d'euros"},
        {"$5", "cinq dollars"},
        {"50 %", "cinquante pour cent"},
        {"10h30", "dix heures trente"},
        {"1h05", "une heure cinq"},
        {"21h", "vingt-et-une heures"},
        {"10:30", "dix heures trente"},
        {"14 h 15", "quatorze heures quinze"},
        {"5 janvier 2024", "cinq janvier deux mille vingt-quatre"},
        {"1er mai", "premier mai"},
        {"le 1 mai", "le premier mai"},
        {"05/01/2024", "cinq janvier deux mille vingt-quatre"},
        {"2024-01-05", "cinq janvier deux mille vingt-quatre"},
        {"3e", "troisième"},
        {"21 personnes", "vingt-et-une personnes"},
        {"81 pages", "quatre-vingt-une pages"},
        {"1 semaine", "une semaine"},
        {"5 km", "cinq kilomètres"},
        {"1 km", "un kilomètre"},
        {"-5 °C", "moins cinq degrés Celsius"},
        {"80 m²", "quatre-vingts mètres carrés"},
        {"1,5 kg", "un virgule cinq kilogrammes"},
        {"06 12 34 56 78", "zéro six douze trente-quatre cinquante-six soixante-dix-huit"},
        {"Il a 71 ans.", "Il a soixante-et-onze ans."},
        {"21", "vingt-et-un"},
    });
}

// Commas group as in India: 1,00,000 is एक लाख, and 12,34,567 splits into 12 lakh, 34 thousand and
// 567. Half past has its own word, so 10:30 is साढ़े दस बजे, while 10:20 spells out its minutes.
// The year 1947 is read in hundreds, 2024 in thousands. One rupee takes रुपया, larger sums रुपये.
TEST(GrammarEveryday, Hindi) {
    expectEveryday("hi", {
        {"₹500", "पाँच सौ रुपये"},
        {"₹1", "एक रुपया"},
        {"₹12.50", "बारह रुपये पचास पैसे"},
        {"Rs. 100", "एक सौ रुपये"},
        {"₹1,00,000", "एक लाख रुपये"},
        {"1,00,000", "एक लाख"},
        {"12,34,567", "बारह लाख चौंतीस हज़ार पाँच सौ सड़सठ"},
        {"50%", "पचास प्रतिशत"},
        {"$5", "पाँच डॉलर"},
        {"10:30", "साढ़े दस बजे"},
        {"10:20", "दस बजकर बीस मिनट"},
        {"10:00", "दस बजे"},
        {"15 अगस्त 1947", "पन्द्रह अगस्त उन्नीस सौ सैंतालीस"},
        {"26/01/1950", "छब्बीस जनवरी उन्नीस सौ पचास"},
        {"2024-01-26", "छब्बीस जनवरी दो हज़ार चौबीस"},
        {"सन् 1985", "सन् उन्नीस सौ पचासी"},
        {"2024", "दो हज़ार चौबीस"},
        {"5 km", "पाँच किलोमीटर"},
        {"2 kg", "दो किलोग्राम"},
        {"2 h", "दो घंटे"},
        {"37°C", "सैंतीस डिग्री सेल्सियस"},
        {"5वाँ", "पाँचवाँ"},
        {"10वीं कक्षा", "दसवीं कक्षा"},
        {"1ला", "पहला"},
        {"2.5", "दो दशमलव पाँच"},
        {"+91 98765 43210", "प्लस नौ एक, नौ आठ सात छह पाँच, चार तीन दो एक शून्य"},
        {"-5", "ऋण पाँच"},
        {"सुबह 10:30 बजे मिलते हैं।", "सुबह साढ़े दस बजे मिलते हैं।"},
        {"इसकी कीमत ₹1,50,000 है।", "इसकी कीमत एक लाख पचास हज़ार रुपये है।"},
    });
}

}  // namespace
}  // namespace text_processing::fst
