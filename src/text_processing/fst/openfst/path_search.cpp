// Why the answer matches the composition path's: that path composes the
// text's byte acceptor with the grammar (a state per text position and
// grammar state), merges arcs that agree in both labels and target (keeping
// the cheaper cost), and relaxes the states in a topological order, the first
// of equal costs staying; of equal final totals the lowest-numbered state
// wins. The costs along any path are the same sums here, so the distances are
// equal. A state's choice of predecessor can differ between two topological
// orders only when two predecessors offer the same cost, and the final state
// only when two totals are equal; the search notes both. Arcs of one
// predecessor are tried in the order that path tries them (merged, then last
// first), so those choices agree.
#include "text_processing/fst/openfst/path_search.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

namespace text_processing::fst::engine {
namespace {

using ::fst::StdArc;

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr std::uint32_t no_record = std::numeric_limits<std::uint32_t>::max();

bool is_label(StdArc::Label label) { return label >= 0 && label <= 255; }

constexpr std::size_t short_run = 64;

bool same_arc(const StdArc& a, const StdArc& b) { return a.olabel == b.olabel && a.nextstate == b.nextstate; }

// Arcs that agree in both labels and the target become one arc at the first
// one's place, with the cheapest cost. The arcs come sorted by input label,
// so only arcs of one input label are compared.
void merge_repeated_arcs(std::vector<StdArc>& arcs) {
    constexpr StdArc::StateId dropped = -1;
    const auto merge = [&](std::size_t kept, std::size_t repeated) {
        if (arcs[repeated].weight.Value() < arcs[kept].weight.Value()) arcs[kept].weight = arcs[repeated].weight;
        arcs[repeated].nextstate = dropped;
    };
    for (std::size_t begin = 0; begin < arcs.size();) {
        std::size_t end = begin + 1;
        while (end < arcs.size() && arcs[end].ilabel == arcs[begin].ilabel) ++end;
        if (end - begin <= short_run) {
            for (std::size_t j = begin + 1; j < end; ++j) {
                for (std::size_t k = begin; k < j; ++k) {
                    if (arcs[k].nextstate != dropped && same_arc(arcs[k], arcs[j])) {
                        merge(k, j);
                        break;
                    }
                }
            }
        } else {
            std::vector<std::size_t> order(end - begin);
            std::iota(order.begin(), order.end(), begin);
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return std::make_pair(arcs[a].olabel, arcs[a].nextstate) < std::make_pair(arcs[b].olabel, arcs[b].nextstate);
            });
            for (std::size_t k = 0, j = 1; j < order.size(); ++j) {
                if (same_arc(arcs[order[k]], arcs[order[j]])) {
                    merge(order[k], order[j]);
                } else {
                    k = j;
                }
            }
        }
        begin = end;
    }
    arcs.erase(std::remove_if(arcs.begin(), arcs.end(), [](const StdArc& arc) { return arc.nextstate == dropped; }),
               arcs.end());
}

}  // namespace

// The states of one text position and their records, cleared in time
// proportional to what was put in.
class PathSearch::PositionStates {
public:
    PositionStates() : keys_(smallest, empty), values_(smallest, 0) {}

    // The record of `state`, or no_record.
    std::uint32_t find(std::int32_t state) const {
        for (std::size_t i = slot(state);; i = (i + 1) & (keys_.size() - 1)) {
            if (keys_[i] == state) return values_[i];
            if (keys_[i] == empty) return no_record;
        }
    }

    void insert(std::int32_t state, std::uint32_t record) {
        if ((used_.size() + 1) * 2 > keys_.size()) grow();
        place(state, record);
    }

    const std::vector<std::int32_t>& states() const { return used_; }

    // Each record renumbered by `renumbered` (indexed by the old number).
    void renumber(const std::vector<std::uint32_t>& renumbered) {
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] != empty) values_[i] = renumbered[values_[i]];
        }
    }

    template <class Visit>
    void forEachRecord(Visit&& visit) const {
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] != empty) visit(values_[i]);
        }
    }

    void clear() {
        for (const std::int32_t state : used_) {
            for (std::size_t i = slot(state);; i = (i + 1) & (keys_.size() - 1)) {
                if (keys_[i] == empty) break;
                keys_[i] = empty;
            }
        }
        used_.clear();
    }

    std::size_t bytesHeld() const {
        return keys_.capacity() * sizeof(std::int32_t) + values_.capacity() * sizeof(std::uint32_t) +
               used_.capacity() * sizeof(std::int32_t);
    }

private:
    static constexpr std::int32_t empty = -1;
    static constexpr std::size_t smallest = 16;

    std::size_t slot(std::int32_t state) const {
        return (static_cast<std::uint32_t>(state) * 2654435761u) & (keys_.size() - 1);
    }

    void place(std::int32_t state, std::uint32_t record) {
        std::size_t i = slot(state);
        while (keys_[i] != empty) i = (i + 1) & (keys_.size() - 1);
        keys_[i] = state;
        values_[i] = record;
        used_.push_back(state);
    }

    void grow() {
        std::vector<std::int32_t> states;
        std::vector<std::uint32_t> records;
        for (const std::int32_t state : used_) {
            states.push_back(state);
            records.push_back(find(state));
        }
        keys_.assign(keys_.size() * 2, empty);
        values_.assign(keys_.size(), 0);
        used_.clear();
        for (std::size_t i = 0; i < states.size(); ++i) place(states[i], records[i]);
    }

    std::vector<std::int32_t> keys_;
    std::vector<std::uint32_t> values_;
    std::vector<std::int32_t> used_;
};

