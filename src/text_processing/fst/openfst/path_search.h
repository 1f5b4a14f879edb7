// The cheapest path of a grammar over one text, searched position by
// position without building the composition: only the states the text
// reaches are visited, and runs of states that do nothing but write one byte
// each are walked as one step. Built once per grammar, then only read, so
// one search serves every thread.
//
// The answer is the one the composition path gives (engine.cpp): the same
// costs, added in the same order. Where that path picks between equal costs
// by its visiting order, the search does not guess: it settles them by
// replaying the composition path's visiting order over the
// states it found; only equal totals at the text's end are left
// `undecided`, for the caller to ask the composition path.
//
// Memory follows the longest stretch over which readings stay open, not the
// text: wherever every state still reached descends from one record, the
// path up to that record is the answer's beginning whatever follows, so its
// output is kept and its records are dropped.
#pragma once

#include "text_processing/fst/openfst/grammar_array_allocator.h"
#include "text_processing/fst/openfst/stored_grammar.h"

#include <fst/vector-fst.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text_processing::fst::engine {

class PathSearch {
public:
    enum class Outcome { found, none, undecided };
    struct Result {
        Outcome outcome = Outcome::none;
        std::string bytes;  // the output labels of the path, 0 left out
        bool replayed = false;  // equal costs on the way were settled by the replay
        std::size_t peakRecords = 0;  // the most records the search held at once
    };

    explicit PathSearch(const StoredGrammar& grammar);

    // False when the grammar is outside what the search reproduces exactly
    // (arcs neither reading nor writing, a loop that reads nothing, arcs not
    // sorted by input label, labels outside 0 to 255, costs that are not
    // finite); every text is then `undecided`.
    bool usable() const { return usable_; }
    // `recordsBeforeCommit`: how many records the search gathers before it
    // looks for a record every reached state descends from (a small count
    // only shows that committing changes nothing).
    Result cheapest(std::string_view text, std::size_t recordsBeforeCommit = defaultRecordsBeforeCommit) const;
    // The answers for `text` and for its first `prefixLength` bytes from one
    // search: the search over the text passes its beginning's end on the way.
    // Where the beginning's path ties, its answer is `undecided`, for the
    // caller to ask `cheapest` of the beginning alone.
    std::pair<Result, Result> cheapestWithPrefix(std::string_view text, std::size_t prefixLength,
                                                 std::size_t recordsBeforeCommit = defaultRecordsBeforeCommit) const;

    // Few enough that a piece of the longest size the driver gives the search
    // (2 KiB of telephone numbers, say) needs about a mebibyte of buffers:
    // the records and their copy at a commit grow to twice this. Within what
    // a thread keeps between calls, a caller reading such lines one call each
    // then reuses its buffers rather than growing them anew every call; the
    // commits, each costing the records it looks at, cost as much in all.
    static constexpr std::size_t defaultRecordsBeforeCommit = std::size_t{1} << 14;
    // A call of the grammar path begins or ends on the calling thread. While
    // one lasts, its searches keep their buffers from one to the next up to a
    // large bound, as the pieces of a long text need buffers of about one
    // size; when the thread's last one ends, buffers beyond the small bound a
    // thread keeps between calls are released.
    static void callBegins();
    static void callEnds();
    // The bytes of search buffers the calling thread keeps for its next search.
    static std::size_t threadBufferBytes();

    // The bytes of `text` read before no path of the grammar goes on (the
    // whole length when some path reaches the end, final or not).
    std::size_t readableLength(std::string_view text) const;
    // Whether the cheapest path over `text` writes the text itself because
    // the grammar only copies what it reads, each byte of the text included:
    // the answer needs no search.
    bool copies(std::string_view text) const;

private:
    // One arc of a state, followed by the states after it that only write
    // (one arc reading nothing, one way in, not final): their bytes and
    // costs belong to the step. What the search reads of every step it takes
    // is kept apart from its label and what it writes, so that more steps
    // share a cache line.
    //
    // A step reading nothing also tells at once whether a path that takes it
    // ends at its target, without a look at the target's own entries, which
    // lie all over the grammar: the target's lowest and highest labels read
    // (the highest below the lowest when it reads nothing), or a lowest of 0
    // when it goes on without reading (a step reading nothing or a final
    // weight). No byte read is 0.
    struct Step {
        std::int32_t target;
        float weight;
        std::uint32_t laterWeightsBegin;  // costs after the first, when one is not 0
        std::uint16_t laterWeightCount;
        std::uint8_t targetLowestRead;
        std::uint8_t targetHighestRead;
    };
    struct StepWrites {
        std::uint32_t outputBegin;
        std::uint32_t outputEnd;
        bool throughWriters;  // the path reaches `target` from a writing state, not from the step's owner
    };

