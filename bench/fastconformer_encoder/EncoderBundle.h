// The FastConformer encoder of the benchmarks, the size of the 0.6B recogniser
// (8x depthwise-striding subsampling of 128 mel bins to d = 1024, 24 blocks of
// half-step feed-forward 4096, 8-head self-attention and a conv module with
// GLU, depthwise k = 9, batch norm and SiLU), random fp32 weights, as a bundle
// written once into a cache folder and reused:
// $TAMO_BENCH_CACHE, else $XDG_CACHE_HOME/tamo-bench, else ~/.cache/tamo-bench.
// The folder also holds model.onnx, the same network for onnxruntime.
//
//   const auto& bundle = fastconformer::EncoderBundle::shared();   // writes it when missing
//   auto model = coreml::MLModel::load(bundle.path, configuration);  // input "mel" [1, 128, 1501]
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace fastconformer {

constexpr int kMel = 128, kFrames = 1501, kWidth = 1024, kFeedForward = 4096, kHeads = 8, kBlocks = 24;
constexpr int kSubChannels = 256, kKernel = 9;
constexpr double kWindowSeconds = 15.0;
// The same network as ONNX, inside the bundle folder, for the onnxruntime reference:
// input "mel" [1, 128, 1501], output "encoder" [1, 188, 1024].
constexpr const char* kOnnxModel = "model.onnx";
constexpr const char* kOnnxOutput = "encoder";

// Cheap deterministic uniform values in [-scale, scale].
class Noise {
public:
    explicit Noise(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::vector<float> values(size_t n, float scale) {
        std::vector<float> v(n);
        for (float& x : v) {
            state_ ^= state_ << 13, state_ ^= state_ >> 7, state_ ^= state_ << 17;
            x = scale * (static_cast<float>(state_ >> 40) / static_cast<float>(1ull << 23) - 1.0f);
        }
        return v;
    }

private:
    uint64_t state_;
};


struct EncoderBundle {
    std::filesystem::path path;
    double flops = 0;   // per window, multiply-adds counted twice

    // The cached bundle, written first when missing.
    static const EncoderBundle& shared();
};

}  // namespace fastconformer