namespace {

// What a thread keeps of its searches' buffers from one search to the next.
// During a call of the grammar path, enough for the pieces a long text is cut
// into, not what a one-off far larger text needed; between calls, enough for
// a sentence of everyday text: a thread lives as long as its pool, and what
// it keeps then is kept for good.
constexpr std::size_t kept_buffer_bytes_within_call = std::size_t{64} << 20;
constexpr std::size_t kept_buffer_bytes_between_calls = std::size_t{2} << 20;

template <class T>
std::size_t bytes_held(const std::vector<T>& values) {
    return values.capacity() * sizeof(T);
}

std::size_t bytes_held(const std::vector<bool>& values) { return values.capacity() / 8; }

}  // namespace

// What a search writes as it goes. A long text is searched piece by piece,
// and pieces need buffers of about one size: taken anew for each, they cost
// about what the search does (copies as they grow, the kernel's fresh pages),
// and more the larger the text has made the heap.
struct PathSearch::Buffers {
    using Pending = std::pair<std::int32_t, std::int32_t>;  // rank, state
    enum class Phase { expand, finish };
    struct Out {
        std::uint32_t node;
        std::uint32_t arc;
    };

    Forward run;
    PositionStates current;
    PositionStates following;
    std::vector<Pending> sorted;
    std::vector<Pending> addedStates;
    // Of a commit.
    std::vector<std::uint32_t> children;
    std::vector<std::uint32_t> child;
    std::vector<bool> kept;
    std::vector<bool> reached;
    std::vector<std::uint32_t> renumbered;
    std::vector<Record> remaining;
    // Of the replay.
    Graph graph;
    std::vector<bool> live;
    std::vector<std::uint32_t> runArc;
    std::vector<std::uint32_t> runNode;
    std::vector<bool> visited;
    std::vector<std::uint32_t> finished;
    std::vector<std::pair<std::uint32_t, Phase>> stack;
    std::vector<Out> out;
    std::vector<float> distance;
    std::vector<Record> replay;

    std::size_t bytesHeld() const {
        return bytes_held(run.records) + bytes_held(run.finals) + run.committed.capacity() +
               bytes_held(run.prefixFinals) + run.prefix.bytes.capacity() + current.bytesHeld() +
               following.bytesHeld() + bytes_held(sorted) + bytes_held(addedStates) + bytes_held(children) +
               bytes_held(child) + bytes_held(kept) + bytes_held(reached) + bytes_held(renumbered) +
               bytes_held(remaining) + bytes_held(graph.arcs) + bytes_held(graph.firstArc) +
               bytes_held(graph.firstReading) + bytes_held(graph.endArc) + bytes_held(graph.order) + bytes_held(live) +
               bytes_held(runArc) + bytes_held(runNode) + bytes_held(visited) + bytes_held(finished) +
               bytes_held(stack) + bytes_held(out) + bytes_held(distance) + bytes_held(replay);
    }
};

// The calling thread's buffers, and how many calls of the thread hold them
// for their searches.
struct PathSearch::ThreadBuffers {
    std::unique_ptr<Buffers> buffers;
    int callsHolding = 0;

    static ThreadBuffers& ofThisThread() {
        thread_local ThreadBuffers kept;
        return kept;
    }

    // Keeps `lent` for the next search unless it holds more than a thread
    // keeps at this point.
    void keep(std::unique_ptr<Buffers> lent) {
        const std::size_t most = callsHolding > 0 ? kept_buffer_bytes_within_call : kept_buffer_bytes_between_calls;
        if (lent->bytesHeld() <= most) buffers = std::move(lent);
    }
};

// The calling thread's buffers, lent to one search and kept after it unless
// they grew past what the thread keeps. A search started while they are lent
// gets buffers of its own.
class PathSearch::LentBuffers {
public:
    LentBuffers() : buffers_(std::move(ThreadBuffers::ofThisThread().buffers)) {
        if (!buffers_) buffers_ = std::make_unique<Buffers>();
    }
    ~LentBuffers() { ThreadBuffers::ofThisThread().keep(std::move(buffers_)); }
    LentBuffers(const LentBuffers&) = delete;
    LentBuffers& operator=(const LentBuffers&) = delete;

    Buffers& operator*() const { return *buffers_; }

private:
    std::unique_ptr<Buffers> buffers_;
};

void PathSearch::callBegins() { ++ThreadBuffers::ofThisThread().callsHolding; }

void PathSearch::callEnds() {
    ThreadBuffers& kept = ThreadBuffers::ofThisThread();
    if (--kept.callsHolding == 0 && kept.buffers) kept.keep(std::move(kept.buffers));
}

std::size_t PathSearch::threadBufferBytes() {
    const ThreadBuffers& kept = ThreadBuffers::ofThisThread();
    return kept.buffers ? sizeof(Buffers) + kept.buffers->bytesHeld() : 0;
}

void PathSearch::Forward::clear() {
    records.clear();
    finals.clear();
    committed.clear();
    committedTie = false;
    peakRecords = 0;
    readTo = 0;
    sawNul = false;
    prefixLength = noPrefix;
    prefixFinals.clear();
    prefix = {};
}