    struct Record {
        float distance;
        std::uint32_t previous;
        std::int32_t step;
        bool tied;  // another predecessor offers the same cost
    };
    struct Forward {
        std::vector<Record> records;  // 0 is the start, or the last record committed
        std::vector<std::pair<std::uint32_t, float>> finals;  // at the end of the text: record, final cost
        std::string committed;  // the output of the path up to record 0
        bool committedTie = false;  // a record committed had a tied predecessor
        std::size_t peakRecords = 0;
        std::size_t readTo = 0;  // where every path ended, or the text's length
        bool sawNul = false;  // stopped at a NUL byte, which only the composition path reads
        // Where the answer for the text's beginning is also taken (none when
        // `noPrefix`), the final records there, and that answer.
        std::size_t prefixLength = noPrefix;
        std::vector<std::pair<std::uint32_t, float>> prefixFinals;
        Result prefix;

        void clear();  // keeps the room the buffers have
    };
    struct Graph {
        struct Arc {
            std::uint32_t from;
            std::uint32_t target;
            std::int32_t step;
        };
        std::vector<Arc> arcs;
        // Per record: its arcs reading nothing in [firstArc, firstReading),
        // those reading the byte in [firstReading, endArc).
        std::vector<std::uint32_t> firstArc;
        std::vector<std::uint32_t> firstReading;
        std::vector<std::uint32_t> endArc;
        std::vector<std::uint32_t> order;  // records as visited: arcs only go forward

        void clear();  // keeps the room the buffers have
    };
    class PositionStates;
    // A search's buffers, kept per thread from one search to the next.
    struct Buffers;
    struct ThreadBuffers;
    class LentBuffers;

    // The reading steps of `state` whose label is `byte`, as indices into
    // `steps_`.
    std::pair<std::uint32_t, std::uint32_t> stepsReading(std::int32_t state, std::uint8_t byte) const;
    bool endsHere(const Step& step, bool at_end, std::int32_t byte) const;
    void build(const StoredGrammar& grammar);
    float costThrough(float from, const Step& step) const;
    static constexpr std::size_t noPrefix = static_cast<std::size_t>(-1);
    Forward& forward(std::string_view text, Graph* graph, std::size_t recordsBeforeCommit, Buffers& buffers,
                     std::size_t prefixLength = noPrefix) const;
    Result answerAt(const Forward& run, const std::vector<std::pair<std::uint32_t, float>>& finals,
                    std::string committed, bool& tiedOnTheWay) const;
    Result wholeAnswer(std::string_view text, Buffers& buffers) const;
    void commit(Buffers& buffers) const;
    Result replayed(std::string_view text, Buffers& buffers) const;
    std::string outputOf(const std::vector<Record>& records, std::uint32_t last) const;
    static std::uint32_t cheapestFinal(const std::vector<Record>& records,
                                       const std::vector<std::pair<std::uint32_t, float>>& finals, bool& tied);

    bool usable_ = true;
    // The grammar writes every text it reads as it is: one state, the start
    // and final at no cost, each of its steps writing the byte it reads at no
    // cost (a post-processing grammar with nothing to correct).
    bool copiesItsInput_ = false;
    std::array<bool, 256> copiedBytes_{};  // the bytes it copies
    // Whether the grammar only copies, filling `copiedBytes_` where it does.
    bool findCopiedBytes();
    std::int32_t start_ = -1;
    // What the search needs of a state, together: visiting one costs one
    // cache line, not one for each of these.
    struct StateSteps {
        std::uint32_t stepsBegin;    // steps reading nothing come first
        std::uint32_t readingBegin;  // its first step that reads a byte
        std::uint32_t stepsEnd;
        std::int32_t rank;  // in an order in which arcs reading nothing only go forward
    };
    std::vector<StateSteps, GrammarArrayAllocator<StateSteps>> states_;
    std::vector<Step, GrammarArrayAllocator<Step>> steps_;
    std::vector<float> laterWeights_;
    std::string output_;
    std::vector<float> finalWeight_;  // infinity when not final
    std::vector<StepWrites, GrammarArrayAllocator<StepWrites>> stepWrites_;    // per step
    std::vector<std::uint8_t> stepLabels_;  // per step, its input label
    // The states of at least `tabledReadingSteps` reading steps, in order,
    // each with a table of `byteTableSize` entries: for each byte, the first
    // of its reading steps with that label or a later one.
    static constexpr std::uint32_t tabledReadingSteps = 64;
    static constexpr std::size_t byteTableSize = 257;
    std::vector<std::int32_t> tabledStates_;
    std::vector<std::uint32_t> byteTables_;
};

}  // namespace text_processing::fst::engine
