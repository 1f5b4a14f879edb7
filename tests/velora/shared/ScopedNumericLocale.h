// Test helper: switches the process's C number locale (as a desktop
// application does when it adopts the user's locale) for one scope and puts
// the previous one back afterwards, also when the test fails.
#pragma once

#include <clocale>
#include <string>

namespace velora::testing {

class ScopedNumericLocale {
public:
    // A locale that writes one and a half as "1,5"; scripts/setup generates it.
    static constexpr const char* decimalComma = "de_DE.UTF-8";

    explicit ScopedNumericLocale(const char* name = decimalComma) {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        previous_ = current ? current : "C";
        active_ = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ScopedNumericLocale(const ScopedNumericLocale&) = delete;
    ScopedNumericLocale& operator=(const ScopedNumericLocale&) = delete;
    ~ScopedNumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }

    // Whether the locale was switched; false when the system lacks it.
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

}  // namespace velora::testing
