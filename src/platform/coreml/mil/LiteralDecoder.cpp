/*
 * Decodes literals along two paths chosen by decode(): inline values are flattened, counted and
 * range-checked, while BLOBFILE references are resolved to a file in the bundle and read from it.
 * Open files are cached per decoder, and decoded weights are shared across decoders through a
 * process-wide table of weak references. A weight that still views a mapped file is not put in
 * that table at once; its key waits in viewKeys_. detach() must therefore run after the decoding
 * and the preparation, when it replaces the remaining float32 views with owned copies and
 * publishes those.
 */
#include "platform/coreml/mil/LiteralDecoder.h"

#include "platform/coreml/mil/LoadError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace coreml::mil {

namespace {

// Depth-first order gives row-major element order: [[1, 2], [3, 4]] becomes 1, 2, 3, 4. Literals
// of kind none add nothing, and the pointers refer into `literal`, which must outlive `out`.
void flatten(const Literal& literal, std::vector<const Literal*>& out) {
    if (literal.kind == Literal::Kind::sequence) {
        for (const auto& item : literal.items) flatten(item, out);
    } else if (literal.kind != Literal::Kind::none) {
        out.push_back(&literal);
    }
}

struct IntRange {
    int64_t lo;
    int64_t hi;
    bool clamp;   // 64-bit types only ever hold indices, shapes and counts here: saturate them into int32
};

// Bounds are limited by the int32 storage as well as by the type, so uint32 ends at 2147483647
// instead of 4294967295. Small types reject what does not fit; only the two 64-bit types set
// `clamp`.
IntRange rangeOf(DType type) {
    constexpr int64_t i32min = std::numeric_limits<int32_t>::min();
    constexpr int64_t i32max = std::numeric_limits<int32_t>::max();
    switch (type) {
        case DType::int4: return {-8, 7, false};
        case DType::int8: return {-128, 127, false};
        case DType::int16: return {-32768, 32767, false};
        case DType::int32: return {i32min, i32max, false};
        case DType::int64: return {i32min, i32max, true};
        case DType::uint1: return {0, 1, false};
        case DType::uint2: return {0, 3, false};
        case DType::uint3: return {0, 7, false};
        case DType::uint4: return {0, 15, false};
        case DType::uint6: return {0, 63, false};
        case DType::uint8: return {0, 255, false};
        case DType::uint16: return {0, 65535, false};
        case DType::uint32: return {0, i32max, false};
        case DType::uint64: return {0, i32max, true};
        default: return {i32min, i32max, false};
    }
}

}  // namespace

LiteralDecoder::LiteralDecoder(std::filesystem::path bundleDir, std::string programLabel)
    : bundleDir_(std::move(bundleDir)), programLabel_(std::move(programLabel)) {}

// The place, such as "label:12: const 'w'", is built first because both paths prefix or append it
// to their errors.
Tensor LiteralDecoder::decode(const ValueExpr& value, const std::string& what) {
    const std::string where = programLabel_ + ":" + std::to_string(value.line) + ": " + what;
    if (!value.type.isTensor()) {
        throw LoadError(LoadError::Kind::program, where + ": a " + value.type.text() + " value cannot be used here");
    }
    if (value.literal.kind == Literal::Kind::blob) return decodeBlob(value, where);
    return decodeInline(value, where);
}