void PathSearch::Graph::clear() {
    arcs.clear();
    firstArc.clear();
    firstReading.clear();
    endArc.clear();
    order.clear();
}

PathSearch::PathSearch(const StoredGrammar& grammar) {
    build(grammar);
    if (!usable_) {
        states_.clear();
        steps_.clear();
        laterWeights_.clear();
        stepWrites_.clear();
        output_.clear();
        finalWeight_.clear();
        stepLabels_.clear();
        tabledStates_.clear();
        byteTables_.clear();
    }
}

void PathSearch::build(const StoredGrammar& grammar) {
    const auto states = grammar.stateCount();
    if (grammar.start < 0) return;
    start_ = grammar.start;
    const auto count = static_cast<std::size_t>(states);

    // The arrays of an entry a state that only building needs, in one
    // allocation: large enough for huge pages, where apart each was faulted
    // in four kilobytes at a time, a large part of loading a grammar.
    std::vector<std::uint32_t, GrammarArrayAllocator<std::uint32_t>> scratch(3 * count);
    std::uint32_t* const incoming = scratch.data();
    std::uint32_t* const waiting = incoming + count;  // arcs reading nothing still to pass, for Kahn's order
    std::uint32_t* const order = waiting + count;     // the states in Kahn's order
    std::fill_n(incoming, 2 * count, 0u);
    // Whether a state has arcs reading nothing (sorted by input label, they
    // come first): Kahn's order below, which visits the states all over the
    // grammar, and the search for writing states look at the arcs of those
    // states only.
    std::vector<std::uint8_t> reads_nothing_first(count, 0);
    // What a step reading nothing keeps of its target (see Step), gathered
    // in the same pass.
    struct StepTarget {
        std::uint8_t lowestRead;
        std::uint8_t highestRead;
    };
    std::vector<StepTarget> reaches(count);
    finalWeight_.assign(grammar.finalWeights.begin(), grammar.finalWeights.end());
    for (StdArc::StateId state = 0; state < states; ++state) {
        const auto index = static_cast<std::size_t>(state);
        const float final_weight = finalWeight_[index];
        if (final_weight != infinity && !std::isfinite(final_weight)) usable_ = false;
        StdArc::Label previous = 0;
        StdArc::Label lowest_read = 0;
        for (const StoredArc* arc = grammar.arcsBegin(state); arc != grammar.arcsEnd(state); ++arc) {
            if (!is_label(arc->input) || !is_label(arc->output) || arc->input < previous ||
                (arc->input == 0 && arc->output == 0) || !std::isfinite(arc->weight) || arc->target < 0 ||
                arc->target >= states) {
                usable_ = false;
                return;
            }
            if (lowest_read == 0) lowest_read = arc->input;
            previous = arc->input;
            ++incoming[static_cast<std::size_t>(arc->target)];
            if (arc->input == 0) {
                reads_nothing_first[index] = 1;
                ++waiting[static_cast<std::size_t>(arc->target)];
            }
        }
        // Sorted by input label: `previous` is the highest read, if any is.
        const bool reads = lowest_read != 0;
        const bool goes_on = reads_nothing_first[index] || final_weight != infinity;
        StepTarget& reach = reaches[index];
        reach.lowestRead = reads ? static_cast<std::uint8_t>(lowest_read) : std::uint8_t{1};
        reach.highestRead = reads ? static_cast<std::uint8_t>(previous) : std::uint8_t{0};
        if (goes_on) reach.lowestRead = 0;
    }

    // A state left out of Kahn's order lies on a loop that reads nothing.
    std::size_t ordered = 0;
    for (std::size_t state = 0; state < count; ++state) {
        if (waiting[state] == 0) order[ordered++] = static_cast<std::uint32_t>(state);
    }
    for (std::size_t k = 0; k < ordered; ++k) {
        const auto state = static_cast<std::int32_t>(order[k]);
        if (!reads_nothing_first[order[k]]) continue;
        for (const StoredArc* arc = grammar.arcsBegin(state); arc != grammar.arcsEnd(state); ++arc) {
            if (arc->input != 0) break;
            if (--waiting[static_cast<std::size_t>(arc->target)] == 0) order[ordered++] = static_cast<std::uint32_t>(arc->target);
        }
    }
    if (ordered != count) {
        usable_ = false;
        return;
    }
    // Each state's place in that order, kept where its count of arcs reading
    // nothing was: Kahn's order has brought every one of those to 0.
    std::uint32_t* const rank = waiting;
    for (std::size_t k = 0; k < count; ++k) rank[order[k]] = static_cast<std::uint32_t>(k);

    // Whether a state only writes, worked out in one pass over the states:
    // the steps below ask it of their targets, which lie all over the grammar.
    // The same pass counts the steps.
    std::vector<bool> only_writes(count, false);
    std::size_t step_count = 0;
    for (StdArc::StateId state = 0; state < states; ++state) {
        const auto index = static_cast<std::size_t>(state);
        const std::uint32_t arc_count = grammar.arcCount(state);
        const bool writes = state != start_ && finalWeight_[index] == infinity && incoming[index] == 1 &&
                            arc_count == 1 && reads_nothing_first[index];
        only_writes[index] = writes;
        if (!writes) step_count += arc_count;
    }
    const auto writes_only = [&](StdArc::StateId state) { return only_writes[static_cast<std::size_t>(state)]; };
    const auto only_arc = [&](StdArc::StateId state) { return *grammar.arcsBegin(state); };

    // Filled in place, an entry a step or state, and cut to the steps made
    // (merging arcs makes fewer): an entry built on the stack and copied in
    // waited each time for its fields, just written, to be read back whole.
    steps_.resize(step_count);
    stepWrites_.resize(step_count);
    std::uint32_t made = 0;
    stepLabels_.reserve(step_count);
    output_.reserve(step_count);
    states_.resize(count);
    std::vector<StdArc> arcs;
    std::vector<float> later;
    const auto add_step = [&](StdArc::Label input, StdArc::Label output, float weight, StdArc::StateId target,
                              std::uint32_t& reading_begin) {
        const auto output_begin = static_cast<std::uint32_t>(output_.size());
        if (output != 0) output_.push_back(static_cast<char>(static_cast<unsigned char>(output)));
        later.clear();
        bool through_writers = false;
        // Writing states have one way in each, so a run of them is a
        // chain that never meets another; it cannot loop either, as
        // Kahn's order took every state.
        while (writes_only(target)) {
            const StoredArc next = only_arc(target);
            if (next.output != 0) output_.push_back(static_cast<char>(static_cast<unsigned char>(next.output)));
            later.push_back(next.weight);
            target = next.target;
            through_writers = true;
        }
        Step& step = steps_[made];
        step.target = target;
        step.weight = weight;
        step.laterWeightsBegin = 0;
        step.laterWeightCount = 0;
        if (std::any_of(later.begin(), later.end(), [](float w) { return w != 0.0f; })) {
            if (later.size() > std::numeric_limits<std::uint16_t>::max()) usable_ = false;
            step.laterWeightsBegin = static_cast<std::uint32_t>(laterWeights_.size());
            laterWeights_.insert(laterWeights_.end(), later.begin(), later.end());
            step.laterWeightCount = static_cast<std::uint16_t>(later.size());
        }
        const StepTarget& target_reach = reaches[static_cast<std::size_t>(target)];
        step.targetLowestRead = input == 0 ? target_reach.lowestRead : std::uint8_t{0};
        step.targetHighestRead = input == 0 ? target_reach.highestRead : std::uint8_t{0};
        StepWrites& writes = stepWrites_[made];
        writes.outputBegin = output_begin;
        writes.outputEnd = static_cast<std::uint32_t>(output_.size());
        writes.throughWriters = through_writers;
        stepLabels_.push_back(static_cast<std::uint8_t>(input));
        ++made;
        if (input == 0) reading_begin = made;
    };
    // Each state's entries are made as its steps are: one pass over the
    // states, the steps just made still in the cache.
    for (StdArc::StateId state = 0; state < states; ++state) {
        const auto index = static_cast<std::size_t>(state);
        const std::uint32_t steps_begin = made;
        std::uint32_t reading_begin = steps_begin;
        if (!writes_only(state)) {
            const StoredArc* const first = grammar.arcsBegin(state);
            const StoredArc* const last = grammar.arcsEnd(state);
            // Only arcs of one input label can be merged: a state whose
            // labels all differ keeps its arcs as they are.
            bool repeats = false;
            // (A grammar with no arcs at all has no array to point into.)
            for (const StoredArc* arc = first; arc != last && !repeats; ++arc)
                repeats = arc + 1 != last && arc->input == arc[1].input;
            if (!repeats) {
                for (const StoredArc* arc = first; arc != last; ++arc) {
                    add_step(arc->input, arc->output, arc->weight, arc->target, reading_begin);
                }
            } else {
                arcs.clear();
                for (const StoredArc* arc = first; arc != last; ++arc) {
                    arcs.emplace_back(arc->input, arc->output, arc->weight, arc->target);
                }
                merge_repeated_arcs(arcs);
                for (const auto& arc : arcs) {
                    add_step(arc.ilabel, arc.olabel, arc.weight.Value(), arc.nextstate, reading_begin);
                }
            }
        }
        const std::uint32_t steps_end = made;
        StateSteps& entry = states_[index];
        entry.stepsBegin = steps_begin;
        entry.readingBegin = reading_begin;
        entry.stepsEnd = steps_end;
        entry.rank = static_cast<std::int32_t>(rank[index]);
        if (steps_end - reading_begin < tabledReadingSteps) continue;
        tabledStates_.push_back(state);
        std::uint32_t step = reading_begin;
        for (std::size_t byte = 0; byte < byteTableSize; ++byte) {
            while (step < steps_end && static_cast<std::size_t>(stepLabels_[step]) < byte) ++step;
            byteTables_.push_back(step);
        }
    }
    steps_.resize(made);
    stepWrites_.resize(made);
    copiesItsInput_ = findCopiedBytes();
}

