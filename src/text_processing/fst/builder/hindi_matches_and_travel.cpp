#include "text_processing/fst/builder/hindi_matches_and_travel.h"

#include "text_processing/fst/builder/asian_everyday_parts.h"

#include <cstdint>
#include <string>
#include <utility>

namespace text_processing::fst::builder {
namespace {

using asian::asia_class;
using asian::asia_non_ascii_byte;
using asian::asia_nonzero_byte;

class HindiMatchesAndTravel {
public:
    HindiMatchesAndTravel(const NumberTables& tables, const StringPairs& letter_names)
        : tables_(tables), digits_(digit_pairs(tables)), capitals_(asian::asia_capital_names(letter_names)) {}

    std::vector<TokenClass> classes() const {
        // One token for the number with the words that tell its kind, so it
        // costs less than the range, fraction or count reading of the
        // number beside the same words.
        return {{asia_class(match_scores()), 0.9f, "match score"},
                {asia_class(cricket_scores()), 0.9f, "cricket score"},
                {asia_class(transport_numbers()), 0.9f, "train or flight number"},
                {asia_class(match_formats()), 0.9f, "match format"}};
    }

private:
    static StringPairs digit_pairs(const NumberTables& tables) {
        std::vector<std::string> digit_words;
        for (std::uint64_t d = 0; d <= 9; ++d) digit_words.push_back(tables.words(d));
        return asian::asia_digit_pairs(digit_words);
    }

    // A side of a score or a cricket team's runs, 0 to 999, said as a
    // number: 0 शून्य.
    Fst score_side() const {
        const Fst digit = byte_class(is_ascii_digit);
        return field_writer("integer", unite({accept("0"), concat({byte_class(asia_nonzero_byte), optional(digit), optional(digit)})}));
    }

    // One of `first`, then perhaps a word of any kind ("से रोमांचक जीत",
    // "से टेस्ट सीरीज़ में हराया"), then one of `second`.
    static Fst words_after(const std::vector<std::string>& first, const std::vector<std::string>& second, bool word_between = false) {
        const Fst between = word_between ? optional(concat({field_writer("text", plus(byte_class(asia_non_ascii_byte))), remove(" ")}))
                                         : insert("");
        return concat({remove(" "), field_writer("text", any_of(first)), remove(" "), between, field_writer("text", any_of(second))});
    }

    // "स्कोर", "स्कोर:" before a score.
    static Fst score_word(const std::vector<std::string>& words) {
        return concat({field_writer("text", any_of(words)), optional(field_writer("text", accept(":"))), remove(" ")});
    }

    // What is said after "से" of a score: winning, losing, leading, a draw,
    // or what was won.
    static std::vector<std::string> results_after_se() {
        std::vector<std::string> words;
        for (const char* stem : {"जीत", "हार", "हरा", "पिछड़"}) {
            for (const char* ending : {"", "ा", "ी", "ीं", "े", "कर", "ने", "ना"}) words.push_back(std::string(stem) + ending);
        }
        for (const char* ending : {"या", "ई", "ए", "ते"}) words.push_back(std::string("हरा") + ending);
        words.insert(words.end(), {"मात", "पराजित", "शिकस्त", "पटखनी", "रौंदा", "रौंदकर", "अपने", "आगे", "पीछे", "बढ़त", "बराबरी",
                                   "बराबर", "ड्रॉ", "ड्रा", "बाज़ी", "बाजी", "मैच", "मुक़ाबला", "मुकाबला", "सीरीज़", "सीरीज", "क्लीन"});
        return words;
    }

    // "3-0 से हराया" तीन शून्य से हराया, "6-4, 6-3 से जीता", "1-1 की बराबरी",
    // "स्कोर 0-0": the sides of a score are said one after the other. A
    // range ("2-3 बार", "10-15 मिनट") keeps its से; what follows the
    // numbers, or स्कोर before them, tells a score.
    Fst match_scores() const {
        const Fst dash = unite({remove("-"), remove("\xE2\x80\x93")});
        const Fst score = concat({score_side(), dash, score_side()});
        // Sets of a tennis match, the comma kept.
        const Fst scores = concat({score, star(concat({remove(","), text_piece(","), remove(" "), score}))});
        const Fst results = unite({
            words_after({"से"}, results_after_se(), true),
            words_after({"की", "के"}, {"बराबरी", "बढ़त", "जीत", "हार", "अंतर", "शिकस्त"}),
            words_after({"पर"}, {"बराबर", "बराबरी", "ड्रॉ", "ड्रा", "ख़त्म", "खत्म", "समाप्त"}),
        });
        return unite({concat({scores, results}), concat({score_word({"स्कोर", "स्कोरलाइन"}), scores, optional(results)})});
    }

