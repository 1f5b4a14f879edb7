// A weight file read at an offset as a declared type and shape. The input is a
// query (type, rank, dimensions, record offset) followed by the file's bytes;
// the dimensions range over all of int64 so size computations get tested.
#include "FuzzInput.h"

#include "platform/coreml/mil/BlobFile.h"
#include "platform/coreml/mil/LoadError.h"

using namespace coreml::mil;

namespace {

constexpr DType kStorable[] = {DType::fp16,  DType::fp32,  DType::uint8, DType::int8,   DType::bf16,
                               DType::int16, DType::uint16, DType::int4, DType::uint1, DType::uint2,
                               DType::uint4, DType::uint3, DType::uint6, DType::int32, DType::uint32};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    const DType type = kStorable[input.take<uint8_t>() % std::size(kStorable)];
    const int rank = input.take<uint8_t>() % 5;
    Shape shape;
    for (int i = 0; i < rank; ++i) {
        const int64_t dimension = input.take<int64_t>();
        shape.push_back(dimension < 0 ? -(dimension + 1) : dimension);
    }
    const uint64_t offset = uint64_t{input.take<uint16_t>()} * 64 % 4096;
    const auto path = fuzzing::scratchFolder() / "weight.bin";
    fuzzing::writeFile(path, input.rest());
    try {
        const auto file = BlobFile::open(path, "weight.bin");
        const Tensor tensor = file->read(offset, type, shape);
        if (tensor.count() != elementCount(shape)) __builtin_trap();
    } catch (const LoadError&) {
    }
    return 0;
}