bool PathSearch::findCopiedBytes() {
    if (states_.size() != 1 || finalWeight_[0] != 0.0f) return false;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        const StepWrites& writes = stepWrites_[i];
        const bool copies = stepLabels_[i] != 0 && writes.outputEnd == writes.outputBegin + 1 &&
                            static_cast<unsigned char>(output_[writes.outputBegin]) == stepLabels_[i];
        if (!copies || step.target != 0 || step.weight != 0.0f || step.laterWeightCount != 0) {
            copiedBytes_.fill(false);
            return false;
        }
        copiedBytes_[stepLabels_[i]] = true;
    }
    return true;
}

bool PathSearch::copies(std::string_view text) const {
    return copiesItsInput_ &&
           std::all_of(text.begin(), text.end(), [&](char byte) { return copiedBytes_[static_cast<unsigned char>(byte)]; });
}

// A state of many reading steps finds those of a byte in its table, any
// other by a binary search over the labels alone, which lie closer together
// than the steps.
std::pair<std::uint32_t, std::uint32_t> PathSearch::stepsReading(std::int32_t state, std::uint8_t byte) const {
    const auto index = static_cast<std::size_t>(state);
    const std::uint32_t begin = states_[index].readingBegin;
    const std::uint32_t end = states_[index].stepsEnd;
    if (end - begin >= tabledReadingSteps) {
        const auto found = std::lower_bound(tabledStates_.begin(), tabledStates_.end(), state);
        const std::uint32_t* table = byteTables_.data() + (found - tabledStates_.begin()) * byteTableSize;
        return {table[byte], table[byte + 1]};
    }
    const auto* labels = stepLabels_.data();
    const auto* first = std::lower_bound(labels + begin, labels + end, byte);
    const auto* last = first;
    while (last != labels + end && *last == byte) ++last;
    return {static_cast<std::uint32_t>(first - labels), static_cast<std::uint32_t>(last - labels)};
}

