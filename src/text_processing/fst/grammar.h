// One loaded grammar: a weighted transducer over UTF-8 bytes (label 0 is no
// symbol, labels 1 to 244 are byte values), read-only once built and shared by
// every thread. Kept free of OpenFst so C++20 code can hold it: OpenFst lives
// behind the pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace text_processing::fst {

struct GrammarArc {
    std::int32_t input;
    std::int32_t output;
    float weight;
    std::int32_t target;
};

class Grammar {
public:
    struct Impl;

    explicit Grammar(std::unique_ptr<Impl> impl);
    Grammar(Grammar&&) noexcept;
    Grammar& operator=(Grammar&&) noexcept;
    ~Grammar();

    std::int64_t stateCount() const;
    std::int64_t arcCount() const;
    // -1 for a grammar without a start state.
    std::int64_t start() const;
    // None when the state is not final.
    std::optional<float> finalWeight(std::int64_t state) const;
    std::vector<GrammarArc> arcs(std::int64_t state) const;
    // Unique to this grammar in the process, never reused, and moved with
    // it: answers kept for a grammar are found by it.
    std::uint64_t identity() const;

    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace text_processing::fst
