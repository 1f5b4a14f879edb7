// Things an amount of money prices, singular and plural: "a $150 fee", "a
// €20 note", where the amount is said as one phrase with the noun. The one
// table the written sentence path, the English grammar and the speech
// library's English reader take them from. Header only: the grammar builder,
// a host tool, takes the table without the library.
#pragma once

#include <array>
#include <string_view>

namespace text_processing::tn::en::priced_nouns {

inline constexpr std::array<std::string_view, 83> PRICED_NOUNS = {
    "fee",          "fees",          "note",        "notes",        "bill",          "bills",       "voucher",
    "vouchers",     "coupon",        "coupons",     "gift",         "fine",          "fines",       "deposit",
    "deposits",     "charge",        "charges",     "surcharge",    "surcharges",    "ticket",      "tickets",
    "donation",     "donations",     "discount",    "discounts",    "tip",           "tips",        "bonus",
    "bonuses",      "budget",        "credit",      "credits",      "refund",        "refunds",     "rebate",
    "rebates",      "coin",          "coins",       "bet",          "bets",          "prize",       "prizes",
    "reward",       "rewards",       "check",       "checks",       "cheque",        "cheques",     "loan",
    "loans",        "grant",         "grants",      "allowance",    "allowances",    "payment",     "payments",
    "penalty",      "penalties",     "increase",    "increases",    "raise",         "raises",      "cut",
    "cuts",         "purchase",      "purchases",   "subscription", "subscriptions", "membership",  "memberships",
    "pass",         "passes",        "fare",        "fares",        "toll",          "tolls",       "jackpot",
    "jackpots",     "settlement",    "settlements", "investment",   "investments",   "price",
};

}  // namespace text_processing::tn::en::priced_nouns