// Whether a path that takes `step`, which reads nothing, ends at its target:
// the target reads nothing further, is not final and cannot read `byte`, the
// text's next one (none `at_end`). A grammar writes much before it reads what
// tells its readings apart (a unit's words before the unit), so many such
// paths start at each position; the target would only be visited to find it
// goes nowhere, and no answer, tie or length read depends on it. Most such
// targets are told apart by what the step keeps of them.
bool PathSearch::endsHere(const Step& step, bool at_end, std::int32_t byte) const {
    if (step.targetLowestRead == 0) return false;
    if (at_end || byte < step.targetLowestRead || byte > step.targetHighestRead) return true;
    const auto [first, last] = stepsReading(step.target, static_cast<std::uint8_t>(byte));
    return first == last;
}

// Added one arc at a time, as the composition path adds them.
float PathSearch::costThrough(float from, const Step& step) const {
    float cost = from + step.weight;
    const std::uint32_t end = step.laterWeightsBegin + step.laterWeightCount;
    for (std::uint32_t i = step.laterWeightsBegin; i < end; ++i) cost += laterWeights_[i];
    return cost;
}

// Every state the text reaches, position by position in an order where arcs
// reading nothing go forward, with its cheapest cost and one predecessor; with
// `graph`, also every arc followed, for the replay of the composition path.
PathSearch::Forward& PathSearch::forward(std::string_view text, Graph* graph, std::size_t recordsBeforeCommit,
                                         Buffers& buffers, std::size_t prefixLength) const {
    Forward& run = buffers.run;
    run.clear();
    run.prefixLength = prefixLength;
    if (prefixLength != noPrefix) run.prefix.outcome = Outcome::undecided;
    if (graph != nullptr) graph->clear();
    std::size_t commitAt = std::max<std::size_t>(recordsBeforeCommit, 1);
    auto& records = run.records;
    // A large grammar keeps a score of states open at each byte.
    records.reserve(std::min<std::size_t>(text.size() * 24 + 16, std::size_t{1} << 12));
    records.push_back({0.0f, no_record, -1, false});
    PositionStates& current = buffers.current;
    PositionStates& following = buffers.following;
    current.clear();
    following.clear();
    // The states of a position are taken by rank: those reached by reading
    // are sorted once, and the few that reading nothing adds meanwhile wait
    // in a heap, so each is merged in at its place.
    using Pending = Buffers::Pending;
    std::vector<Pending>& sorted = buffers.sorted;
    sorted.clear();
    std::size_t next_sorted = 0;
    std::vector<Pending>& added_states = buffers.addedStates;
    added_states.clear();
    const auto by_rank = std::greater<Pending>();
    current.insert(start_, 0);
    sorted.emplace_back(states_[static_cast<std::size_t>(start_)].rank, start_);

    // The state before the target: the last writing state of the step when
    // it passes some (one per step), else the step's owner.
    const auto via = [&](std::int32_t step) {
        return step >= 0 && stepWrites_[static_cast<std::size_t>(step)].throughWriters ? step : -1;
    };
    const auto relax = [&](PositionStates& position, std::uint32_t from, std::int32_t step_index, bool& added) {
        const Step& step = steps_[static_cast<std::size_t>(step_index)];
        const float through =
            step.laterWeightCount == 0 ? records[from].distance + step.weight : costThrough(records[from].distance, step);
        std::uint32_t target = position.find(step.target);
        added = target == no_record;
        if (added) {
            target = static_cast<std::uint32_t>(records.size());
            records.push_back({infinity, no_record, -1, false});
            position.insert(step.target, target);
        }
        if (graph != nullptr) graph->arcs.push_back({from, target, step_index});
        Record& record = records[target];
        if (through < record.distance) {
            record = {through, from, step_index, false};
        } else if (through == record.distance && (record.previous != from || via(record.step) != via(step_index))) {
            record.tied = true;
        }
    };

    for (std::size_t position = 0;; ++position) {
        const bool at_end = position == text.size();
        const bool at_prefix_end = position == run.prefixLength && !at_end;
        const auto byte = at_end ? 0 : static_cast<std::int32_t>(static_cast<unsigned char>(text[position]));
        if (!at_end && byte == 0) {
            // The composition path reads a NUL byte as no symbol; the search does not.
            run.sawNul = true;
            return run;
        }
        for (;;) {
            std::int32_t state = 0;
            if (!added_states.empty() && (next_sorted == sorted.size() || added_states.front() < sorted[next_sorted])) {
                std::pop_heap(added_states.begin(), added_states.end(), by_rank);
                state = added_states.back().second;
                added_states.pop_back();
            } else if (next_sorted < sorted.size()) {
                state = sorted[next_sorted++].second;
            } else {
                break;
            }
            const std::uint32_t from = current.find(state);
            const auto index = static_cast<std::size_t>(state);
            if (graph != nullptr) {
                graph->order.push_back(from);
                if (graph->firstArc.size() < records.size()) graph->firstArc.resize(records.size(), 0);
                if (graph->firstReading.size() < records.size()) graph->firstReading.resize(records.size(), 0);
                if (graph->endArc.size() < records.size()) graph->endArc.resize(records.size(), 0);
                graph->firstArc[from] = static_cast<std::uint32_t>(graph->arcs.size());
            }
            if (at_end && finalWeight_[index] != infinity) run.finals.emplace_back(from, finalWeight_[index]);
            if (at_prefix_end && finalWeight_[index] != infinity) run.prefixFinals.emplace_back(from, finalWeight_[index]);
            const float distance = records[from].distance;
            const bool reached = distance != infinity;
            const StateSteps& steps_of = states_[index];
            for (std::uint32_t i = steps_of.readingBegin; reached && i-- > steps_of.stepsBegin;) {
                if (endsHere(steps_[i], at_end, byte)) continue;
                bool added = false;
                relax(current, from, static_cast<std::int32_t>(i), added);
                if (added) {
                    added_states.emplace_back(states_[static_cast<std::size_t>(steps_[i].target)].rank, steps_[i].target);
                    std::push_heap(added_states.begin(), added_states.end(), by_rank);
                }
            }
            if (graph != nullptr) graph->firstReading[from] = static_cast<std::uint32_t>(graph->arcs.size());
            if (reached && !at_end) {
                const auto [first, last] = stepsReading(state, static_cast<std::uint8_t>(byte));
                for (std::uint32_t i = last; i != first;) {
                    --i;
                    bool added = false;
                    relax(following, from, static_cast<std::int32_t>(i), added);
                }
            }
            if (graph != nullptr) graph->endArc[from] = static_cast<std::uint32_t>(graph->arcs.size());
        }
        if (at_end) break;
        // The beginning's records are settled here, before a commit
        // renumbers them.
        if (at_prefix_end) {
            bool tied_on_the_way = false;
            run.prefix = answerAt(run, run.prefixFinals, run.committed, tied_on_the_way);
        }
        if (following.states().empty()) {
            // No path reads the beginning either.
            if (run.prefixLength != noPrefix && position < run.prefixLength) run.prefix = {};
            run.peakRecords = std::max(run.peakRecords, records.size());
            run.readTo = position;
            return run;
        }
        std::swap(current, following);
        following.clear();
        // The states of this position are reached; only reading nothing may
        // still change their records, so every earlier record is settled.
        if (graph == nullptr && records.size() >= commitAt) {
            run.peakRecords = std::max(run.peakRecords, records.size());
            commit(buffers);
            commitAt = std::max(records.size() * 2, std::max<std::size_t>(recordsBeforeCommit, 1));
        }
        sorted.clear();
        next_sorted = 0;
        for (const std::int32_t state : current.states()) {
            sorted.emplace_back(states_[static_cast<std::size_t>(state)].rank, state);
        }
        std::sort(sorted.begin(), sorted.end());
    }
    run.peakRecords = std::max(run.peakRecords, records.size());
    run.readTo = text.size();
    return run;
}