Tensor LiteralDecoder::decodeInline(const ValueExpr& value, const std::string& where) {
    // Always throws, so code after a fail() call can rely on the condition having been met, for
    // example that `shape` is set below.
    auto fail = [&](const std::string& problem) -> void {
        throw LoadError(LoadError::Kind::program, where + ": " + problem);
    };
    const DType type = value.type.dtype;
    std::vector<const Literal*> items;
    flatten(value.literal, items);

    Shape shape;
    if (value.type.isFullyKnown()) {
        shape = value.type.knownShape();
    } else if (value.type.dims.size() == 1) {
        // A one-dimensional type of unknown length takes its length from the list: five values
        // give shape {5}. With more dimensions the split would be ambiguous, so the shape must
        // then be known.
        shape = {static_cast<int64_t>(items.size())};
    } else {
        fail("the shape of an inline value must be known, got " + value.type.text());
    }
    const int64_t count = elementCount(shape);
    // Only the total is compared with the type, not the nesting: a 2 × 3 type needs six values.
    if (static_cast<int64_t>(items.size()) != count) {
        fail(std::to_string(items.size()) + " values for " + value.type.text());
    }

    if (type == DType::string) {
        if (count != 1 || items[0]->kind != Literal::Kind::string) fail("expected one string for " + value.type.text());
        return Tensor::fromString(items[0]->text);
    }
    // Checked ahead of the switch so that the branches below meet nothing but numbers and
    // booleans.
    for (const Literal* item : items) {
        if (item->kind == Literal::Kind::blob) fail("BLOBFILE cannot be nested in a list");
        if (item->kind == Literal::Kind::string) fail("string \"" + item->text + "\" where a " + dtypeName(type) + " is expected");
    }

    switch (storageOf(type)) {
        case Storage::f32: {
            std::vector<float> values(items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                const Literal& lit = *items[i];
                // Integer literals are read through `floating` too, so the parser has to fill that
                // field for them as well.
                double v = lit.kind == Literal::Kind::boolean ? (lit.boolean ? 1.0 : 0.0) : lit.floating;
                float f = static_cast<float>(v);
                // Narrow floats are stored as float32 but hold only values the narrow type can
                // represent: 0.1 as fp16 becomes 0.0999755859375.
                if (type == DType::fp16) f = roundToFp16(f);
                else if (type == DType::bf16) f = roundToBf16(f);
                values[i] = f;
            }
            return Tensor::fromFloats(std::move(shape), std::move(values), type);
        }
        case Storage::i32: {
            const IntRange range = rangeOf(type);
            std::vector<int32_t> values(items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                const Literal& lit = *items[i];
                if (lit.kind == Literal::Kind::floating) fail("'" + lit.text + "' is not an integer");
                int64_t v = lit.kind == Literal::Kind::boolean ? (lit.boolean ? 1 : 0) : lit.integer;
                if (lit.integerOverflow) {
                    // The literal did not fit its integer field, so `v` cannot be used. Only
                    // uint64 continues, taking its upper bound of 2147483647; an int64 literal
                    // this large is an error, as it is for the narrower types.
                    if (!range.clamp || type == DType::int64) fail("value out of range: " + lit.text);
                    v = range.hi;
                }
                if (v < range.lo || v > range.hi) {
                    // 9223372036854775807 as int64 saturates to 2147483647, which keeps "to the
                    // end" style limits usable. 3000000000 as int32 fails, and so does -1 as
                    // uint64, because clamping it to 0 would change its meaning.
                    if (!range.clamp || (type == DType::uint64 && v < 0)) {
                        fail("value out of range: " + lit.text + " for " + dtypeName(type));
                    }
                    v = std::clamp(v, range.lo, range.hi);
                }
                values[i] = static_cast<int32_t>(v);
            }
            return Tensor::fromInts(std::move(shape), std::move(values), type);
        }
        case Storage::u8: {
            std::vector<uint8_t> values(items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                const Literal& lit = *items[i];
                // Booleans and the integers 0 and 1 are accepted; 2 or any floating literal is an
                // error.
                if (lit.kind == Literal::Kind::boolean) values[i] = lit.boolean;
                else if (lit.kind == Literal::Kind::integer && (lit.integer == 0 || lit.integer == 1)) values[i] = uint8_t(lit.integer);
                else fail("'" + lit.text + "' is not a bool");
            }
            return Tensor::fromBools(std::move(shape), std::move(values));
        }
        case Storage::str: break;
    }
    fail("unsupported value type");
    // Not reached, since fail() throws; the compiler cannot tell that from a lambda returning
    // void.
    return {};
}

std::shared_ptr<const BlobFile> LiteralDecoder::blobFile(const std::string& path, const std::string& where) {
    // Keyed by the path text as written in the program. An entry is added only after the checks
    // below have passed and the file has opened, so a hit needs neither again.
    if (auto it = files_.find(path); it != files_.end()) return it->second;
    constexpr std::string_view prefix = "@model_path/";
    if (path.rfind(prefix, 0) != 0) {
        throw LoadError(LoadError::Kind::program, where + ": weight path \"" + path + "\" is not inside the bundle (@model_path/...)");
    }
    // Normalising first folds inner dots: "weights/../w.bin" becomes "w.bin" and is accepted,
    // while "weights/../../w.bin" becomes "../w.bin" and is refused by the loop over the parts.
    const std::filesystem::path relative = std::filesystem::path(path.substr(prefix.size())).lexically_normal();
    bool leaves = relative.empty() || relative.is_absolute();
    for (const auto& part : relative) leaves = leaves || part == "..";
    const std::filesystem::path full = bundleDir_ / relative;
    if (!leaves) {
        // A symbolic link inside the bundle must not lead out of it either.
        std::error_code ec;
        const auto root = std::filesystem::weakly_canonical(bundleDir_, ec);
        const auto target = std::filesystem::weakly_canonical(full, ec);
        const auto rel = target.lexically_relative(root);
        leaves = !ec && (rel.empty() || *rel.begin() == "..");
    }
    if (leaves) {
        throw LoadError(LoadError::Kind::program, where + ": weight path \"" + path + "\" leaves the bundle");
    }
    std::shared_ptr<const BlobFile> file;
    try {
        file = BlobFile::open(full, full.string());
    } catch (const LoadError& error) {
        // Keeps the error kind and adds which program line asked for the file, which the file
        // reader does not know.
        throw LoadError(error.kind(), std::string(error.what()) + " (referenced by " + where + ")");
    }
    files_[path] = file;
    return file;
}

