/*
 * Checks how LocalVqeStream splits a clip into fixed-size model calls, drops the model's
 * 256-sample delay and pays out the rest on `flush`. Delay models count their calls and return the
 * input, so the tests can compare both samples and call counts. Other tests cover the models
 * refused at construction, recovery after a failed or cancelled clip, and the order in which
 * threads sharing one stream are served.
 */
#include "platform/error/CancellationError.h"
#include "DelayModel.h"
#include "velora/enhancement/LocalVqeConfig.h"
#include "velora/enhancement/LocalVqeStream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using velora::LocalVqeStream;
using vqetest::delayModel;
using vqetest::DelayModelOptions;

std::string streamErrorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Starting at 1 keeps the samples apart from the zeros of padding and of the initial state, and
// the rising values reveal a lost, repeated or swapped sample.
std::vector<float> ramp(std::size_t count, float from = 1) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = from + float(i);
    return samples;
}

TEST(LocalVqeStream, EveryInputSampleComesBackOnceAcrossEnhanceAndFlush) {
    struct Case {
        std::int64_t hop;
        std::size_t input;
        std::size_t enhanced, enhanceCalls;
        std::size_t flushed, flushCalls;
    };
    // For 1000 samples at hop 256, three calls take 768 and, less the 256 of delay, give 512; 488
    // are owed and 232 still wait, so `flush` pads one call and adds another. At hop 4096, two
    // calls give 8192 - 256 = 7936 and one padded call covers the other 2064. With 100 samples,
    // the first flush call yields only the delay and the second the samples.
    const Case cases[] = {{256, 1000, 512, 3, 488, 2}, {4096, 10000, 7936, 2, 2064, 1}, {256, 256, 0, 1, 256, 1},
                          {256, 100, 0, 0, 100, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto model = delayModel(c.hop, {.micElements = c.hop});
        LocalVqeStream stream(model, int(c.hop));
        const auto input = ramp(c.input);
        const auto first = stream.enhance(input, input);
        EXPECT_EQ(first, std::vector<float>(input.begin(), input.begin() + std::ptrdiff_t(c.enhanced)));
        EXPECT_EQ(std::size_t(model->predictionCount()), c.enhanceCalls);
        const auto rest = stream.flush();
        EXPECT_EQ(rest, std::vector<float>(input.begin() + std::ptrdiff_t(c.enhanced), input.end()));
        // The model's counter runs on through both steps, so this is the sum.
        EXPECT_EQ(std::size_t(model->predictionCount()), c.enhanceCalls + c.flushCalls);

        // The next clip drops the delay again and starts from zero states.
        const auto again = ramp(600, 5000);
        // At hop 256, two calls return 256 of the 600 samples and `flush` the other 344; at hop
        // 4096 all of them come from `flush`. Joining both parts makes the check independent of
        // that split.
        auto out = stream.enhance(again, again);
        const auto tail = stream.flush();
        out.insert(out.end(), tail.begin(), tail.end());
        EXPECT_EQ(out, again);
    }
    const auto model = delayModel(256);
    LocalVqeStream fresh(model, 256);
    // A stream that was never fed owes nothing, so flushing it must not run the model.
    EXPECT_TRUE(fresh.flush().empty());
    EXPECT_EQ(model->predictionCount(), 0);
}

TEST(LocalVqeStream, ModelsThatCannotServeAreRefusedAtConstruction) {
    struct Case {
        const char* name;
        DelayModelOptions options;
        std::string error;
    };
    // Each row breaks one requirement and leaves the others met, so the message can only come from
    // that check.
    const Case cases[] = {
        {"no reference input", {.withRef = false}, "Failed to load LocalVQE model: model lacks 'mic'/'ref' inputs"},
        {"calls of 4096 samples", {.micElements = 4096},
         "Failed to load LocalVQE model: model consumes 4096 samples per call, expected 256"},
        {"a state without output", {.withDelayOutput = false},
         "Failed to load LocalVQE model: state 'delay' has no matching output"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamErrorText([&] { LocalVqeStream(delayModel(256, c.options), 256); }), c.error) << c.name;

    // The delay model always declares "in_delay", so a model without states has to be described by
    // hand. Its empty outputs don't matter, since construction fails first.
    coreml::MLModelDescription stateless;
    stateless.inputDescriptionsByName["mic"] = coreml::test::arrayFeature("mic", {1, 256});
    stateless.inputDescriptionsByName["ref"] = coreml::test::arrayFeature("ref", {1, 256});
    auto model = std::make_shared<coreml::test::ScriptedModel>(stateless, [](const auto&, auto*) {
        return coreml::test::ScriptedModel::Outputs{};
    });
    EXPECT_EQ(streamErrorText([&] { LocalVqeStream(model, 256); }),
              "Failed to load LocalVQE model: model exposes no in_*/out_* state tensors");

    // States are reported without their "in_" prefix and in sorted order, not in the order they
    // were declared.
    LocalVqeStream named(delayModel(256, {.extraStates = {"h", "c"}}), 256);
    EXPECT_EQ(named.stateNames(), (std::vector<std::string>{"c", "delay", "h"}));
}

TEST(LocalVqeStream, FailuresLoseTheClipButNotTheStream) {
    LocalVqeStream stream(delayModel(256), 256);
    EXPECT_EQ(streamErrorText([&] { stream.enhance(std::vector<float>(16000), std::vector<float>(15999)); }),
              "LocalVQE mic (16000) and reference (15999) sample counts differ");

    LocalVqeStream broken(delayModel(256, {.withEnhanced = false}), 256);
    // 300 samples are more than one call of 256, so the missing output is met inside `enhance` and
    // not only on `flush`.
    const auto input = ramp(300);
    EXPECT_EQ(streamErrorText([&] { broken.enhance(input, input); }), "LocalVQE processing failed: missing 'enhanced' output");
    EXPECT_TRUE(broken.flush().empty());  // nothing owed: the clip was cleared

    std::stop_source stop;
    // The stop is requested beforehand, so the outcome doesn't depend on timing. The same stream,
    // which has by then also rejected differing lengths, must afterwards return a full clip.
    stop.request_stop();
    EXPECT_THROW(stream.enhance(input, input, stop.get_token()), platform::CancellationError);
    auto out = stream.enhance(input, input);
    const auto tail = stream.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, input);
}

// One stream, two callers: the second one's model calls all come after the
// first one's, and a caller cancelled while waiting leaves the queue.
TEST(LocalVqeStream, OperationsTakeTurnsInArrivalOrder) {
    std::mutex lock;
    std::condition_variable changed;
    bool firstCallStarted = false, open = false;
    std::vector<float> order;
    // Runs inside each model call: it notes whose samples arrived and then blocks until the test
    // opens the gate. Waiting releases `lock`, so the main thread can see that the first call has
    // begun.
    const auto model = delayModel(256, {.duringCall = [&](float first) {
        std::unique_lock hold(lock);
        order.push_back(first);
        firstCallStarted = true;
        changed.notify_all();
        changed.wait(hold, [&] { return open; });
    }});
    LocalVqeStream stream(model, 256);
    std::thread a([&] { stream.enhance(std::vector<float>(512, 1.0f), std::vector<float>(512, 1.0f)); });
    {
        std::unique_lock hold(lock);
        // The other callers may start only once the first holds the stream; otherwise one of them
        // could be served first.
        changed.wait(hold, [&] { return firstCallStarted; });
    }
    std::stop_source cancelled;
    std::thread waiting([&] {
        EXPECT_THROW(stream.enhance(std::vector<float>(256, 3.0f), std::vector<float>(256, 3.0f), cancelled.get_token()),
                     platform::CancellationError);
    });
    std::thread b([&] { stream.enhance(std::vector<float>(512, 2.0f), std::vector<float>(512, 2.0f)); });
    cancelled.request_stop();
    // The gate is still closed here, so this join returns only if the cancelled caller gives up
    // its place without waiting for the first to finish.
    waiting.join();
    {
        std::lock_guard hold(lock);
        open = true;
    }
    changed.notify_all();
    a.join();
    b.join();
    // 512 samples make two calls per caller. No 3 may appear, since the cancelled caller never
    // reached the model. Both threads have been joined, so `order` can be read without the lock.
    EXPECT_EQ(order, (std::vector<float>{1, 1, 2, 2}));
}

TEST(LocalVqeTypes, NamesCallSizesAndDefaults) {
    EXPECT_EQ(velora::localVqeChunk("256ms"), velora::LocalVqeChunk::batch256ms);
    // Names must match exactly; an extra space gives no value rather than a guess.
    EXPECT_EQ(velora::localVqeChunk("256 ms"), std::nullopt);
    EXPECT_EQ(velora::localVqeVariant("v1.2"), velora::LocalVqeVariant::v12);
    const auto config = velora::LocalVqeConfig::defaultConfig();
    EXPECT_EQ(config.variant, velora::LocalVqeVariant::v13);
    EXPECT_EQ(velora::samplesPerCall(config.chunk), 4096);
    EXPECT_EQ(velora::framesPerCall(velora::LocalVqeChunk::realtime16ms), 1);
    EXPECT_EQ(config.computeUnits, coreml::MLComputeUnits::cpuOnly);
}

}  // namespace