// Keeps only the records the states of `current` descend from. From record 0
// down, while a record has one such descendant in the next generation and
// that one is not a state of `current`, the path is settled: its output is
// committed and the last settled record becomes record 0.
void PathSearch::commit(Buffers& buffers) const {
    Forward& run = buffers.run;
    PositionStates& current = buffers.current;
    auto& records = run.records;
    const std::size_t count = records.size();
    std::vector<std::uint32_t>& children = buffers.children;
    children.assign(count, 0);
    std::vector<std::uint32_t>& child = buffers.child;
    child.assign(count, no_record);
    std::vector<bool>& kept = buffers.kept;
    kept.assign(count, false);
    std::vector<bool>& reached = buffers.reached;
    reached.assign(count, false);
    current.forEachRecord([&](std::uint32_t record) {
        reached[record] = true;
        for (std::uint32_t r = record; r != no_record && !kept[r]; r = records[r].previous) {
            kept[r] = true;
            const std::uint32_t previous = records[r].previous;
            if (previous != no_record) {
                ++children[previous];
                child[previous] = r;
            }
        }
    });
    std::uint32_t settled = 0;
    while (children[settled] == 1 && !reached[child[settled]]) settled = child[settled];
    if (settled != 0) {
        for (std::uint32_t r = settled; records[r].previous != no_record; r = records[r].previous) {
            if (records[r].tied) run.committedTie = true;
        }
        run.committed += outputOf(records, settled);
        for (std::uint32_t r = records[settled].previous; r != no_record; r = records[r].previous) kept[r] = false;
    }
    // A record may come after its predecessor when both lie at one position
    // (a step reading nothing), so the numbering is made before the copy.
    std::vector<std::uint32_t>& renumbered = buffers.renumbered;
    renumbered.assign(count, no_record);
    renumbered[settled] = 0;
    std::uint32_t next = 1;
    for (std::size_t r = 0; r < count; ++r) {
        if (kept[r] && r != settled) renumbered[r] = next++;
    }
    std::vector<Record>& remaining = buffers.remaining;
    remaining.assign(next, {});
    for (std::size_t r = 0; r < count; ++r) {
        if (!kept[r]) continue;
        Record record = records[r];
        if (r == settled) {
            record.previous = no_record;
            record.step = -1;
            record.tied = false;
        } else {
            record.previous = renumbered[record.previous];
        }
        remaining[renumbered[r]] = record;
    }
    records.swap(remaining);
    current.renumber(renumbered);
}

