// Verb forms that follow an amount of money standing as the subject: "the
// $45 covers parking", "our $2 million funds the study", "the $20 went on
// food". Before one of them the amount is no describing phrase and keeps its
// plural. Third-person and past forms, and the plain forms that are never
// nouns a price describes ("their $3 million go to schools"); plain forms
// that are also such nouns ("pay", "cover", "cost", "fund") are left out.
// Header only: the grammar builder, a host tool, takes the table without the
// library, like the priced nouns.
#pragma once

#include <string_view>

namespace text_processing::tn::en::priced_nouns {

inline constexpr std::string_view VERBS_AFTER_AMOUNT[] = {
    "covers",      "covered",     "pays",        "paid",         "buys",        "bought",      "buy",
    "goes",        "went",        "go",          "settles",      "settled",     "funds",       "funded",
    "costs",       "helps",       "helped",      "gets",         "got",         "makes",       "made",
    "takes",       "took",        "gives",       "gave",         "keeps",       "kept",        "brings",
    "brought",     "bring",       "comes",       "came",         "come",        "includes",    "included",
    "include",     "adds",        "added",       "saves",        "saved",       "supports",    "supported",
    "provides",    "provided",    "provide",     "allows",       "allowed",     "allow",       "means",
    "meant",       "remains",     "remained",    "remain",       "stays",       "stayed",      "sits",
    "sat",         "seems",       "seemed",      "seem",         "looks",       "looked",      "sounds",
    "sounded",     "feels",       "felt",        "matters",      "mattered",    "counts",      "counted",
    "belongs",     "belonged",    "belong",      "depends",      "depended",    "depend",      "lasts",
    "lasted",      "leaves",      "left",        "arrives",      "arrived",     "arrive",      "appears",
    "appeared",    "appear",      "disappears",  "disappeared",  "disappear",   "vanishes",    "vanished",
    "returns",     "returned",    "becomes",     "became",       "become",      "runs",        "ran",
    "turns",       "turned",      "ends",        "ended",        "starts",      "started",     "needs",
    "needed",      "requires",    "required",    "require",      "ensures",     "ensured",     "ensure",
    "enables",     "enabled",     "enable",      "reaches",      "reached",     "exceeds",     "exceeded",
    "exceed",      "equals",      "equaled",     "equalled",     "represents",  "represented", "represent",
    "lost",        "spent",       "owed",        "earned",      "collected",   "donated",     "invested",
    "borrowed",    "received",    "raised",      "sends",        "sent",        "grows",       "grew",
    "rises",       "rose",        "falls",       "fell",         "doubles",     "doubled",     "feeds",
    "fed",         "lets",        "showed",      "shows",        "hits",
    "stretches",   "stretched",   "works",       "worked",       "wins",
    "happens",     "happened",    "changes",     "changed",      "moves",       "moved",       "hurts",
    "hurt",        "affords",     "afforded",    "guarantees",   "guaranteed",  "secures",     "secured",
    "compensates", "compensated", "replaces",    "replaced",     "finances",    "financed",
};

// Past forms and participles of irregular verbs, a closed list: after an
// amount they are its verb ("the $45 won the bid", "our $2 million saw it
// through"). Forms that are as often nouns a price describes ("cost", "bid",
// "hit", "set", "cut", "bet", "shot") are left out, and so are those the
// list above holds.
inline constexpr std::string_view IRREGULAR_VERB_FORMS[] = {
    "arose",     "arisen",    "ate",        "eaten",      "awoke",      "awoken",     "bore",      "borne",
    "beat",      "beaten",    "began",      "begun",      "bent",       "bled",       "blew",      "blown",
    "broke",     "broken",    "bred",       "built",      "burnt",      "burst",      "caught",    "chose",
    "chosen",    "clung",     "crept",      "dealt",      "dug",        "done",       "drew",      "drawn",
    "dreamt",    "drank",     "drunk",      "drove",      "driven",     "fallen",     "fought",    "found",
    "fled",      "flung",     "flew",       "flown",      "forbade",    "forgave",    "forgiven",  "forgot",
    "forgotten", "froze",     "frozen",     "gotten",     "given",      "gone",       "grown",     "hung",
    "heard",     "hid",       "hidden",     "held",       "knelt",      "knew",       "known",     "laid",
    "led",       "leapt",     "learnt",     "lent",       "let",        "lit",        "met",       "mistook",
    "overcame",  "overtook",  "put",        "quit",       "rang",       "rung",       "rode",      "ridden",
    "risen",     "said",      "saw",        "seen",       "sought",     "sold",       "shook",     "shaken",
    "shone",     "shown",     "shrank",     "shrunk",     "shut",       "sang",       "sung",      "sank",
    "sunk",      "slept",     "slid",       "spoke",      "spoken",     "sped",       "spun",      "sprang",
    "sprung",    "stood",     "stole",      "stolen",     "stuck",      "stung",      "struck",    "swore",
    "sworn",     "swept",     "swam",       "swum",       "swung",      "taken",      "taught",    "tore",
    "torn",      "told",      "thought",    "threw",      "thrown",     "thrust",     "understood", "undertook",
    "undertaken", "underwent", "woke",      "woken",      "wore",       "worn",       "won",       "wrote",
    "written",   "withdrew",  "withdrawn",  "withheld",   "upheld",     "outgrew",    "foresaw",   "overran",
};

// Endings of regular verb forms and of adverbs: "reshaped", "reflects",
// "quietly". Before a word so ending an amount is its subject, unless the
// word has one of the noun endings below or is listed after them.
inline constexpr std::string_view VERB_FORM_ENDINGS[] = {"ed", "s", "ly"};

// Endings of nouns and adjectives that the endings above would take for
// verb forms: "class", "bonus", "analysis", "gas", "logos", "electronics",
// "generous", "donations", "commissions", "facilities", "isms".
inline constexpr std::string_view NOUN_ENDINGS[] = {"ss", "us", "is", "as", "os", "ics", "ous", "tions", "sions",
                                                    "ities", "isms"};

// Words with a verb form's ending that are nouns or adjectives an amount
// describes: "the $20 bed", "our $300 nightly rate", "the $5 million
// savings". Plurals that are as often verbs ("funds", "costs") are left out.
inline constexpr std::string_view NOT_VERB_FORMS[] = {
    "bed",       "red",       "shed",      "sled",      "shred",     "seed",      "need",
    "feed",      "speed",     "breed",     "deed",      "weed",      "reed",      "greed",     "creed",
    "steed",     "tweed",     "hourly",    "daily",     "nightly",   "weekly",    "biweekly",  "fortnightly",
    "monthly",   "bimonthly", "quarterly", "yearly",    "early",     "costly",    "friendly",  "lovely",
    "family",    "supply",    "assembly",  "reply",     "rally",     "ally",      "tally",     "belly",
    "jelly",     "lily",      "holly",     "anomaly",   "monopoly",  "butterfly", "savings",   "earnings",
    "winnings",  "holdings",  "proceeds",  "goods",     "groceries", "supplies",  "expenses",  "wages",
    "salaries",  "taxes",     "dues",      "profits",   "revenues",  "losses",    "damages",   "repairs",
    "sales",     "shoes",     "clothes",   "news",      "series",    "species",   "lens",
};

// Plain verb forms that follow a plural subject: after "the $5 drinks" or
// "the $10 classes" one of them shows the word before it is that subject's
// noun ("the $5 drinks cost more", "the $10 classes start Monday"). The
// verbs above and the words after an amount that are no noun it describes
// count too, so none of them is listed again here.
inline constexpr std::string_view VERBS_AFTER_PLURAL_NOUN[] = {
    "cost",  "start",  "sell",  "begin", "end",     "open",   "close",  "run",    "taste",
    "look",  "feel",   "sound", "fit",   "work",    "need",   "make",   "take",   "get",
    "help",  "stay",   "sit",   "vary",  "range",   "offer",  "feature", "add",   "count",
    "matter", "pay",   "cover", "fund",  "keep",    "equal",  "grow",   "rise",   "fall",
    "double", "happen", "change", "move", "win",    "lose",   "show",   "save",   "mean",
    "turn",  "return", "fill",  "expire", "apply",  "hold",   "serve",  "ship",
};

}  // namespace text_processing::tn::en::priced_nouns
