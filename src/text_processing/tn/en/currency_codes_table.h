// ISO currency codes written before or after an amount, as in invoices and
// price lists ("AUD 40", "CHF 120", "200 GBP"), and the words they are read
// with. The one table the written sentence path, the English grammar and the
// speech library's English reader take them from. Header only: the grammar
// builder, a host tool, takes the table without the library. Codes that are
// as often something else before a number ("PHP 8", "ALL 3") are left out.
#pragma once

namespace text_processing::tn::en::currency_codes {

struct CurrencyCode {
    const char* code;
    const char* one;
    const char* several;
    const char* one_minor;
    const char* several_minor;
};

inline constexpr CurrencyCode CURRENCY_CODES[] = {
    {"USD", "dollar", "dollars", "cent", "cents"},
    {"EUR", "euro", "euros", "cent", "cents"},
    {"GBP", "pound", "pounds", "penny", "pence"},
    {"JPY", "yen", "yen", "sen", "sen"},
    {"KRW", "won", "won", "jeon", "jeon"},
    {"AUD", "australian dollar", "australian dollars", "cent", "cents"},
    {"CAD", "canadian dollar", "canadian dollars", "cent", "cents"},
    {"NZD", "new zealand dollar", "new zealand dollars", "cent", "cents"},
    {"HKD", "hong kong dollar", "hong kong dollars", "cent", "cents"},
    {"SGD", "singapore dollar", "singapore dollars", "cent", "cents"},
    {"TWD", "new taiwan dollar", "new taiwan dollars", "cent", "cents"},
    {"CHF", "swiss franc", "swiss francs", "centime", "centimes"},
    {"CNY", "yuan", "yuan", "fen", "fen"},
    {"INR", "indian rupee", "indian rupees", "paisa", "paise"},
    {"PKR", "pakistani rupee", "pakistani rupees", "paisa", "paise"},
    {"SEK", "swedish krona", "swedish kronor", "ore", "ore"},
    {"NOK", "norwegian krone", "norwegian kroner", "ore", "ore"},
    {"DKK", "danish krone", "danish kroner", "ore", "ore"},
    {"PLN", "polish zloty", "polish zlotys", "grosz", "groszy"},
    {"CZK", "czech koruna", "czech korunas", "haler", "halers"},
    {"HUF", "hungarian forint", "hungarian forints", "filler", "fillers"},
    {"RON", "romanian leu", "romanian lei", "ban", "bani"},
    {"BGN", "bulgarian lev", "bulgarian leva", "stotinka", "stotinki"},
    {"TRY", "turkish lira", "turkish liras", "kurus", "kurus"},
    {"RUB", "russian ruble", "russian rubles", "kopek", "kopeks"},
    {"UAH", "ukrainian hryvnia", "ukrainian hryvnias", "kopiyka", "kopiykas"},
    {"MXN", "mexican peso", "mexican pesos", "centavo", "centavos"},
    {"BRL", "brazilian real", "brazilian reais", "centavo", "centavos"},
    {"ARS", "argentine peso", "argentine pesos", "centavo", "centavos"},
    {"CLP", "chilean peso", "chilean pesos", "centavo", "centavos"},
    {"COP", "colombian peso", "colombian pesos", "centavo", "centavos"},
    {"ZAR", "south african rand", "south african rand", "cent", "cents"},
    {"EGP", "egyptian pound", "egyptian pounds", "piastre", "piastres"},
    {"NGN", "nigerian naira", "nigerian naira", "kobo", "kobo"},
    {"KES", "kenyan shilling", "kenyan shillings", "cent", "cents"},
    {"AED", "emirati dirham", "emirati dirhams", "fils", "fils"},
    {"SAR", "saudi riyal", "saudi riyals", "halala", "halalas"},
    {"QAR", "qatari riyal", "qatari riyals", "dirham", "dirhams"},
    {"ILS", "israeli shekel", "israeli shekels", "agora", "agorot"},
    {"THB", "thai baht", "thai baht", "satang", "satang"},
    {"MYR", "malaysian ringgit", "malaysian ringgit", "sen", "sen"},
    {"IDR", "indonesian rupiah", "indonesian rupiahs", "sen", "sen"},
    {"VND", "vietnamese dong", "vietnamese dong", "hao", "hao"},
};

}  // namespace text_processing::tn::en::currency_codes