std::string PathSearch::outputOf(const std::vector<Record>& records, std::uint32_t last) const {
    std::vector<std::int32_t> path;
    for (std::uint32_t record = last; records[record].previous != no_record; record = records[record].previous) {
        path.push_back(records[record].step);
    }
    std::string bytes;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const StepWrites& writes = stepWrites_[static_cast<std::size_t>(*it)];
        bytes.append(output_, writes.outputBegin, writes.outputEnd - writes.outputBegin);
    }
    return bytes;
}

// The final state of least total, or none; `tied` when two share it.
std::uint32_t PathSearch::cheapestFinal(const std::vector<Record>& records,
                                        const std::vector<std::pair<std::uint32_t, float>>& finals, bool& tied) {
    std::uint32_t best = no_record;
    float best_total = infinity;
    tied = false;
    for (const auto& [record, weight] : finals) {
        const float total = records[record].distance + weight;
        if (total < best_total) {
            best_total = total;
            best = record;
            tied = false;
        } else if (total == best_total && total != infinity) {
            tied = true;
        }
    }
    return best;
}

// The answer the records of `run` give for the final records `finals`, its
// output following `committed`: `undecided` where equal costs at the end
// leave a choice, or on the way (`tiedOnTheWay`, for the replay to settle).
PathSearch::Result PathSearch::answerAt(const Forward& run, const std::vector<std::pair<std::uint32_t, float>>& finals,
                                        std::string committed, bool& tiedOnTheWay) const {
    tiedOnTheWay = false;
    bool final_tied = false;
    const std::uint32_t best = cheapestFinal(run.records, finals, final_tied);
    if (best == no_record) return {};
    // Equal totals at the end are settled by the composition's state
    // numbering, which only the composition path has.
    if (final_tied) return {Outcome::undecided, {}};
    tiedOnTheWay = run.committedTie;
    for (std::uint32_t record = best; !tiedOnTheWay && run.records[record].previous != no_record;
         record = run.records[record].previous) {
        tiedOnTheWay = run.records[record].tied;
    }
    if (tiedOnTheWay) return {Outcome::undecided, {}};
    committed += outputOf(run.records, best);
    return {Outcome::found, std::move(committed), false, run.peakRecords};
}

// The answer for the whole text from the search just run over it in
// `buffers`; equal costs on the way are settled by the replay.
PathSearch::Result PathSearch::wholeAnswer(std::string_view text, Buffers& buffers) const {
    Forward& run = buffers.run;
    if (run.sawNul) return {Outcome::undecided, {}};
    bool tied_on_the_way = false;
    Result answer = answerAt(run, run.finals, std::move(run.committed), tied_on_the_way);
    if (tied_on_the_way) {
        answer = replayed(text, buffers);
        answer.replayed = true;
    }
    return answer;
}

PathSearch::Result PathSearch::cheapest(std::string_view text, std::size_t recordsBeforeCommit) const {
    if (!usable_) return {Outcome::undecided, {}};
    if (start_ < 0) return {};
    const LentBuffers buffers;
    forward(text, nullptr, recordsBeforeCommit, *buffers);
    return wholeAnswer(text, *buffers);
}

std::pair<PathSearch::Result, PathSearch::Result> PathSearch::cheapestWithPrefix(std::string_view text,
                                                                                std::size_t prefixLength,
                                                                                std::size_t recordsBeforeCommit) const {
    if (prefixLength == 0 || prefixLength >= text.size()) {
        return {cheapest(text, recordsBeforeCommit), cheapest(text.substr(0, prefixLength), recordsBeforeCommit)};
    }
    if (!usable_) return {Result{Outcome::undecided, {}}, Result{Outcome::undecided, {}}};
    if (start_ < 0) return {};
    const LentBuffers buffers;
    Forward& run = forward(text, nullptr, recordsBeforeCommit, *buffers, prefixLength);
    Result prefix = std::move(run.prefix);
    return {wholeAnswer(text, *buffers), std::move(prefix)};
}

std::size_t PathSearch::readableLength(std::string_view text) const {
    if (!usable_ || start_ < 0) return text.size();
    const LentBuffers buffers;
    const Forward& run = forward(text, nullptr, defaultRecordsBeforeCommit, *buffers);
    return run.sawNul ? text.size() : run.readTo;
}

