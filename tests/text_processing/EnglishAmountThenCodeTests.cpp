// English amounts with their currency code after them, on the grammar path:
// the code is read before the currency's words are written, for whole
// amounts, amounts with cents and amounts with one digit after the point,
// singular after exactly one, with a unit paid per or a plus after it.
#include "HeldOutReadings.h"

#include <gtest/gtest.h>

namespace text_processing {
namespace {

using fst::held_out::Row;

const Row amountThenCodeRows[] = {
    {"code-after-01", "It cost 1 USD.", {"It cost one dollar."}},
    {"code-after-02", "It cost 1.00 USD.", {"It cost one dollar."}},
    {"code-after-03", "It cost 12.00 GBP.", {"It cost twelve pounds."}},
    {"code-after-04", "It cost 12.50 GBP.", {"It cost twelve pounds fifty pence."}},
    {"code-after-05", "It cost 1.01 USD.", {"It cost one dollar one cent."}},
    {"code-after-06", "It cost 12.01 EUR.", {"It cost twelve euros one cent."}},
    {"code-after-07", "It cost 1.50 CHF today.", {"It cost one swiss franc fifty centimes today."}},
    {"code-after-08", "It cost 2.5 CAD per unit.", {"It cost two canadian dollars fifty cents per unit."}},
    {"code-after-09", "It cost 1,200 JPY.", {"It cost one thousand two hundred yen."}},
    {"code-after-10", "Pay 40 NZD/month.", {"Pay forty new zealand dollars per month."}},
    {"code-after-11", "It is 2.5 TWD or 3 KRW.", {"It is two new taiwan dollars fifty cents or three won."}},
    {"code-after-12", "Orders of 50 USD+ ship free.", {"Orders of fifty dollars plus ship free."}},
};

TEST(EnglishAmountThenCode, IsReadWithTheCodesCurrencyOnTheGrammarPath) {
    fst::held_out::expectPathRows(amountThenCodeRows, {}, fst::held_out::englishGrammarReading);
}

}  // namespace
}  // namespace text_processing
