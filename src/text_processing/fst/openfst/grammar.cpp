#include "text_processing/fst/openfst/grammar_impl.h"

#include <utility>

namespace text_processing::fst {

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->search = std::make_unique<engine::PathSearch>(impl_->transducer);
}
Grammar::Grammar(Grammar&&) noexcept = default;
Grammar& Grammar::operator=(Grammar&&) noexcept = default;
Grammar::~Grammar() = default;

std::int64_t Grammar::stateCount() const { return impl_->transducer.NumStates(); }

std::int64_t Grammar::arcCount() const {
    std::int64_t count = 0;
    const auto& transducer = impl_->transducer;
    for (std::int64_t state = 0; state < transducer.NumStates(); ++state) {
        count += static_cast<std::int64_t>(transducer.NumArcs(static_cast<int>(state)));
    }
    return count;
}

std::int64_t Grammar::start() const { return impl_->transducer.Start(); }

std::optional<float> Grammar::finalWeight(std::int64_t state) const {
    const auto weight = impl_->transducer.Final(static_cast<int>(state));
    if (weight == ::fst::TropicalWeight::Zero()) return std::nullopt;
    return weight.Value();
}

std::vector<GrammarArc> Grammar::arcs(std::int64_t state) const {
    std::vector<GrammarArc> result;
    for (::fst::ArcIterator<::fst::StdVectorFst> it(impl_->transducer, static_cast<int>(state)); !it.Done();
         it.Next()) {
        const auto& arc = it.Value();
        result.push_back({arc.ilabel, arc.olabel, arc.weight.Value(), arc.nextstate});
    }
    return result;
}

}  // namespace text_processing::fst