// Equal costs on the way: the composition path's own visiting order decides.
// It relaxes the states that reach a final state in the reverse of the order
// in which a depth-first walk from the start finishes them, the walk taking a
// state's arcs in the order epsilon removal leaves them (those reading the
// byte, then those reading nothing, each last first) and pushing every
// unvisited target before following the last pushed. A run of writing states
// finishes as one, right after its target, so it stands in as one node.
PathSearch::Result PathSearch::replayed(std::string_view text, Buffers& buffers) const {
    Graph& graph = buffers.graph;
    const Forward& run = forward(text, &graph, 0, buffers);
    const auto& records = run.records;
    const std::size_t count = records.size();
    graph.firstArc.resize(count, 0);
    graph.firstReading.resize(count, 0);
    graph.endArc.resize(count, 0);

    // What reaches a final state, as connection leaves it.
    std::vector<bool>& live = buffers.live;
    live.assign(count, false);
    for (const auto& final_state : run.finals) live[final_state.first] = true;
    for (auto it = graph.order.rbegin(); it != graph.order.rend(); ++it) {
        for (std::uint32_t a = graph.firstArc[*it]; a < graph.endArc[*it] && !live[*it]; ++a) {
            if (live[graph.arcs[a].target]) live[*it] = true;
        }
    }
    if (!live[0]) return {};

    // Nodes 0 to count - 1 are the records; each arc passing writing states
    // adds a node of its own that leads to the arc's target.
    std::vector<std::uint32_t>& run_arc = buffers.runArc;  // per added node
    run_arc.clear();
    std::vector<std::uint32_t>& run_node = buffers.runNode;
    run_node.assign(graph.arcs.size(), no_record);
    using Out = Buffers::Out;
    const auto arcs_of = [&](std::uint32_t node, std::vector<Out>& out) {
        out.clear();
        if (node >= count) {
            const std::uint32_t arc = run_arc[node - count];
            out.push_back({graph.arcs[arc].target, arc});
            return;
        }
        const auto add = [&](std::uint32_t arc) {
            if (!live[graph.arcs[arc].target]) return;
            if (!stepWrites_[static_cast<std::size_t>(graph.arcs[arc].step)].throughWriters) {
                out.push_back({graph.arcs[arc].target, arc});
                return;
            }
            if (run_node[arc] == no_record) {
                run_node[arc] = static_cast<std::uint32_t>(count + run_arc.size());
                run_arc.push_back(arc);
            }
            out.push_back({run_node[arc], arc});
        };
        for (std::uint32_t arc = graph.firstReading[node]; arc < graph.endArc[node]; ++arc) add(arc);
        for (std::uint32_t arc = graph.firstArc[node]; arc < graph.firstReading[node]; ++arc) add(arc);
    };

    using Phase = Buffers::Phase;
    std::vector<bool>& visited = buffers.visited;
    visited.assign(count, false);
    std::vector<std::uint32_t>& finished = buffers.finished;
    finished.clear();
    auto& stack = buffers.stack;
    stack.assign(1, {0, Phase::expand});
    std::vector<Out>& out = buffers.out;
    while (!stack.empty()) {
        const auto [node, phase] = stack.back();
        stack.pop_back();
        if (phase == Phase::finish) {
            finished.push_back(node);
            continue;
        }
        if (visited[node]) continue;
        visited[node] = true;
        stack.emplace_back(node, Phase::finish);
        arcs_of(node, out);
        if (visited.size() < count + run_arc.size()) visited.resize(count + run_arc.size(), false);
        for (const auto& next : out) {
            if (!visited[next.node]) stack.emplace_back(next.node, Phase::expand);
        }
    }

    // The same sums as the forward pass; only which of equal costs stays
    // may differ, and here the first one in the composition's order does.
    std::vector<float>& distance = buffers.distance;
    distance.assign(count + run_arc.size(), infinity);
    std::vector<Record>& replay = buffers.replay;
    replay.assign(count, {infinity, no_record, -1, false});
    distance[0] = 0.0f;
    replay[0].distance = 0.0f;
    const auto offer = [&](std::uint32_t target, float through, std::uint32_t from, std::int32_t step) {
        if (through < distance[target]) {
            distance[target] = through;
            replay[target] = {through, from, step, false};
        }
    };
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        const std::uint32_t node = *it;
        if (distance[node] == infinity) continue;
        if (node >= count) {
            const auto& arc = graph.arcs[run_arc[node - count]];
            const std::uint32_t owner = arc.from;
            offer(arc.target, costThrough(distance[owner], steps_[static_cast<std::size_t>(arc.step)]), owner, arc.step);
            continue;
        }
        arcs_of(node, out);
        for (const auto& next : out) {
            const Step& step = steps_[static_cast<std::size_t>(graph.arcs[next.arc].step)];
            const float through = distance[node] + step.weight;
            if (next.node >= count) {
                // One way in: the run's first state costs this, whatever the order.
                distance[next.node] = std::min(distance[next.node], through);
            } else {
                offer(next.node, through, node, graph.arcs[next.arc].step);
            }
        }
    }
    bool final_tied = false;
    const std::uint32_t best = cheapestFinal(replay, run.finals, final_tied);
    if (best == no_record) return {};
    if (final_tied) return {Outcome::undecided, {}};
    return {Outcome::found, outputOf(replay, best)};
}

}  // namespace text_processing::fst::engine
