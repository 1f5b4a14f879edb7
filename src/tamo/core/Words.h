// Every text the user sees goes through Words. A text's key is its English
// wording, so a key without a translation is shown as it is.
//
//   tamo::Words::say("Call on %@", {"Zoom"});   // "Call on Zoom" in English
//   tamo::Words::percent(42);                   // "42%"
#pragma once

#include <QLocale>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

struct Words {
    // When true every lookup gives the English key and numbers and dates use
    // an English locale. The self-test sets it before its checks.
    static std::atomic<bool> english;

    // The translation of `key` (the key itself when there is none). With
    // arguments, each "%@" takes the next argument's text in order; a "%@"
    // without an argument left stays as it is, and no other "%" sequence has
    // a meaning. Without arguments the text is returned untouched.
    static std::string say(std::string_view key, const std::vector<std::string>& arguments = {});

    // The locale for numbers and dates in user-visible texts: the user's own
    // locale, or with `english` an English one that keeps the user's region.
    static QLocale locale(bool english);
    // The same rule applied to a given "current" locale.
    static QLocale locale(bool english, const QLocale& current);

    // A whole percentage in the language the application is shown in: "42%".
    static std::string percent(int value);
    // A download's share (0 to 1) as a whole percentage, truncated: a share
    // outside 0...1 counts as the nearer end, and one that is no number as 0.
    static std::string percentOf(double share);

private:
    static std::string translated(std::string_view key);
};

}  // namespace tamo
