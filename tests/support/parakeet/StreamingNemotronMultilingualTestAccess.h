// The multilingual Nemotron recogniser as its tests and benchmarks see it:
// models installed without a folder, its chunk decoding and model loading
// replaced, its switches fixed per recogniser, and a snapshot of the stream's
// state. A friend of the recogniser, compiled only into tests and benchmarks,
// so the library's header and its chunk loop carry none of it.
//
//   using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
//   TestAccess::installModels(recogniser, {.encoder = encoder, .decoderJoint = fused, .tokenizer = tokenizer});
//   TestAccess::setSwitches(recogniser, {.vadRmsThreshold = 0.0f, .blankRescueEnabled = false});
//   recogniser.process(samples);
//   EXPECT_EQ(TestAccess::streamState(recogniser).processedChunks, 2);
#pragma once

#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velora {

class StreamingNemotronMultilingualTestAccess {
    using Recogniser = StreamingNemotronMultilingualAsrManager;
    using MultiArray = Recogniser::MultiArray;

public:
    using ChunkDecoding = Recogniser::ChunkDecoding;
    using ModelLoader = Recogniser::ModelLoader;
    using Switches = Recogniser::SwitchOverrides;

    struct InstalledModels {
        std::shared_ptr<coreml::MLModel> encoder{};
        std::shared_ptr<coreml::MLModel> decoder{};
        std::shared_ptr<coreml::MLModel> joint{};
        std::shared_ptr<coreml::MLModel> decoderJoint{};
        std::shared_ptr<coreml::MLModel> decoderJointArgmax{};
        std::shared_ptr<coreml::MLModel> decoderJointNoEncProj{};
        std::shared_ptr<coreml::MLModel> jointNoEncProjBatched{};
        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer{};
        std::optional<std::filesystem::path> modelDirectory{};
        // Replaces the metadata (and the blank and prompt taken from it) when present.
        std::optional<NemotronMultilingualStreamingConfig> config{};
    };

    // What a prediction writes or a stream carries, per recogniser: two
    // recognisers on one shared set must hold none of it in common.
    struct StreamObjects {
        std::shared_ptr<AudioMelSpectrogram> mel;
        std::shared_ptr<AudioMelSpectrogram> prefetchMel;
        std::vector<MultiArray> caches;          // channel, time, length
        std::shared_ptr<coreml::MLState> encoderState;
        std::vector<MultiArray> decoderState;    // h, c
        std::vector<MultiArray> outputBackings;  // every model's, in field order
        std::vector<MultiArray> stepBuffers;     // encoder, projected, token, length
    };

    struct StreamState {
        std::int32_t lastToken = 0;
        std::vector<double> hState;
        std::vector<double> cState;
        std::vector<double> cacheLen;
        std::int64_t audioBufferCount = 0;
        std::int64_t audioBufferOffset = 0;
        std::int64_t rescueFrameCursor = 0;
        bool buffersReady = false;  // the four step buffers
        std::int64_t absoluteFrameBase = 0;
        std::int64_t processedChunks = 0;
        std::int64_t vadConsecutiveLowChunks = 0;
        bool prefetched = false;    // an encoder output computed ahead is stored
        bool inBlankRescue = false;
        bool rescueSpanOpen = false;
        std::int64_t rescueSpanSpeechWindows = 0;
        std::int64_t rescueSpanPreRollFrames = 0;
        std::int64_t rescueSpanAudioCount = 0;
        std::int64_t rescuePreRollTailCount = 0;
        bool rescueSpanOverflowed = false;
        std::vector<std::int64_t> tokenIds;
        MultiArray cacheChannel;
        MultiArray cacheTime;
        MultiArray melCache;
        MultiArray encProjBatch;
    };

    // Makes the recogniser ready as a load does: the models, tokenizer and
    // metadata given, mel front ends, a fresh stream state and step buffers.
    // Metadata with ids the recogniser cannot run with is refused first.
    static void installModels(Recogniser& recogniser, InstalledModels models) {
        std::lock_guard lock(recogniser.mutex_);
        if (models.config) {
            models.config->requireRecognisableIds();
            recogniser.config_ = std::move(*models.config);
            recogniser.lastToken_ = static_cast<std::int32_t>(recogniser.config_.blankIdx());
            recogniser.currentPromptId_ = static_cast<std::int32_t>(recogniser.config_.defaultPromptId());
        }
        recogniser.encoder_ = std::move(models.encoder);
        recogniser.decoder_ = std::move(models.decoder);
        recogniser.joint_ = std::move(models.joint);
        recogniser.decoderJoint_ = std::move(models.decoderJoint);
        recogniser.decoderJointArgmax_ = std::move(models.decoderJointArgmax);
        recogniser.decoderJointNoEncProj_ = std::move(models.decoderJointNoEncProj);
        recogniser.jointNoEncProjBatched_ = std::move(models.jointNoEncProjBatched);
        recogniser.tokenizer_ = std::move(models.tokenizer);
        recogniser.modelDirectory_ = std::move(models.modelDirectory);
        recogniser.melExtractor_ = NemotronMelExtractor::make(recogniser.config_.melFeatures());
        recogniser.prefetchMelExtractor_ = NemotronMelExtractor::make(recogniser.config_.melFeatures());
        if (recogniser.jointNoEncProjBatched_) recogniser.readBatchedJointFrameCount();
        recogniser.resetStatesLocked();
        recogniser.makeStepBuffers();
    }

