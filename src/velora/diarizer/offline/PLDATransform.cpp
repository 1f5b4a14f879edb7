/*
 * Runs speaker embeddings through the model in model_ and returns its rho rows as doubles. The
 * list form of transform checks the lengths, tries a warm-up, then cuts the input into slices;
 * transformBatch packs a slice into one float32 array, predict runs the model on it, and the flat
 * output is split back into rows in the same order. The single-embedding form is a list of one and
 * takes the same path. score works on finished rows and uses neither the model nor any member.
 */
#include "velora/diarizer/offline/PLDATransform.h"

#include "platform/dispatch/CancellationToken.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/shared/ANEMemoryUtils.h"
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velora {

namespace {

// The key ends in the embedding width, here _256, so a changed width also changes the pool entry
// asked for.
const std::string kWarmupKey = "offline_plda_warmup_embedding_" + std::to_string(PLDATransform::embeddingDimension);

// Row-major values of an output array whatever its element type and strides.
std::vector<double> readValues(const coreml::MLMultiArray& array, std::int64_t count) {
    std::vector<double> values(static_cast<std::size_t>(count));
    // The raw copy is right only when value i sits at data[i] as a float; other layouts and types
    // go through value(i).
    if (array.isDense() && array.dataType() == coreml::MLMultiArrayDataType::float32) {
        const float* data = array.data<float>();
        std::copy(data, data + count, values.begin());
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = array.value(i);
    }
    return values;
}

}  // namespace

PLDATransform::PLDATransform(std::shared_ptr<const coreml::MLModel> pldaRhoModel, std::vector<double> psi)
    : model_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings) const {
    // Returns before the warm-up, so an empty list never runs the model.
    if (embeddings.empty()) return {};
    for (const auto& embedding : embeddings) {
        if (embedding.size() != static_cast<std::size_t>(embeddingDimension))
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " +
                                                                std::to_string(embedding.size()));
    }
    try {
        // The warm-up is optional: its failure is only logged at debug level, and the real batches
        // still run and report their own errors to the caller.
        performWarmup();
    } catch (const std::exception& error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    const std::span<const std::vector<float>> all(embeddings);
    for (std::size_t start = 0; start < all.size(); start += maxBatchSize) {
        platform::dispatch::CancellationToken::current().throwIfCancelled();
        // The last slice takes what is left: 70 embeddings go out as 32, 32 and 6.
        const std::size_t count = std::min<std::size_t>(maxBatchSize, all.size() - start);
        for (auto& row : transformBatch(all.subspan(start, count))) rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> PLDATransform::transform(std::span<const float> embedding) const {
    if (embedding.size() != static_cast<std::size_t>(embeddingDimension))
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{{embedding.begin(), embedding.end()}});
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

double PLDATransform::score(std::span<const double> a, std::span<const double> b) {
    if (a.size() != static_cast<std::size_t>(rhoDimension) || b.size() != static_cast<std::size_t>(rhoDimension))
        return 0;
    double dot = 0, normA = 0, normB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    // Entries 3, 4 against 3, 0 with zeros elsewhere give a dot of 9 and norms of 5 × 3 = 15, so
    // 0.6.
    const double norms = std::sqrt(normA) * std::sqrt(normB);
    // The comparison also fails for a NaN norm, so such vectors score 0 rather than NaN.
    return norms > 0 ? dot / norms : 0;
}

void PLDATransform::performWarmup() const {
    auto buffer = memoryOptimizer_->getPooledBuffer(kWarmupKey, {1, embeddingDimension},
                                                    coreml::MLMultiArrayDataType::float32);
    // A pooled buffer may come back with old contents, so it is filled with zeros before each use.
    resetData(*buffer, 0);
    predict(buffer);
}

std::shared_ptr<coreml::MLFeatureProvider> PLDATransform::predict(std::shared_ptr<coreml::MLMultiArray> input) const {
    // Must come before the next line, which moves input away and leaves it null.
    prefetchToNeuralEngine(*input);
    const ZeroCopyDiarizerFeatureProvider features({{"embeddings", coreml::MLFeatureValue(std::move(input))}});
    return model_->prediction(features);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> batch) const {
    if (batch.empty()) return {};
    if (batch.size() > static_cast<std::size_t>(maxBatchSize))
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                        ", got " + std::to_string(batch.size()));
    const auto rowCount = static_cast<std::int64_t>(batch.size());
    auto input = memoryOptimizer_->createAlignedArray({rowCount, embeddingDimension},
                                                      coreml::MLMultiArrayDataType::float32);
    // Rows are packed back to back: row 2 starts at element 2 × 256 = 512.
    for (std::int64_t row = 0; row < rowCount; ++row)
        memoryOptimizer_->optimizedCopy(batch[static_cast<std::size_t>(row)], *input, row * embeddingDimension, false);

    const auto outputs = predict(input);
    const auto rho = outputs->featureValue("rho");
    if (!rho || !rho->multiArrayValue())
        throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // Three embeddings need 3 × 128 = 384 values; an output with more passes the check below and
    // its surplus is ignored.
    const std::int64_t needed = rowCount * rhoDimension;
    // A short output would otherwise be read past its end.
    if (rho->multiArrayValue()->count() < needed)
        throw OfflineDiarizationError::processingFailed("PldaRho rho output holds " +
                                                        std::to_string(rho->multiArrayValue()->count()) +
                                                        " values, expected " + std::to_string(needed));
    const auto values = readValues(*rho->multiArrayValue(), needed);
    std::vector<std::vector<double>> rows(batch.size());
    // Row 2 takes values 256 up to, but not including, 384.
    for (std::size_t row = 0; row < rows.size(); ++row)
        rows[row].assign(values.begin() + static_cast<std::ptrdiff_t>(row * rhoDimension),
                         values.begin() + static_cast<std::ptrdiff_t>((row + 1) * rhoDimension));
    return rows;
}

}  // namespace velora