    // "स्कोर 245/6" दो सौ पैंतालीस पर छह, "187/5 का स्कोर", "187/5 बनाए",
    // "450/7 पर पारी घोषित", "156/4 विकेट पर" … पर चार विकेट पर, "312/7 रन"
    // तीन सौ बारह रन पर सात विकेट:
    // runs, then the wickets fallen (ten at most), पर between them; never
    // a fraction's बटा or a date.
    Fst cricket_scores() const {
        const Fst wickets = field_writer("integer", unite({byte_class(is_ascii_digit), accept("10")}));
        const Fst score = concat({score_side(), remove("/"), text_piece("पर"), wickets});
        const Fst before = score_word({"स्कोर", "स्कोरलाइन", "टीम"});
        const Fst after = unite({words_after({"का", "के", "की"}, {"स्कोर", "स्कोरलाइन"}),
                                 words_after({"पर"}, {"पारी", "घोषित", "खेल", "बल्लेबाज़ी", "बल्लेबाजी"}),
                                 concat({remove(" "), field_writer("text", any_of({"बनाए", "बनाये", "बनाकर", "बना"}))})});
        // रन written after both numbers belongs to the runs.
        const Fst runs_written_after = concat({score_side(), remove("/"), text_piece("रन पर"), wickets, remove(" "), remove("रन"),
                                               text_piece("विकेट")});
        const Fst wickets_written_after = concat({score, remove(" "), field_writer("text", accept("विकेट"))});
        return unite({concat({before, asian::hindi_list_of(score)}), concat({score, after}), runs_written_after, wickets_written_after});
    }

    // The digits of a code, each said on its own, as one text piece.
    Fst spelled_digits(int least, int most) const { return asian::asia_spelled_digits(digits_, " ", least, most); }

    // "ट्रेन 12627" ट्रेन एक दो छह दो सात: a train's five digits, as after
    // गाड़ी संख्या or ट्रेन नंबर; so too before or after the train's name
    // ("12627 कर्नाटक एक्सप्रेस", "राजधानी एक्सप्रेस 12951").
    Fst trains() const {
        const Fst number = spelled_digits(5, 5);
        // Words that also mean much else (मेल, राजधानी, स्पेशल) are left out.
        const std::vector<std::string> before_number{"एक्सप्रेस", "एक्स्प्रेस", "शताब्दी", "जनशताब्दी", "दुरंतो"};
        const std::vector<std::string> after_number{"एक्सप्रेस", "एक्स्प्रेस", "सुपरफ़ास्ट", "सुपरफास्ट"};
        const Fst name_word = concat({remove(" "), field_writer("text", plus(byte_class(asia_non_ascii_byte)))});
        // Not after गाड़ी alone, which is any vehicle ("गाड़ी 50000 में बिकी").
        return unite({concat({field_writer("text", accept("ट्रेन")), remove(" "), number}),
                      concat({field_writer("text", any_of(before_number)), remove(" "), number}),
                      concat({number, optional(name_word), optional(name_word), remove(" "), field_writer("text", any_of(after_number))})});
    }

    // "फ़्लाइट AI 101", "फ़्लाइट नंबर 6E 2134": the airline's two characters
    // by name, the flight's digits one by one; an airline's code alone
    // tells a flight too ("इंडिगो की 6E 2134").
    Fst flights() const {
        const Fst capital = string_map(capitals_);
        const Fst digit = string_map(digits_);
        // Two characters, at least one a capital: AI, G8, 6E.
        const Fst any_airline = concat({insert("text: \""),
                                        unite({concat({capital, insert(" "), unite({capital, digit})}), concat({digit, insert(" "), capital})}),
                                        insert("\" ")});
        const Fst number_word = optional(concat({field_writer("text", any_of({"नंबर", "संख्या"})), remove(" ")}));
        const Fst after_noun = concat({field_writer("text", any_of({"फ़्लाइट", "फ्लाइट", "उड़ान"})), remove(" "), number_word, any_airline,
                                       optional(unite({remove(" "), remove("-")})), spelled_digits(1, 4)});
        // The airlines of Indian airports. The number has three or four
        // digits and is no year ("AI 2025" is artificial intelligence).
        StringPairs airlines;
        const auto name_of = [&](char c) {
            for (const auto& [written, name] : c >= 'A' ? capitals_ : digits_) {
                if (written[0] == c) return name;
            }
            return std::string();
        };
        for (const char* code : {"AI", "6E", "SG", "UK", "IX", "I5", "QP", "G8", "9W", "EK", "QR", "EY", "SQ"}) {
            airlines.emplace_back(code, name_of(code[0]) + " " + name_of(code[1]));
        }
        StringPairs leads;
        for (int lead = 10; lead <= 99; ++lead) {
            if (lead == 19 || lead == 20) continue;
            leads.emplace_back(std::to_string(lead), tables_.words(static_cast<std::uint64_t>(lead / 10)) + " " +
                                                         tables_.words(static_cast<std::uint64_t>(lead % 10)));
        }
        const Fst next = concat({insert(" "), digit});
        const Fst no_year = concat({insert("text: \""), unite({concat({digit, next, next}), concat({string_map(leads), next, next})}), insert("\" ")});
        const Fst known = concat({insert("text: \""), string_map(airlines), insert("\" "), remove(" "), no_year});
        return unite({after_noun, known});
    }

    Fst transport_numbers() const { return unite({trains(), flights()}); }

    // "T20" टी ट्वेंटी, as the game is called; not टी बीस.
    static Fst match_formats() {
        return concat({insert("text: \""), string_map({{"T20", "टी ट्वेंटी"}, {"T-20", "टी ट्वेंटी"}, {"टी20", "टी ट्वेंटी"}, {"टी-20", "टी ट्वेंटी"}}),
                       insert("\" ")});
    }

    const NumberTables& tables_;
    // 0 to 9 and the capital letters, with their names.
    const StringPairs digits_;
    const StringPairs capitals_;
};

}  // namespace

std::vector<TokenClass> hindi_match_and_travel_classes(const NumberTables& tables, const StringPairs& letter_names) {
    return HindiMatchesAndTravel(tables, letter_names).classes();
}

}  // namespace text_processing::fst::builder