    static InstalledModels installedModels(const Recogniser& recogniser) {
        std::lock_guard lock(recogniser.mutex_);
        return {recogniser.encoder_,
                recogniser.decoder_,
                recogniser.joint_,
                recogniser.decoderJoint_,
                recogniser.decoderJointArgmax_,
                recogniser.decoderJointNoEncProj_,
                recogniser.jointNoEncProjBatched_,
                recogniser.tokenizer_,
                recogniser.modelDirectory_,
                recogniser.config_};
    }

    // Replaces the chunk decoding (a recording decoder); an empty member keeps
    // the built-in step.
    static void setChunkDecoding(Recogniser& recogniser, ChunkDecoding decoding) {
        std::lock_guard lock(recogniser.mutex_);
        recogniser.chunkDecoding_ = std::move(decoding);
    }

    // Replaces MLModel::load for the folder loader (scripted models).
    static void setModelLoader(Recogniser& recogniser, ModelLoader loader) {
        std::lock_guard lock(recogniser.mutex_);
        recogniser.modelLoader_ = std::move(loader);
    }

    static void setSwitches(Recogniser& recogniser, Switches switches) {
        std::lock_guard lock(recogniser.mutex_);
        recogniser.switchOverrides_ = switches;
    }

    static void setAbsoluteFrameBase(Recogniser& recogniser, std::int64_t frameBase) {
        std::lock_guard lock(recogniser.mutex_);
        recogniser.absoluteFrameBase_ = frameBase;
    }

    // What a chunk decoder does with its result, through the recogniser's
    // own bookkeeping: tokens and timings kept, a first language tag
    // remembered, the chunk counted (the frame base left where it is).
    static void appendDecodedChunk(Recogniser& recogniser, const std::vector<std::int64_t>& tokenIds,
                                   const std::vector<TokenTiming>& timings) {
        std::lock_guard lock(recogniser.mutex_);
        recogniser.keepDecodedTokens(tokenIds, timings, recogniser.tokenizer_.get());
        recogniser.closeDecodedChunk(0);
    }

    static StreamObjects streamObjects(const Recogniser& recogniser) {
        std::lock_guard lock(recogniser.mutex_);
        StreamObjects objects;
        if (recogniser.melExtractor_) objects.mel = recogniser.melExtractor_->mel;
        if (recogniser.prefetchMelExtractor_) objects.prefetchMel = recogniser.prefetchMelExtractor_->mel;
        objects.caches = {recogniser.cacheChannel_, recogniser.cacheTime_, recogniser.cacheLen_};
        objects.encoderState = recogniser.encoderState_;
        objects.decoderState = {recogniser.hState_, recogniser.cState_};
        for (const auto* options :
             {&recogniser.encoderPredictionOptions_, &recogniser.decoderPredictionOptions_,
              &recogniser.jointPredictionOptions_, &recogniser.decoderJointPredictionOptions_,
              &recogniser.decoderJointArgmaxPredictionOptions_, &recogniser.decoderJointNoEncProjPredictionOptions_,
              &recogniser.jointNoEncProjBatchedPredictionOptions_}) {
            if (!*options) continue;
            for (const auto& [name, backing] : (*options)->outputBackings) objects.outputBackings.push_back(backing);
        }
        objects.stepBuffers = {recogniser.encoderStepBuf_, recogniser.encoderProjStepBuf_, recogniser.tokenInputBuf_,
                               recogniser.tokenLenBuf_};
        return objects;
    }

    static StreamState streamState(const Recogniser& recogniser) {
        std::lock_guard lock(recogniser.mutex_);
        StreamState state;
        state.lastToken = recogniser.lastToken_;
        state.hState = values(recogniser.hState_);
        state.cState = values(recogniser.cState_);
        state.cacheLen = values(recogniser.cacheLen_);
        state.audioBufferCount = static_cast<std::int64_t>(recogniser.audioBuffer_.size());
        state.audioBufferOffset = recogniser.audioBufferOffset_;
        state.rescueFrameCursor = recogniser.rescueFrameCursor_;
        state.buffersReady = recogniser.encoderStepBuf_ && recogniser.encoderProjStepBuf_ &&
                             recogniser.tokenInputBuf_ && recogniser.tokenLenBuf_;
        state.absoluteFrameBase = recogniser.absoluteFrameBase_;
        state.processedChunks = recogniser.processedChunks_;
        state.vadConsecutiveLowChunks = recogniser.vadConsecutiveLowChunks_;
        state.prefetched = recogniser.prefetchedEncoded_ != nullptr;
        state.inBlankRescue = recogniser.inBlankRescue_;
        state.rescueSpanOpen = recogniser.rescueSpanOpen_;
        state.rescueSpanSpeechWindows = recogniser.rescueSpanSpeechWindows_;
        state.rescueSpanPreRollFrames = recogniser.rescueSpanPreRollFrames_;
        state.rescueSpanAudioCount = static_cast<std::int64_t>(recogniser.rescueSpanAudio_.size());
        state.rescuePreRollTailCount = static_cast<std::int64_t>(recogniser.rescuePreRollTail_.size());
        state.rescueSpanOverflowed = recogniser.rescueSpanOverflowed_;
        state.tokenIds = recogniser.accumulatedTokenIds_;
        state.cacheChannel = recogniser.cacheChannel_;
        state.cacheTime = recogniser.cacheTime_;
        state.melCache = recogniser.melCache_;
        state.encProjBatch = recogniser.encProjBatchReusable_;
        return state;
    }

private:
    static std::vector<double> values(const MultiArray& array) {
        std::vector<double> result;
        if (!array) return result;
        for (std::int64_t i = 0; i < array->count(); ++i) result.push_back(array->value(i));
        return result;
    }
};

}  // namespace velora
