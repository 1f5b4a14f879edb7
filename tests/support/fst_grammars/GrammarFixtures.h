// Small weighted grammars over UTF-8 bytes, written as OpenFst vector files
// and gzip members, sound or damaged, for the tests and benchmarks of the
// grammar path. The header is free of OpenFst.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fstfixtures {

struct Rewrite {
    std::string input;
    std::string output;
    float weight = 0.0f;
};

// One start state and, in the given order, one path per rewrite reading its
// input and writing its output (the weight on its first arc), each ending in a
// final state of its own.
std::string rewriteGrammarFile(const std::vector<Rewrite>& rewrites);
// Reads any sequence of the rewrites' inputs, with single spaces between
// them read as nothing; the empty text is accepted too.
std::string tokenGrammarFile(const std::vector<Rewrite>& rewrites);
// `states` states with `arcsPerState` arcs each, to scattered targets, every
// state final. Arc j reads and writes the letter 'a' + j % `letters` (0: as
// many letters as arcs), so fewer letters than arcs make a nondeterministic
// grammar.
std::string syntheticGrammarFile(int states, int arcsPerState, int letters = 0);

struct FixtureArc {
    int from;
    int input;  // 0: reads nothing
    int output;  // 0: writes nothing
    float weight;
    int to;
};
// A grammar drawn arc by arc: states 0 to `states` - 1, start 0, the given
// final states at cost 0, each state's arcs in the order given (sort them by
// input label for a grammar that composition accepts).
std::string arcGrammarFile(int states, const std::vector<FixtureArc>& arcs, const std::vector<int>& finals);

std::vector<unsigned char> gzipMember(std::string_view file, const std::string& storedName = "test.fst");

// The decoded contents of a gzip member; throws on damage.
std::string gunzipMember(const unsigned char* member, std::size_t size);

enum class Damage {
    flippedCrc,
    wrongLength,  // the trailer's length of the decoded file
    truncatedDeflate,
    constantFst,
    logArcs,
    version1,
    bodyCutShort,
    stateCountBeyondData,
    arcCountBeyondData,
    targetBeyondStates,
};
// A member of a small grammar with that one fault.
std::vector<unsigned char> damagedMember(Damage damage);

// Grammars breaking one rule the grammar builder checks before it writes.
enum class ContentBreach {
    none,
    zeroCostEpsilonCycle,
    unsortedArcs,
    labelAbove244,
    finalWeightNotZero,
    negativeEpsilonCycle,
    startOutsideStates,
};
// The builder's message for such a grammar; empty when it passes.
std::string contentRuleMessage(ContentBreach breach);

}  // namespace fstfixtures
