// The parameters of jieba's four-state word-segmentation HMM, read from the
// three small binary files of the Mandarin asset folder
// ("jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin").
// All values are log probabilities stored as little-endian floats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {

// Every per-state array is indexed by the raw value.
enum class JiebaHmmState : std::uint8_t { begin = 0, middle = 1, end = 2, single = 3 };

inline constexpr std::array<JiebaHmmState, 4> allJiebaHmmStates = {
    JiebaHmmState::begin, JiebaHmmState::middle, JiebaHmmState::end, JiebaHmmState::single};

// None for a raw value of 4 or more.
std::optional<JiebaHmmState> jiebaHmmState(std::uint32_t raw) noexcept;

// The states that may come right before `state`, in the order they are tried.
std::array<JiebaHmmState, 2> allowedPredecessors(JiebaHmmState state) noexcept;

struct MandarinJiebaHmmTables {
    using Vector = std::array<double, 4>;

    class LoadError : public std::runtime_error {
    public:
        enum class Kind { truncated, wrongSize };
        // "Jieba HMM table <name> is truncated"
        static LoadError truncated(std::string name);
        // "Jieba HMM table <name> has size <actual> bytes, expected <expected>"
        static LoadError wrongSize(std::string name, std::int64_t expected, std::int64_t actual);

        Kind kind() const noexcept { return kind_; }
        const std::string& name() const noexcept { return name_; }
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }
        const char* errorDescription() const noexcept { return what(); }

    private:
        LoadError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual, const std::string& text);
        Kind kind_;
        std::string name_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    // The three files' contents, in their layouts.
    struct Encoded {
        std::vector<std::byte> start;
        std::vector<std::byte> trans;
        std::vector<std::byte> emit;
    };

    Vector start{};
    std::array<Vector, 4> trans{};  // trans[from][to]
    // Keyed by the character's code point (one scalar per character).
    std::map<char32_t, Vector> emit;

    // The emission log probability of every state for a character missing from
    // `emit`: below any real emission, yet small enough that adding it keeps the
    // start and transition terms (a huge value would round them away and leave
    // the cut to tie order).
    static constexpr double unknownCharLogProb = -100.0;

    MandarinJiebaHmmTables() = default;
    // Memberwise; `start` must hold 4 values and `trans` 4 rows of 4 (checked:
    // std::invalid_argument otherwise).
    MandarinJiebaHmmTables(const std::vector<double>& start, const std::vector<std::vector<double>>& trans,
                           std::map<char32_t, Vector> emit);
    // Parses the three file contents; throws LoadError and keeps nothing on failure.
    MandarinJiebaHmmTables(std::span<const std::byte> startData, std::span<const std::byte> transData,
                           std::span<const std::byte> emitData);

    // Reads the three files from `directory`; read errors pass unchanged.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    // The three file contents, emission records in ascending code-point order.
    Encoded encoded() const;

    bool operator==(const MandarinJiebaHmmTables&) const = default;
};

}  // namespace velora