namespace {

// Decoded weights stay shared between models loaded from the same unchanged file
// (the functions of one bundle are loaded separately but use the same weights).
// Entries hold no memory of their own: they expire with the last model using them.
class SharedWeights {
public:
    static SharedWeights& instance() {
        static SharedWeights cache;
        return cache;
    }

    // The caller's key must already include type and shape, because the storage alone carries
    // neither. Locking the weak reference either keeps the storage alive for the new tensor or
    // shows that its last user is gone, in which case the stale entry is dropped.
    std::optional<Tensor> find(const std::string& key, DType type, const Shape& shape) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        if (auto storage = it->second.lock()) return Tensor::overStorage(type, shape, std::move(storage));
        entries_.erase(it);
        return std::nullopt;
    }

    void remember(const std::string& key, const Tensor& tensor) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Expired entries are swept on each insertion, so the table does not grow with models that
        // have been unloaded.
        for (auto it = entries_.begin(); it != entries_.end();) {
            it = it->second.expired() ? entries_.erase(it) : std::next(it);
        }
        entries_[key] = tensor.storageOwner();
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<void>> entries_;
};

}  // namespace

Tensor LiteralDecoder::decodeBlob(const ValueExpr& value, const std::string& where) {
    if (!value.type.isFullyKnown()) {
        throw LoadError(LoadError::Kind::program, where + ": a BLOBFILE value needs a fully known shape, got " + value.type.text());
    }
    const Shape shape = value.type.knownShape();
    // Several constants may point at one record: the shared weights decode it
    // once while any holds it, and hold nothing themselves, so a weight that
    // load-time preparation replaces is freed as soon as it is replaced.
    auto file = blobFile(value.literal.blob.path, where);
    // Offset, type and shape are part of the key, so one record read under two shapes gets two
    // entries. The file has to be opened even for a hit, since its identity is part of the key.
    const std::string sharedKey = file->identity() + "@" + std::to_string(value.literal.blob.offset) + ":" +
                                  dtypeName(value.type.dtype) + shapeText(shape);
    if (auto shared = SharedWeights::instance().find(sharedKey, value.type.dtype, shape)) return *shared;
    Tensor tensor;
    try {
        tensor = file->view(value.literal.blob.offset, value.type.dtype, shape);
    } catch (const LoadError& error) {
        throw LoadError(error.kind(), std::string(error.what()) + " (" + where + ")");
    }
    // A view is shared once detached: other loads must not keep this file mapped.
    if (file->maps(tensor.storageOwner().get())) viewKeys_.emplace(tensor.storageOwner().get(), sharedKey);
    else SharedWeights::instance().remember(sharedKey, tensor);
    return tensor;
}

void LiteralDecoder::detach(std::vector<Tensor>& constants) {
    auto viewsAFile = [&](const void* data) {
        return std::any_of(files_.begin(), files_.end(), [&](const auto& file) { return file.second->maps(data); });
    };
    std::map<const void*, std::shared_ptr<void>> copies;   // by view, so views of one record share one copy
    for (Tensor& constant : constants) {
        const void* data = constant.storageOwner().get();
        // Constants without storage, of other storage kinds, or already owning their memory are
        // left as they are.
        if (!data || constant.storage() != Storage::f32 || !viewsAFile(data)) continue;
        auto copy = copies.find(data);
        if (copy == copies.end()) {
            Tensor own = constant.deepCopy();
            // The table stores just a weak reference; `copies` and then the constant itself keep
            // the new storage alive.
            if (auto key = viewKeys_.find(data); key != viewKeys_.end()) SharedWeights::instance().remember(key->second, own);
            copy = copies.emplace(data, own.storageOwner()).first;
        }
        // Rebuilt with the constant's own type and shape, so two constants on one record keep
        // their own shapes while sharing the copied storage.
        constant = Tensor::overStorage(constant.dtype(), constant.shape(), copy->second);
    }
    viewKeys_.clear();
}

}  // namespace coreml::mil
