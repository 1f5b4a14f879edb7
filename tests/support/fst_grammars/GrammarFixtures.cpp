/*
 * Builds small OpenFst grammars in memory and hands them out as encoded files or gzip members. The
 * grammar functions lay states and arcs, mostly through addPath(), and finish in encode().
 * damagedMember() starts from the encoded smallGrammar() or a grammar of another type and breaks
 * either the file or its gzip wrapping. contentRuleMessage() skips the encoding and gives its
 * grammar straight to the builder's check.
 */
#include "GrammarFixtures.h"

#include "text_processing/fst/builder/content_rules.h"
#include "text_processing/fst/openfst/gzip_member.h"

#include <fst/const-fst.h>
#include <zlib.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace fstfixtures {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;

// Past the end of the text the label is 0, which OpenFst reads as epsilon, so the shorter side of
// a rewrite is padded. The unsigned cast keeps UTF-8 bytes above 127 from turning into negative
// labels.
int byteLabel(const std::string& text, std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// A path from `from` reading `input` and writing `output`, ending at `to`
// (a new state when `to` is -1); the longer side sets its length.
int addPath(StdVectorFst& grammar, int from, const Rewrite& rewrite, int to) {
    const std::size_t length = std::max(rewrite.input.size(), rewrite.output.size());
    if (length == 0) throw std::invalid_argument("a rewrite reads or writes something");
    int state = from;
    for (std::size_t i = 0; i < length; ++i) {
        const bool last = i + 1 == length;
        const int next = last && to >= 0 ? to : grammar.AddState();
        // The whole weight sits on the first arc, so a path costs it once whatever its length. For
        // {"ab", "x", 2} the arcs are a:x with cost 2, then b:0 with cost 0.
        const float weight = i == 0 ? rewrite.weight : 0.0f;
        grammar.AddArc(state, StdArc(byteLabel(rewrite.input, i), byteLabel(rewrite.output, i), weight, next));
        state = next;
    }
    return state;
}

// Composition looks arcs up by input label and needs them in ascending order. The sort is stable,
// so arcs with the same label stay in the order of the rewrites.
void sortArcs(StdVectorFst& grammar) {
    for (int state = 0; state < grammar.NumStates(); ++state) {
        std::vector<StdArc> arcs;
        for (::fst::ArcIterator<StdVectorFst> it(grammar, state); !it.Done(); it.Next()) arcs.push_back(it.Value());
        std::stable_sort(arcs.begin(), arcs.end(), [](const StdArc& a, const StdArc& b) { return a.ilabel < b.ilabel; });
        grammar.DeleteArcs(state);
        for (const auto& arc : arcs) grammar.AddArc(state, arc);
    }
}

template <class Transducer>
std::string encode(const Transducer& grammar) {
    std::ostringstream stream;
    if (!grammar.Write(stream, ::fst::FstWriteOptions("test.fst"))) throw std::runtime_error("cannot encode");
    return stream.str();
}

// Three states: 0 -a:x-> 1 -b:y-> 2 and 0 -c:z-> 2, with 2 final. The byte patches in
// damagedMember() rely on this shape: state 0 has arcs, and the last state has none.
StdVectorFst smallGrammar() {
    StdVectorFst grammar;
    grammar.SetStart(grammar.AddState());
    const int end = addPath(grammar, 0, {"ab", "xy"}, -1);
    grammar.SetFinal(end, 0.0f);
    addPath(grammar, 0, {"c", "z"}, end);
    sortArcs(grammar);
    return grammar;
}

// Offsets in a vector file of standard arcs: magic, "vector", "standard".
constexpr std::size_t versionOffset = 4 + 4 + 6 + 4 + 8;
// After the version (at 26) come 4 bytes of flags, 8 of properties and 8 for the start state,
// which puts the state count at 50.
constexpr std::size_t stateCountOffset = versionOffset + 4 + 4 + 8 + 8;
// The state and arc counts take 8 bytes each, so state 0 begins at 66 with its 4-byte final
// weight, followed by its 8-byte arc count.
constexpr std::size_t firstStateOffset = stateCountOffset + 8 + 8;

// Overwrites sizeof(T) bytes in place, so T must have the width of the stored field. The copy is
// needed because offsets such as 26 are not aligned; the caller keeps the range inside the file.
template <class T>
void patch(std::string& file, std::size_t offset, T value) {
    std::memcpy(file.data() + offset, &value, sizeof value);
}

}  // namespace

