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

}  // namespace text_processing::tn::en::priced_nouns
