/*
 * Completes a filled grammar with its search and identity, then answers queries straight from the
 * stored arrays. State numbers are used as indexes unchecked, so callers must pass existing
 * states.
 */
#include "text_processing/fst/openfst/grammar_impl.h"

#include <atomic>
#include <limits>
#include <utility>

namespace text_processing::fst {

namespace {
std::atomic<std::uint64_t> grammars_made{0};
}  // namespace

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    // `stored` must be complete by now. It lives on the heap with the Impl, so moving the Grammar
    // leaves its address unchanged.
    impl_->search = std::make_unique<engine::PathSearch>(impl_->stored);
    // The first grammar gets 1. Relaxed order is enough, since only distinct numbers matter.
    impl_->identity = grammars_made.fetch_add(1, std::memory_order_relaxed) + 1;
}
Grammar::Grammar(Grammar&&) noexcept = default;
Grammar& Grammar::operator=(Grammar&&) noexcept = default;
Grammar::~Grammar() = default;

std::int64_t Grammar::stateCount() const { return impl_->stored.stateCount(); }

std::int64_t Grammar::arcCount() const { return static_cast<std::int64_t>(impl_->stored.arcs.size()); }

std::uint64_t Grammar::identity() const { return impl_->identity; }

std::int64_t Grammar::start() const { return impl_->stored.start; }

std::optional<float> Grammar::finalWeight(std::int64_t state) const {
    const float weight = impl_->stored.finalWeights[static_cast<std::size_t>(state)];
    // Infinity is the tropical zero, which marks a state as not final.
    if (weight == std::numeric_limits<float>::infinity()) return std::nullopt;
    return weight;
}

std::vector<GrammarArc> Grammar::arcs(std::int64_t state) const {
    const auto& stored = impl_->stored;
    const auto index = static_cast<std::int32_t>(state);
    return {stored.arcsBegin(index), stored.arcsEnd(index)};
}

}  // namespace text_processing::fst