std::string rewriteGrammarFile(const std::vector<Rewrite>& rewrites) {
    StdVectorFst grammar;
    grammar.SetStart(grammar.AddState());
    // Paths share nothing but the start state: "ab" and "ac" give two arcs for 'a' there. A
    // rewrite with both sides empty makes addPath() throw.
    for (const auto& rewrite : rewrites) grammar.SetFinal(addPath(grammar, 0, rewrite, -1), 0.0f);
    sortArcs(grammar);
    return encode(grammar);
}

std::string tokenGrammarFile(const std::vector<Rewrite>& rewrites) {
    StdVectorFst grammar;
    const int between = grammar.AddState();
    const int afterToken = grammar.AddState();
    grammar.SetStart(between);
    grammar.SetFinal(between, 0.0f);
    grammar.SetFinal(afterToken, 0.0f);
    for (const auto& rewrite : rewrites) {
        addPath(grammar, between, rewrite, afterToken);
        // The second copy of each path loops on afterToken, so tokens may also follow each other
        // with no space between them.
        addPath(grammar, afterToken, rewrite, afterToken);
    }
    // The space leads to a state that has no space arc of its own, which is why two spaces in a
    // row are refused unless a rewrite reads one.
    grammar.AddArc(afterToken, StdArc(' ', 0, 0.0f, between));
    sortArcs(grammar);
    return encode(grammar);
}

std::string arcGrammarFile(int states, const std::vector<FixtureArc>& arcs, const std::vector<int>& finals) {
    StdVectorFst grammar;
    for (int state = 0; state < states; ++state) grammar.AddState();
    grammar.SetStart(0);
    for (const int state : finals) grammar.SetFinal(state, 0.0f);
    for (const auto& arc : arcs) grammar.AddArc(arc.from, StdArc(arc.input, arc.output, arc.weight, arc.to));
    return encode(grammar);
}

std::string syntheticGrammarFile(int states, int arcsPerState, int letters) {
    if (letters <= 0) letters = arcsPerState;
    StdVectorFst grammar;
    grammar.ReserveStates(states);
    for (int state = 0; state < states; ++state) {
        grammar.AddState();
        grammar.SetFinal(state, 0.0f);
    }
    grammar.SetStart(0);
    for (int state = 0; state < states; ++state) {
        grammar.ReserveArcs(state, static_cast<std::size_t>(arcsPerState));
        for (int j = 0; j < arcsPerState; ++j) {
            // With 4 arcs and 2 letters the labels run a, b, a, b.
            const int label = 'a' + j % letters;
            // The multipliers scatter the targets while keeping them repeatable, and the remainder
            // keeps them among the existing states. With 10 states, arc 1 of state 2 goes to
            // (15838 + 104729 + 1) % 10 = 8.
            const auto target = static_cast<int>((static_cast<std::int64_t>(state) * 7919 + j * 104729 + 1) % states);
            grammar.AddArc(state, StdArc(label, label, static_cast<float>(j % 3) * 0.5f, target));
        }
    }
    return encode(grammar);
}

std::vector<unsigned char> gzipMember(std::string_view file, const std::string& storedName) {
    return text_processing::fst::gzip_member(file, storedName);
}

