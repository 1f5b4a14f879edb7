// The everyday classes of Japanese, Chinese and Hindi that say digits one by
// one or a text by its parts: codes, labelled codes, e-mail and web addresses
// and mobile numbers written without separators.
#include "text_processing/fst/builder/asian_everyday_parts.h"

namespace text_processing::fst::builder {
namespace asian {

// ---- digits one by one ----

Fst asia_spelled_digits(const StringPairs& digit_pairs, const std::string& separator, int least, std::optional<int> most) {
    const Fst one = string_map(digit_pairs);
    const Fst next = concat({insert(separator), one});
    std::vector<Fst> parts{insert("text: \""), one};
    for (int i = 1; i < least; ++i) parts.push_back(next);
    if (most) {
        for (int i = least; i < *most; ++i) parts.push_back(optional(next));
    } else {
        parts.push_back(star(next));
    }
    parts.push_back(insert("\" "));
    return concat(std::move(parts));
}

// The digits of codes: ja, zh 〇一二…, hi शून्य एक दो….
std::vector<std::string> AsianEveryday::code_digit_words() const {
    // zh: a digit string writes its zero 〇 (二〇二六, 三〇五室); a number
    // says 零 (一千零五, 零点五).
    if (lang_ == "ja" || lang_ == "zh") return {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    std::vector<std::string> out;
    for (std::uint64_t d = 0; d <= 9; ++d) out.push_back(words(d));
    return out;
}

Fst AsianEveryday::spelled_digits(const std::vector<std::string>& digit_words, int least) const {
    return asia_spelled_digits(asia_digit_pairs(digit_words), separator(), least);
}

Fst AsianEveryday::spelled_digits(int least) const { return spelled_digits(code_digit_words(), least); }

// Digit words from `first` to 9, for a group that cannot start with 0.
StringPairs AsianEveryday::code_digit_pairs_from(int first) const {
    const std::vector<std::string> digit_words = code_digit_words();
    StringPairs pairs;
    for (int d = first; d <= 9; ++d) pairs.emplace_back(std::to_string(d), digit_words[static_cast<std::size_t>(d)]);
    return pairs;
}

// Exactly `count` more digits, each said on its own.
Fst AsianEveryday::spelled_tail(int count) const {
    const Fst next = concat({insert(separator()), string_map(code_digit_pairs_from(0))});
    std::vector<Fst> parts(static_cast<std::size_t>(count), next);
    return concat(std::move(parts));
}

// The digits after a first one already said, to the end of the piece.
Fst AsianEveryday::spelled_rest() const {
    return concat({plus(concat({insert(separator()), string_map(asia_digit_pairs(code_digit_words()))})), insert("\" ")});
}

// ---- codes ----

Fst AsianEveryday::capitals(int least, int most) const {
    std::vector<Fst> forms;
    for (int n = least; n <= most; ++n) {
        std::vector<Fst> letters(static_cast<std::size_t>(n), byte_class(asia_capital_byte));
        forms.push_back(concat(std::move(letters)));
    }
    return unite(std::move(forms));
}

// Codes said digit by digit or as their parts: flight, train and
// licence numbers, rooms, addresses and layouts.
Fst AsianEveryday::codes() const {
    std::vector<Fst> forms;
    if (lang_ == "zh") {
        // CA1831, G102, 京A12345: the letters as written, the digits one by
        // one; "G1020次": the measure word after a train's number is read
        // with it, so that the digits are not a count of trips.
        forms.push_back(concat({field_writer("text", capitals(1, 3)), spelled_digits(3),
                                optional(field_writer("text", any_of({"次", "号", "路"})))}));
        // 305室: a room is said digit by digit.
        forms.push_back(concat({spelled_digits(3), field_writer("text", any_of({"室", "房", "号房", "房间", "会议室", "号会议室", "教室",
                                                                                 "办公室", "病房", "宿舍", "实验室"}))}));
        // 05车: a number written with a leading zero.
        forms.push_back(costing(concat({insert("text: \"" + code_digit_words()[0]), remove("0"), spelled_rest()}), 0.05f));
    }
    if (lang_ == "ja") {
        // NH006便: a leading zero makes the digits a code, said as in a telephone number.
        StringPairs kana;
        for (int d = 0; d <= 9; ++d) kana.emplace_back(std::to_string(d), p_.phone_digits[static_cast<std::size_t>(d)]);
        forms.push_back(concat({field_writer("text", capitals(1, 3)), insert("text: \""),
                                concat({remove("0"), insert(p_.phone_digits[0]), plus(string_map(kana))}), insert("\" ")}));
        // B-2: a letter and a number joined by の.
        forms.push_back(concat({field_writer("text", capitals(1, 2)), remove("-"), text_piece("の"), field_writer("integer", integer())}));
        // 1-2-3 in an address: 一の二の三.
        const Fst part = field_writer("integer", concat({byte_class(asia_nonzero_byte), optional(asia_digit()),
                                                         optional(asia_digit()), optional(asia_digit())}));
        const Fst first = field_writer("integer", concat({byte_class(asia_nonzero_byte), optional(asia_digit())}));
        const Fst joined = concat({remove("-"), text_piece("の")});
        forms.push_back(concat({first, joined, part, joined, part}));
        // 5丁目8-2: the block and the house after the district's number,
        // 五丁目八の二, as in 5-8-2.
        forms.push_back(concat({first, field_writer("text", accept("丁目")), part, joined, part}));
        // 150-0001: a postcode, digit by digit.
        // 〒 before it is said 郵便番号.
        forms.push_back(concat({optional(concat({remove("〒"), text_piece("郵便番号")})), spelled_digits(3), remove("-"),
                                text_piece("の"), spelled_digits(4)}));
        // A7K3-0925, AB12CD34: letters and digits taking turns twice or
        // more, the digits one by one, a hyphen read の.
        const Fst letters = field_writer("text", capitals(1, 4));
        const Fst digits = spelled_digits(1);
        const Fst pair = concat({letters, digits});
        const Fst hyphen = concat({remove("-"), text_piece("の")});
        forms.push_back(concat({pair, plus(pair), optional(letters), star(concat({hyphen, unite({digits, plus(pair)})}))}));
        forms.push_back(concat({pair, plus(concat({hyphen, digits}))}));
        // 3LDK, 1K, 1R: rooms and their kinds.
        forms.push_back(concat({field_writer("integer", byte_class(asia_nonzero_byte)),
                                field_writer("text", any_of({"LDK", "SLDK", "DK", "K", "R", "LK"}))}));
    }
    if (lang_ == "hi") {
        // B4, Q3: the letters as they are named, then the number; with
        // three digits or more the digits one by one.
        const Fst letter = text_map(asia_capital_names(hindi_letter_names()));
        const Fst letters = concat({letter, optional(letter), optional(letter)});
        const Fst short_number = field_writer("integer", concat({byte_class(asia_nonzero_byte), optional(asia_digit())}));
        // AI-101, 6E-2134: a hyphen between them is not said.
        forms.push_back(concat({letters, optional(remove("-")), unite({short_number, spelled_digits(3)})}));
        // 221B, 12B, 2BHK: the number, then the letters by name.
        forms.push_back(concat({field_writer("integer", concat({byte_class(asia_nonzero_byte), optional(asia_digit()),
                                                              optional(asia_digit())})),
                                letters}));
        // #40512: a number.
        forms.push_back(concat({remove("#"), text_piece("नंबर"), unite({field_writer("integer", integer()), spelled_digits(5)})}));
        // ABCDE1234F (PAN), MH12AB1234 (a vehicle): letters, digits and
        // letters again, all said one by one.
        const Fst many_letters = concat({letter, star(letter)});
        const Fst digits = spelled_digits(1);
        forms.push_back(concat({many_letters, digits, many_letters, star(concat({digits, many_letters})), optional(digits)}));
        // INV-2025-0042, DL-3C-1234: three parts or more joined by
        // hyphens, which are not said.
        const Fst part = unite({many_letters, digits, concat({digits, many_letters}), concat({many_letters, digits})});
        const Fst joined = concat({remove("-"), part});
        forms.push_back(concat({many_letters, joined, plus(joined)}));
        // 1800-11-4000, 1800 180 1551: a toll-free number, digit by
        // digit, a pause between its groups.
        const std::vector<std::string> digit_words = code_digit_words();
        const Fst toll_free = concat({remove("1800"), text_piece(digit_words[1] + " " + digit_words[8] + " " + digit_words[0] + " " + digit_words[0])});
        const Fst group = concat({remove_any({"-", " "}), text_piece(p_.phone_group_separator), spelled_digits(2)});
        forms.push_back(concat({toll_free, group, plus(group)}));
        // 18001801551: written without its pauses.
        const std::string said_1800 = digit_words[1] + separator() + digit_words[8] + separator() + digit_words[0] + separator() + digit_words[0];
        forms.push_back(concat({remove("1800"), insert("text: \"" + said_1800), spelled_tail(6), optional(spelled_tail(1)), insert("\" ")}));
    }
    return unite(std::move(forms));
}

// The word that names a code, with the code: 订单号：2026…, 邮编：100080,
// 注文番号は1234…, ट्रेन नं. 12951, पिन 201301.
Fst AsianEveryday::labelled_codes() const {
    std::vector<Fst> forms;
    if (lang_ == "zh") {
        const Fst said_to_be = optional(field_writer("text", any_of({"：", ":", "是", "为"})));
        const Fst label = concat({field_writer("text", any_of({"号", "编", "码"})), said_to_be, optional(remove(" "))});
        // A mobile number stays grouped as one.
        forms.push_back(concat({label, unite({costing(spelled_digits(4), 0.05f), mobile()})}));
        // 取件码8-3-1026: a code in parts, the hyphens said 杠; dearer than
        // a mobile number in its groups (手机号是138-0013-8000).
        const Fst hyphen = concat({remove("-"), text_piece("杠")});
        forms.push_back(costing(concat({label, spelled_digits(1), plus(concat({hyphen, spelled_digits(1)}))}), 0.01f));
        // 房间号是1608, 门牌号1203: a room or a door is said digit by
        // digit, 1 as 幺, 0 as 〇 as in every other digit string.
        StringPairs room_digits;
        for (int d = 0; d <= 9; ++d) room_digits.emplace_back(std::to_string(d), p_.phone_digits[static_cast<std::size_t>(d)]);
        const Fst room_digit = string_map(room_digits);
        const Fst room_number = concat({insert("text: \""), room_digit, room_digit, plus(room_digit), insert("\" ")});
        forms.push_back(concat({field_writer("text", any_of({"房间号", "房号", "门牌号", "房间", "门牌", "房间号码", "门牌号码"})), said_to_be,
                                optional(remove(" ")), room_number}));
        // 拨打110, 分机802: a number to call, said as telephone digits.
        StringPairs phone;
        for (int d = 0; d <= 9; ++d) phone.emplace_back(std::to_string(d), p_.phone_digits[static_cast<std::size_t>(d)]);
        const Fst dialled = concat({insert("text: \""), string_map(phone), string_map(phone), plus(string_map(phone)), insert("\" ")});
        forms.push_back(concat({field_writer("text", any_of({"拨打", "致电", "请拨", "热线", "客服", "电话", "分机"})), optional(field_writer("text", any_of({"：", ":"}))),
                                unite({costing(dialled, 0.05f), mobile()})}));
    }
    if (lang_ == "ja") {
        const Fst label = concat({field_writer("text", accept("番号")), optional(field_writer("text", any_of({"は", "：", ":"})))});
        const Fst grouped = concat({spelled_digits(3), star(concat({remove("-"), text_piece("の"), spelled_digits(2)}))});
        forms.push_back(concat({label, grouped}));
    }
    if (lang_ == "hi") {
        const Fst space = remove(" ");
        const Fst number_word = unite({concat({remove("नं."), text_piece("नंबर")}), field_writer("text", any_of({"नंबर", "संख्या"}))});
        // Five digits or more after नं. are a code (PNR, account); a
        // train's number always is.
        // A mobile number stays grouped as one; a short number after नं.
        // is a count, never a year.
        forms.push_back(concat({number_word, space, unite({costing(spelled_digits(5), 0.05f), mobile()})}));
        forms.push_back(concat({number_word, space, field_writer("integer", concat({byte_class(asia_nonzero_byte),
                                                                                   optional(asia_digit()), optional(asia_digit()),
                                                                                   optional(asia_digit())}))}));
        forms.push_back(concat({field_writer("text", any_of({"ट्रेन", "गाड़ी", "ट्रेन/गाड़ी"})), space, number_word, space, spelled_digits(3)}));
        forms.push_back(concat({field_writer("text", any_of({"पिन", "पिनकोड", "पिन कोड"})), optional(field_writer("text", accept(":"))),
                                space, hindi_list_of(spelled_digits(6))}));
        // "मकान नं. 12/4", "फ़्लैट 7/3": a house or a flat, never a date.
        const Fst home = field_writer("text", any_of({"मकान", "फ़्लैट", "फ्लैट", "प्लॉट", "क्वार्टर", "दुकान", "कमरा", "ब्लॉक"}));
        const Fst slashed = hindi_slashed_numbers();
        forms.push_back(concat({number_word, space, slashed}));
        forms.push_back(concat({home, space, optional(concat({number_word, space})), slashed}));
        // "भोपाल - 462016", "पुणे – 411001": six digits after a place and a
        // hyphen, an en dash or an em dash are its PIN code.
        const Fst pin = concat({insert("text: \""), string_map(code_digit_pairs_from(1)), spelled_tail(5), insert("\" ")});
        forms.push_back(concat({field_writer("text", plus(byte_class(asia_non_ascii_byte))), optional(remove(" ")),
                                field_writer("text", any_of({"-", "\xE2\x80\x93", "\xE2\x80\x94"})), optional(remove(" ")), pin}));
        // A one-time password, a booking or an ID.
        forms.push_back(concat({field_writer("text", any_of({"OTP", "ओटीपी"})), optional(field_writer("text", accept(":"))), space,
                                spelled_digits(4)}));
        forms.push_back(concat({field_writer("text", any_of({"PNR", "पीएनआर", "ID", "आईडी"})), optional(field_writer("text", accept(":"))),
                                space, spelled_digits(5)}));
    }
    return unite(std::move(forms));
}

// ---- e-mail and web addresses ----

AsianEveryday::AddressWords AsianEveryday::address_words() const {
    if (lang_ == "hi") return {"ऐट", "डॉट", "स्लैश", "डैश", "अंडरस्कोर", "कोलन"};
    if (lang_ == "ja") return {"アット", "ドット", "スラッシュ", "ハイフン", "アンダースコア", "コロン"};
    return {"艾特", "点", "斜杠", "杠", "下划线", "冒号"};
}

Fst AsianEveryday::address() const {
    const AddressWords w = address_words();
    const Fst label = lang_ == "hi" ? hindi_address_label() : lang_ == "zh" ? chinese_address_label()
                                                                          : field_writer("text", plus(byte_class(asia_address_byte)));
    const auto said = [](const std::string& written, const std::string& spoken) {
        return concat({remove(written), text_piece(spoken)});
    };
    const Fst dot = said(".", w.dot);
    const Fst local_mark = unite({dot, said("-", w.dash), said("_", w.underscore)});
    const Fst local = concat({label, star(concat({local_mark, label}))});
    const Fst host_mark = unite({dot, said("-", w.dash)});
    const Fst host = concat({label, star(concat({host_mark, label})), dot, label});
    const Fst email = concat({local, said("@", w.at), host});
    const std::vector<std::string> domains{"com", "org", "net", "edu", "gov", "info", "io", "in", "cn", "jp", "de",
                                           "uk", "co", "me", "app", "dev"};
    const Fst known_domain = lang_ == "hi" ? text_map(hindi_address_words()) : field_writer("text", any_of(domains));
    const Fst known_host = concat({label, star(concat({host_mark, label})), dot, known_domain});
    const Fst scheme = remove_any({"http://", "https://"});
    const Fst path_part = concat({said("/", w.slash), optional(concat({label, star(concat({local_mark, label}))}))});
    const Fst path = star(path_part);
    const Fst url = unite({concat({scheme, host, path}), concat({known_host, path})});
    if (lang_ == "hi") {
        // A UPI address: a name or a number at a bank's handle, no dot.
        return unite({email, url, concat({local, said("@", w.at), label})});
    }
    return unite({email, url});
}

// A part of an address in Chinese text: its letters as written, its
// digits one by one as a telephone number's are (12306.cn 幺二三〇六点cn),
// so a site and its hotline in one line read alike.
Fst AsianEveryday::chinese_address_label() const {
    const Fst letters = field_writer("text", plus(byte_class([](int byte) {
                                         return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
                                     })));
    const Fst digits = spelled_digits(p_.phone_digits, 1);
    return unite({concat({letters, star(concat({digits, letters})), optional(digits)}),
                  concat({digits, star(concat({letters, digits})), optional(letters)})});
}

// The parts of web and e-mail addresses Hindi says as words.
StringPairs AsianEveryday::hindi_address_words() {
    return {{"com", "कॉम"}, {"org", "ऑर्ग"}, {"net", "नेट"}, {"edu", "एडु"}, {"gov", "गव"}, {"info", "इन्फ़ो"},
            {"io", "आई ओ"}, {"in", "इन"}, {"cn", "सी एन"}, {"jp", "जे पी"}, {"de", "डी ई"}, {"uk", "यू के"},
            {"co", "को"}, {"me", "मी"}, {"app", "ऐप"}, {"dev", "देव"}, {"nic", "निक"}, {"www", "डब्ल्यू डब्ल्यू डब्ल्यू"},
            {"mail", "मेल"}, {"gmail", "जीमेल"}, {"yahoo", "याहू"}, {"hotmail", "हॉटमेल"}, {"outlook", "आउटलुक"},
            {"rediffmail", "रेडिफ़मेल"}, {"google", "गूगल"}, {"help", "हेल्प"}, {"support", "सपोर्ट"},
            {"contact", "कॉन्टैक्ट"}, {"care", "केयर"}, {"service", "सर्विस"}, {"admin", "एडमिन"}, {"shop", "शॉप"},
            {"online", "ऑनलाइन"}, {"news", "न्यूज़"}, {"bank", "बैंक"}, {"pay", "पे"}, {"paytm", "पेटीएम"},
            {"example", "एग्ज़ाम्पल"}, {"hr", "एच आर"}, {"jobs", "जॉब्स"}, {"home", "होम"}, {"login", "लॉगिन"},
            {"india", "इंडिया"}, {"school", "स्कूल"}, {"office", "ऑफ़िस"}};
}

// Hindi names of the Latin letters.
StringPairs AsianEveryday::hindi_letter_names() {
    static const char* const spoken[] = {"ए", "बी", "सी", "डी", "ई", "एफ़", "जी", "एच", "आई", "जे", "के", "एल", "एम",
                                         "एन", "ओ", "पी", "क्यू", "आर", "एस", "टी", "यू", "वी", "डब्ल्यू", "एक्स", "वाई", "ज़ेड"};
    StringPairs names;
    for (int i = 0; i < 26; ++i) {
        names.emplace_back(std::string(1, static_cast<char>('A' + i)), spoken[i]);
        names.emplace_back(std::string(1, static_cast<char>('a' + i)), spoken[i]);
    }
    return names;
}

// A part of an address in Hindi text: a word Hindi has for it (कॉम,
// जीमेल), its letters by name where it cannot be said as a word (up to
// three letters, or no vowel after the first: upi, irctc), else as
// written, as the English reading keeps it.
Fst AsianEveryday::hindi_address_label() const {
    const Fst known = text_map(hindi_address_words());
    StringPairs consonants;
    for (const auto& [letter, name] : hindi_letter_names()) {
        if (std::string("aeiouAEIOU").find(letter) == std::string::npos) consonants.emplace_back(letter, name);
    }
    const Fst letter = string_map(hindi_letter_names());
    const Fst next = concat({insert(" "), letter});
    const Fst next_consonant = concat({insert(" "), string_map(consonants)});
    const Fst short_part = concat({letter, optional(next), optional(next)});
    const Fst unsayable = concat({letter, next_consonant, next_consonant, star(next_consonant)});
    const Fst spelled = concat({insert("text: \""), unite({short_part, unsayable}), insert("\" ")});
    const Fst as_written = field_writer("text", plus(byte_class(asia_address_byte)));
    return unite({known, costing(spelled, 0.01f), costing(as_written, 0.02f)});
}

// ---- telephone numbers written without separators ----

Fst AsianEveryday::mobile() const {
    StringPairs digit_words;
    for (int d = 0; d <= 9; ++d) {
        digit_words.emplace_back(std::to_string(d), p_.phone_digits.empty() ? words(static_cast<std::uint64_t>(d))
                                                                             : p_.phone_digits[static_cast<std::size_t>(d)]);
    }
    const Fst spoken_digit = string_map(digit_words);
    const std::string joiner = separator();
    const auto group = [&](const Fst& first, int count) {
        std::vector<Fst> parts{insert("text: \""), first};
        for (int i = 1; i < count; ++i) parts.push_back(concat({insert(joiner), spoken_digit}));
        parts.push_back(insert("\" "));
        return concat(std::move(parts));
    };
    const Fst pause = text_piece(p_.phone_group_separator);
    if (lang_ == "zh") {
        // 138 1234 5678, 138-1234-5678
        const Fst first = concat({remove("1"), insert(digit_words[1].second)});
        const Fst spaced = optional(remove_any({" ", "-"}));
        return concat({group(first, 3), spaced, pause, group(spoken_digit, 4), spaced, pause, group(spoken_digit, 4)});
    }
    if (lang_ == "hi") {
        // 98765 43210 or 9876543210
        StringPairs leads;
        for (int d = 6; d <= 9; ++d) leads.emplace_back(std::to_string(d), digit_words[static_cast<std::size_t>(d)].second);
        const Fst first = string_map(leads);
        // "98765-43210": a hyphen between the groups, which a range of
        // two numbers would read otherwise.
        return unite({concat({group(first, 5), optional(remove(" ")), pause, group(spoken_digit, 5)}),
                      costing(concat({group(first, 5), remove("-"), pause, group(spoken_digit, 5)}), -0.05f)});
    }
    // ja: 090 1234 5678 as 11 digits
    const Fst zero = concat({remove("0"), insert(digit_words[0].second)});
    return concat({group(zero, 3), pause, group(spoken_digit, 4), pause, group(spoken_digit, 4)});
}

}  // namespace asian

}  // namespace text_processing::fst::builder
