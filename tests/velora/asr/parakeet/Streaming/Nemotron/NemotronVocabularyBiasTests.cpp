/*
 * Checks how custom vocabulary terms become bonuses for the token ids that could spell them next.
 * Terms are first filtered by length and weight, then put into the tokenizer's spelling and
 * matched against normalised pieces. Each observed token extends a bounded tail of recent text,
 * and the candidates are the pieces that start a term or continue one the tail has begun. Tests
 * alternate observe and candidates in that order, since the answer depends on the tokens observed
 * so far. The computed list is cached until a token with a usable piece arrives.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronVocabularyBias.h"

#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using velora::CustomVocabularyTerm;
using velora::NemotronVocabularyBias;
using BiasPieces = std::unordered_map<std::int64_t, std::string>;
using BiasCandidates = std::map<std::int64_t, float>;

const std::string biasMark = "\xE2\x96\x81";  // U+2581, the word mark

std::string biasUtf8(const std::u32string& scalars) { return platform::text::utf8FromScalars(scalars); }

// The candidates as id → bonus, checking that no id comes twice.
BiasCandidates biasCandidates(NemotronVocabularyBias& bias) {
    // A map makes the comparison independent of the order in which candidates are listed. A second
    // insertion of an id fails, which exposes duplicates that the map would otherwise hide.
    BiasCandidates map;
    for (const auto& candidate : bias.candidates()) {
        EXPECT_TRUE(map.emplace(candidate.tokenId, candidate.boost).second) << "id " << candidate.tokenId << " twice";
    }
    return map;
}

NemotronVocabularyBias biasOf(const std::vector<CustomVocabularyTerm>& terms, const BiasPieces& pieces) {
    auto bias = NemotronVocabularyBias::make(terms, pieces, 4.5f);
    if (!bias) throw std::logic_error("the terms gave no bias");
    return std::move(*bias);
}

TEST(NemotronVocabularyBias, UsableSurfacesNeedEnoughCharactersAndAPositiveWeight) {
    // A surface needs three characters besides whitespace, or two when an ideograph or Hangul is
    // among them. Characters are counted as a reader sees them: "e" with a combining accent is
    // one, so with "x" it makes two and is dropped. Aliases are judged on their own, so "abc"
    // survives although its term "ab" does not. A weight of zero or below removes the aliases too.
    // A weight of 10 or NaN is replaced by the default 4.5 and keeps the term.
    const struct {
        CustomVocabularyTerm term;
        std::vector<std::string> surfaces;
    } cases[] = {
        {CustomVocabularyTerm("AI"), {}},                     // 2 letters, not ideographic
        {CustomVocabularyTerm("\xE6\x9D\xB1\xE4\xBA\xAC"), {"\xE6\x9D\xB1\xE4\xBA\xAC"}},  // 東京
        {CustomVocabularyTerm("\xE4\xBA\xAC"), {}},                                        // 京
        {CustomVocabularyTerm("\xEC\x84\x9C\xEC\x9A\xB8"), {"\xEC\x84\x9C\xEC\x9A\xB8"}},  // 서울
        {CustomVocabularyTerm("a\xE6\x9D\xB1"), {"a\xE6\x9D\xB1"}},                        // one ideograph is enough
        {CustomVocabularyTerm("C++"), {"C++"}},
        {CustomVocabularyTerm("a b"), {}},                    // whitespace does not count
        {CustomVocabularyTerm(" a\t\n b "), {}},
        {CustomVocabularyTerm("a\xE3\x80\x80" "bc"), {"a\xE3\x80\x80" "bc"}},  // ideographic space is whitespace
        {CustomVocabularyTerm("e\xCC\x81x"), {}},             // 3 scalars but 2 characters
        {CustomVocabularyTerm("e\xCC\x81xy"), {"e\xCC\x81xy"}},
        {CustomVocabularyTerm("New York"), {"New York"}},     // whitespace kept in the surface
        {CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"k8s", "K", "kube"}),
         {"Kubernetes", "k8s", "kube"}},
        {CustomVocabularyTerm("ab", std::nullopt, std::vector<std::string>{"abc"}), {"abc"}},
        {CustomVocabularyTerm("Kubernetes", 0.0f, std::vector<std::string>{"k8s"}), {}},
        {CustomVocabularyTerm("Kubernetes", -1.0f, std::vector<std::string>{"k8s"}), {}},
        {CustomVocabularyTerm("Kubernetes", 10.0f), {"Kubernetes"}},
        {CustomVocabularyTerm("Kubernetes", std::numeric_limits<float>::quiet_NaN()), {"Kubernetes"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(c.term, 4.5f), c.surfaces) << c.term.text();
    }
    // A default bonus of 0 switches off every term that takes it.
    EXPECT_TRUE(NemotronVocabularyBias::usableSurfaces(CustomVocabularyTerm("Kubernetes"), 0.0f).empty());
    // A weight given with the term does not depend on the default, so this one stays usable.
    EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(CustomVocabularyTerm("Kubernetes", 2.0f), 0.0f).size(), 1u);
}

TEST(NemotronVocabularyBias, WeightsAboveTheCapOrNotANumberTakeTheDefault) {
    // The cap of 6 is itself allowed, and 6.0001 already takes the default rather than being cut
    // down to 6. Zero and negative weights pass through unchanged, which is what lets
    // usableSurfaces drop the term.
    const struct {
        std::optional<float> weight;
        float bonus;
    } cases[] = {
        {std::nullopt, 4.5f}, {2.0f, 2.0f}, {6.0f, 6.0f}, {6.0001f, 4.5f}, {10.0f, 4.5f},
        {std::numeric_limits<float>::quiet_NaN(), 4.5f}, {std::numeric_limits<float>::infinity(), 4.5f},
        {0.0f, 0.0f}, {-1.0f, -1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NemotronVocabularyBias::effectiveWeight(CustomVocabularyTerm("term", c.weight), 4.5f), c.bonus)
            << c.weight.value_or(-99);
    }
}

TEST(NemotronVocabularyBias, PieceFormsSpellTermsAsTheTokenizerDoes) {
    // Whitespace at the ends disappears and each word gets a mark in front. The first scalar is
    // judged before that trimming: 東京 has no mark, but with a leading space it gets one. The
    // literals are split after some escapes because a following letter such as "C" would be read
    // as another hex digit.
    const struct {
        const char* surface;
        std::string form;
    } cases[] = {
        {"New York", biasMark + "new" + biasMark + "york"},
        {" Hello\tWorld ", biasMark + "hello" + biasMark + "world"},
        {"C++", biasMark + "c++"},
        {"\xC3\x89" "COLE", biasMark + "\xC3\xA9" "cole"},   // lower-cased...
        {"E\xCC\x81" "cole", biasMark + "\xC3\xA9" "cole"},  // ...and composed
        {"\xE6\x9D\xB1\xE4\xBA\xAC \xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC", "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC"},
        {"\xEC\x84\x9C\xEC\x9A\xB8 \xEC\x8B\x9C", "\xEC\x84\x9C\xEC\x9A\xB8\xEC\x8B\x9C"},
        // Only a first ideograph drops the marks.
        {"Tokyo \xE6\x9D\xB1\xE4\xBA\xAC", biasMark + "tokyo" + biasMark + "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {" \xE6\x9D\xB1\xE4\xBA\xAC", biasMark + "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(biasUtf8(NemotronVocabularyBias::pieceForm(c.surface)), c.form) << c.surface;
}

TEST(NemotronVocabularyBias, NoUsableTermGivesNoBias) {
    // The piece would match "AI" exactly, so the missing bias comes from the term being too short,
    // not from the vocabulary.
    const BiasPieces pieces{{1, biasMark + "ai"}};
    EXPECT_FALSE(NemotronVocabularyBias::make({}, pieces, 4.5f));
    EXPECT_FALSE(NemotronVocabularyBias::make({CustomVocabularyTerm("AI"), CustomVocabularyTerm("Kubernetes", 0.0f)},
                                              pieces, 4.5f));
    // A usable term makes a bias even when no piece can spell it.
    auto unspellable = NemotronVocabularyBias::make({CustomVocabularyTerm("Kubernetes")}, pieces, 4.5f);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(unspellable);
    EXPECT_EQ(unspellable->entryCount(), 1u);
    EXPECT_TRUE(unspellable->candidates().empty());
}

TEST(NemotronVocabularyBias, CandidatesFollowTheEmittedPiecesOfATerm) {
    // New York over 20 ▁new, 25 ▁New, 21 ▁n, 23 ▁yo, 22 ▁york, 24 rk.
    auto bias = biasOf({CustomVocabularyTerm("New York")},
                       {{20, biasMark + "new"}, {25, biasMark + "New"}, {21, biasMark + "n"}, {23, biasMark + "yo"},
                        {22, biasMark + "york"}, {24, "rk"}});
    // The term is spelt ▁new▁york. 21 is a prefix of it but has one letter after the mark, too
    // little to start on, and 24 fits only further in.
    EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{20, 4.5f}, {25, 4.5f}}));
    bias.observe(20);
    // The tail is ▁new, so ▁york and ▁yo both continue the term; the fresh starts stay because a
    // new occurrence can begin at any token.
    EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{20, 4.5f}, {25, 4.5f}, {22, 4.5f}, {23, 4.5f}}));
    bias.observe(23);
    // After ▁new▁yo the remainder is "rk". 22 is gone, since ▁york no longer fits at this point.
    EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{20, 4.5f}, {25, 4.5f}, {24, 4.5f}}));
    bias.observe(24);  // the term is complete: only fresh starts are left
    EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{20, 4.5f}, {25, 4.5f}}));
    bias.observe(20);
    // Forgets the half-matched term, so the continuations that token 20 opened must not survive.
    bias.resetMatchState();
    EXPECT_TRUE(bias.tail().empty());
    EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{20, 4.5f}, {25, 4.5f}}));

    // Kubernetes over ▁k, ▁ku, ▁kub, b, ber, netes, u: a one-letter word start is no fresh start.
    auto kubernetes = biasOf({CustomVocabularyTerm("Kubernetes", 3.0f)},
                             {{1, biasMark + "k"}, {2, biasMark + "ku"}, {3, biasMark + "kub"}, {4, "b"}, {5, "ber"},
                              {6, "netes"}, {7, "u"}});
    EXPECT_EQ(biasCandidates(kubernetes), (BiasCandidates{{2, 3.0f}, {3, 3.0f}}));
    kubernetes.observe(2);
    // After ▁ku the remainder is "bernetes", which both "b" and "ber" begin. "netes" has to wait
    // until "ber" has been observed.
    EXPECT_EQ(biasCandidates(kubernetes), (BiasCandidates{{2, 3.0f}, {3, 3.0f}, {4, 3.0f}, {5, 3.0f}}));
    kubernetes.observe(5);
    EXPECT_EQ(biasCandidates(kubernetes), (BiasCandidates{{2, 3.0f}, {3, 3.0f}, {6, 3.0f}}));
    // ▁k is no fresh start, but once emitted the term goes on from it.
    kubernetes.resetMatchState();
    kubernetes.observe(1);
    // The remainder after ▁k is "ubernetes", so "u" is proposed. The limit on short pieces applies
    // to starting a term, not to continuing it.
    EXPECT_EQ(biasCandidates(kubernetes), (BiasCandidates{{2, 3.0f}, {3, 3.0f}, {7, 3.0f}}));
}

TEST(NemotronVocabularyBias, IdeographicTermsMatchWithoutWordMarks) {
    // 東京 over 1 東, 2 東京, 3 京, 4 ▁東: a single ideograph may start a term.
    auto bias = biasOf({CustomVocabularyTerm("\xE6\x9D\xB1\xE4\xBA\xAC", 5.0f)},
                       {{1, "\xE6\x9D\xB1"}, {2, "\xE6\x9D\xB1\xE4\xBA\xAC"}, {3, "\xE4\xBA\xAC"},
                        {4, biasMark + "\xE6\x9D\xB1"}});
    // Piece 4 carries a word mark and the term's form has none, so it is not proposed.
    EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{1, 5.0f}, {2, 5.0f}}));
    bias.observe(1);
    EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{1, 5.0f}, {2, 5.0f}, {3, 5.0f}}));
}

TEST(NemotronVocabularyBias, EachTokenCarriesTheLargestBonusProposed) {
    // ▁the and ▁The normalise to one piece; both ids are proposed.
    const BiasPieces pieces{{1, biasMark + "the"}, {2, biasMark + "The"}, {3, biasMark + "them"}, {4, "atre"}};
    // ▁the begins both ▁theatre at 2.0 and ▁them▁all at 4.5, and must carry 4.5. Running the terms
    // in both orders shows that the larger bonus wins, not the last one written.
    for (const auto& terms : {std::vector<CustomVocabularyTerm>{CustomVocabularyTerm("theatre", 2.0f),
                                                                CustomVocabularyTerm("them all", 4.5f)},
                              std::vector<CustomVocabularyTerm>{CustomVocabularyTerm("them all", 4.5f),
                                                                CustomVocabularyTerm("theatre", 2.0f)}}) {
        auto bias = biasOf(terms, pieces);
        EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{1, 4.5f}, {2, 4.5f}, {3, 4.5f}}));
        bias.observe(2);
        // "atre" continues ▁theatre alone and so carries that term's 2.0. Observing 2 works like
        // observing 1, since both have the same normalised piece.
        EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{1, 4.5f}, {2, 4.5f}, {3, 4.5f}, {4, 2.0f}}));
    }
}

TEST(NemotronVocabularyBias, BracketedPiecesNeverTakePart) {
    // The term's form is ▁<en>x, so bracketed pieces could match parts of it if they were kept.
    // Left out are pieces that are enclosed in brackets as a whole; a lone "<", the marked ▁<en>
    // and "<EN>x" stay.
    auto bias = biasOf({CustomVocabularyTerm("<en>x"), CustomVocabularyTerm("New York")},
                       {{1, "<en>"}, {2, "<blk>"}, {3, "<"}, {4, ">"}, {5, biasMark + "new"}, {6, "<>"},
                        {7, biasMark + "<en>"}, {8, "<EN>x"}});
    EXPECT_FALSE(bias.pieceById().contains(1));
    EXPECT_FALSE(bias.pieceById().contains(2));
    EXPECT_FALSE(bias.pieceById().contains(6));
    EXPECT_EQ(bias.pieceById().at(3), "<");
    EXPECT_EQ(bias.pieceById().at(8), "<en>x");
    EXPECT_EQ(bias.idsByPiece().at(biasMark + "new"), std::vector<std::int64_t>{5});
    EXPECT_FALSE(bias.idsByPiece().contains("<en>"));
    // Piece 7 begins the bracketed term after its word mark and may start it. Piece 8 has no mark
    // and does not fit the beginning.
    EXPECT_EQ(bias.freshStartCandidates(), (std::unordered_map<std::int64_t, float>{{5, 4.5f}, {7, 4.5f}}));
}

TEST(NemotronVocabularyBias, TokensWithoutAPieceKeepTheCachedCandidates) {
    auto bias = biasOf({CustomVocabularyTerm("New York")},
                       {{20, biasMark + "new"}, {22, biasMark + "york"}, {30, "<en>"}});
    bias.observe(20);
    // The address is kept to show later that the same list is returned, not an equal one built
    // again.
    const auto* first = &bias.candidates();
    const auto before = biasCandidates(bias);
    EXPECT_EQ(bias.candidateComputations(), 1u);
    // These ids add nothing to the tail, so a match in progress survives them: ▁york is still
    // proposed after a tag or a blank.
    for (std::int64_t id : {30, 13087, 99999, -1}) bias.observe(id);  // a tag, the blank, unknown ids
    EXPECT_EQ(&bias.candidates(), first);
    EXPECT_EQ(biasCandidates(bias), before);
    EXPECT_EQ(bias.candidateComputations(), 1u);
    // A token with a piece changes the tail, which makes the cached list stale; the next request
    // must raise the count from 1 to 2.
    bias.observe(22);
    bias.candidates();
    EXPECT_EQ(bias.candidateComputations(), 2u);
}

TEST(NemotronVocabularyBias, TheTailStaysBoundedOnALongStream) {
    auto bias = biasOf({CustomVocabularyTerm("New York")},
                       {{20, biasMark + "new"}, {22, biasMark + "york"}, {23, biasMark + "yo"}, {24, "rk"},
                        {40, "abcdefghijklmnop"}});
    // The cap is the length of the longest form here in scalars: 1 + 3 + 1 + 4 = 9. In UTF-8 bytes
    // it would be 13, as each mark takes three.
    ASSERT_EQ(bias.tailCap(), 9u);  // ▁new▁york
    for (int step = 0; step < 20000; ++step) {
        // Mixes a 16-letter piece, longer than the whole cap, with one of three scalars, so the
        // tail is both replaced and trimmed at its front. The fatal assertion stops at the first
        // overrun instead of repeating it thousands of times.
        bias.observe(step % 3 == 0 ? 40 : 23);
        ASSERT_LE(bias.tail().size(), bias.tailCap());
    }
    // A piece longer than the cap leaves its last scalars.
    bias.observe(40);
    // The last nine of the sixteen letters remain, with nothing left of the earlier tail.
    EXPECT_EQ(biasUtf8(bias.tail()), "hijklmnop");
    // Matching still works after the long stream.
    bias.observe(20);
    // The tail is now op▁new▁yo, exactly nine scalars. The term is matched at its end, so the
    // leftover "op" does no harm and "rk" is proposed.
    bias.observe(23);
    EXPECT_EQ(biasCandidates(bias), (BiasCandidates{{20, 4.5f}, {24, 4.5f}}));
}

}  // namespace