std::string gunzipMember(const unsigned char* member, std::size_t size) {
    z_stream stream{};
    // In zlib, 15 asks for the largest window and the added 16 for a gzip header and trailer
    // instead of the zlib ones.
    if (inflateInit2(&stream, 16 + 15) != Z_OK) throw std::runtime_error("inflate");
    std::string decoded;
    stream.next_in = const_cast<unsigned char*>(member);
    stream.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    // Input that runs out early ends the loop too, since inflate() then reports a buffer error
    // rather than Z_OK.
    while (status == Z_OK) {
        char buffer[16384];
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        decoded.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    // The end of the stream is reported after the trailer's CRC and length have matched, so this
    // one test covers damage and truncation.
    if (status != Z_STREAM_END) throw std::runtime_error("damaged gzip member");
    return decoded;
}

// Faults of the wrapping are made after compression. Faults of the grammar file are made before
// it, so that the member's CRC and length still match and the fault shows up only when the file
// itself is parsed.
std::vector<unsigned char> damagedMember(Damage damage) {
    std::string file = encode(smallGrammar());
    switch (damage) {
        case Damage::flippedCrc: {
            auto member = gzipMember(file);
            // The trailer is the last 8 bytes: four of CRC, then four of length.
            member[member.size() - 8] ^= 0x01;
            return member;
        }
        case Damage::wrongLength: {
            auto member = gzipMember(file);
            member[member.size() - 4] ^= 0x01;
            return member;
        }
        case Damage::truncatedDeflate: {
            auto member = gzipMember(file);
            member.resize(member.size() / 2);
            return member;
        }
        case Damage::constantFst:
            return gzipMember(encode(::fst::StdConstFst(smallGrammar())));
        case Damage::logArcs: {
            ::fst::VectorFst<::fst::LogArc> grammar;
            grammar.SetStart(grammar.AddState());
            grammar.SetFinal(0, ::fst::LogWeight::One());
            grammar.AddArc(0, ::fst::LogArc('a', 'a', 0.0f, 0));
            return gzipMember(encode(grammar));
        }
        case Damage::version1:
            patch<std::int32_t>(file, versionOffset, 1);
            break;
        case Damage::bodyCutShort:
            // State 2 is written last and has no arcs, so these 8 bytes are its arc count.
            file.resize(file.size() - 8);
            break;
        case Damage::stateCountBeyondData:
            patch<std::int64_t>(file, stateCountOffset, std::int64_t{1} << 40);
            break;
        case Damage::arcCountBeyondData:
            patch<std::int64_t>(file, firstStateOffset + 4, std::int64_t{1} << 40);
            break;
        // An arc holds input label, output label, weight and target, 4 bytes each, hence the 12.
        // The grammar has 3 states, so 1000 lies outside.
        case Damage::targetBeyondStates:
            // The first arc of state 0 is its first 16 bytes after the arc count.
            patch<std::int32_t>(file, firstStateOffset + 4 + 8 + 12, 1000);
            break;
    }
    return gzipMember(file);
}

std::string contentRuleMessage(ContentBreach breach) {
    // start -a:x-> 1 -b:y-> 2 (final), and an epsilon loop 2 -> 3 -> 2.
    StdVectorFst grammar;
    for (int i = 0; i < 4; ++i) grammar.AddState();
    grammar.SetStart(0);
    grammar.SetFinal(2, 0.0f);
    grammar.AddArc(0, StdArc('a', 'x', 0.0f, 1));
    grammar.AddArc(1, StdArc('b', 'y', 0.0f, 2));
    const float loopCost = breach == ContentBreach::negativeEpsilonCycle ? -0.5f : 0.0f;
    grammar.AddArc(2, StdArc(0, 'z', 0.25f, 3));
    // The two loop arcs add up to loopCost: 0.25 - 0.25 = 0, or 0.25 - 0.75 = -0.5 for the
    // negative cycle.
    grammar.AddArc(3, StdArc(0, 0, loopCost - 0.25f, 2));
    switch (breach) {
        case ContentBreach::none:
            // Without the arc back to 2 there is no cycle left.
            grammar.DeleteArcs(3);
            break;
        case ContentBreach::unsortedArcs:
            // '0' sorts before 'a' but is added after it.
            grammar.AddArc(0, StdArc('0', '0', 0.0f, 2));
            break;
        case ContentBreach::labelAbove244:
            // 245 is the first label above the limit and still follows 'b', so the arcs stay
            // sorted.
            grammar.AddArc(1, StdArc(245, 'y', 0.0f, 2));
            break;
        case ContentBreach::finalWeightNotZero:
            grammar.SetFinal(2, 1.0f);
            break;
        case ContentBreach::startOutsideStates:
            grammar.SetStart(7);
            break;
        // The loop laid above is already the breach; loopCost decided which of the two it is.
        case ContentBreach::zeroCostEpsilonCycle:
        case ContentBreach::negativeEpsilonCycle:
            break;
    }
    try {
        text_processing::fst::builder::check_content_rules("test.fst", grammar);
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

}  // namespace fstfixtures
