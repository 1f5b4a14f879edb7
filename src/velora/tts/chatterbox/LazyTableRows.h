// The rows of a large embedding table, read from a mapped safetensors file and
// widened to floats the first time each is asked for. A synthesis reads a few
// hundred rows of tables that run to tens of thousands, so loading maps the
// file instead of reading and widening all of it. Rows may be asked for from
// several threads at once.
//
//   auto rows = std::make_shared<const LazyTableRows>(file, bytes, LazyTableRows::Element::f16, rows, cols);
//   const float* first = rows->row(0);   // cols floats, valid while `rows` lives
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace platform::fs {
class MappedFile;
}

namespace velora::chatterbox {

class LazyTableRows {
public:
    enum class Element { f32, f16 };

    // `bytes` lies inside `file` and holds rows × cols elements, row-major.
    LazyTableRows(std::shared_ptr<const platform::fs::MappedFile> file, std::span<const std::byte> bytes,
                  Element element, std::int64_t rows, std::int64_t cols);

    // Row r (0 <= r < rows) as cols floats.
    const float* row(std::int64_t r) const noexcept;

private:
    void widen(std::int64_t r, float* target) const noexcept;

    std::shared_ptr<const platform::fs::MappedFile> file_;
    const std::byte* bytes_;
    Element element_;
    std::int64_t cols_;
    // Left uninitialised: only the rows asked for are ever written (or touched).
    std::unique_ptr<float[]> floats_;
    std::unique_ptr<std::atomic<bool>[]> widened_;
    mutable std::mutex widening_;
};

}  // namespace velora::chatterbox
