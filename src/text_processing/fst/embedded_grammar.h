// The sixteen grammars stored in the library, one lazily built static per
// language and role. The first use of a static decodes its stored member;
// threads arriving meanwhile wait, and all then share the one read-only
// grammar, which is kept until the process ends.
#pragma once

#include "text_processing/fst/grammar.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace text_processing::fst {

enum class Role { classify, verbalize, post };

class EmbeddedGrammar {
public:
    constexpr EmbeddedGrammar(const unsigned char* member, const std::uint64_t* member_size) noexcept
        : member_(member), member_size_(member_size) {}
    EmbeddedGrammar(const EmbeddedGrammar&) = delete;
    EmbeddedGrammar& operator=(const EmbeddedGrammar&) = delete;

    const Grammar& get() const;
    // The stored gzip member.
    const unsigned char* member() const noexcept { return member_; }
    std::size_t memberSize() const noexcept { return static_cast<std::size_t>(*member_size_); }
    bool isBuilt() const noexcept { return builds_.load(std::memory_order_acquire) > 0; }
    int buildCount() const noexcept { return builds_.load(std::memory_order_acquire); }

private:
    const unsigned char* member_;
    const std::uint64_t* member_size_;
    mutable std::once_flag once_;
    mutable const Grammar* grammar_ = nullptr;
    mutable std::atomic<int> builds_{0};
};

namespace de {
extern const EmbeddedGrammar CLASSIFY;
extern const EmbeddedGrammar VERBALIZE;
}  // namespace de
namespace en {
extern const EmbeddedGrammar CLASSIFY;
extern const EmbeddedGrammar VERBALIZE;
extern const EmbeddedGrammar POST;
}  // namespace en
namespace es {
extern const EmbeddedGrammar CLASSIFY;
extern const EmbeddedGrammar VERBALIZE;
}  // namespace es
namespace fr {
extern const EmbeddedGrammar CLASSIFY;
extern const EmbeddedGrammar VERBALIZE;
}  // namespace fr
namespace hi {
extern const EmbeddedGrammar CLASSIFY;
extern const EmbeddedGrammar VERBALIZE;
extern const EmbeddedGrammar POST;
}  // namespace hi
namespace ja {
extern const EmbeddedGrammar CLASSIFY;
extern const EmbeddedGrammar VERBALIZE;
}  // namespace ja
namespace zh {
extern const EmbeddedGrammar CLASSIFY;
extern const EmbeddedGrammar VERBALIZE;
}  // namespace zh

// The static of a language ("de" … "zh") and role; null when there is none.
const EmbeddedGrammar* embeddedGrammar(std::string_view language, Role role) noexcept;
// For tests: whether that static has been built in this process.
bool grammarIsBuilt(std::string_view language, Role role) noexcept;

}  // namespace text_processing::fst
