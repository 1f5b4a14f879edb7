// A running SHA-256 or SHA-1 digest, fed piece by piece, for checking cached
// model files against the content ids the model hub publishes.
//
//   velora::HashState state(velora::HashState::Algorithm::sha256);
//   state.update(bytes);
//   std::string hex = state.finalizeHex();   // 64 lower-case hex digits
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velora {

class HashState {
public:
    enum class Algorithm { sha256, sha1 };

    explicit HashState(Algorithm algorithm);
    ~HashState();
    HashState(HashState&&) noexcept;
    HashState& operator=(HashState&&) noexcept;
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;

    void update(std::string_view bytes);
    void update(const void* bytes, std::size_t count);
    // The digest as two lower-case hex digits per byte. The state is spent afterwards.
    std::string finalizeHex();

    // The digest of `bytes` in one call.
    static std::string hex(Algorithm algorithm, std::string_view bytes);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace velora
