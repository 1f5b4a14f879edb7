#include "platform/capture/RecordStream.h"

#include "platform/capture/PulseClient.h"
#include "platform/capture/RecordStreamState.h"

#include <utility>

namespace platform::capture {

std::unique_ptr<RecordStream> PulseClient::record(const std::string& device, RecordCallbacks callbacks, Moves moves,
                                                  std::chrono::milliseconds timeout) {
    // A failed lookup leaves it to the server; connecting tells what failed.
    bool monitorOfAnOutput = false;
    try {
        const auto info = device.empty() ? std::nullopt : source(device);
        monitorOfAnOutput = info && info->isMonitor;
    } catch (const PulseError&) {
    }
    PulseLoop::Lock lock(*loop_->mainloop);
    if (pa_context_get_state(loop_->context) != PA_CONTEXT_READY) throw PulseError("create", loop_->error());
    auto state = std::make_unique<RecordStreamState>();
    state->loop = loop_.get();
    state->callbacks = std::move(callbacks);
    state->ofAnOutput = monitorOfAnOutput;
    if (moves == Moves::whenItsOutputGoes) state->paceKind = OutputPace::Kind::followed;
    // From here on the RecordStream owns the stream and disconnects it on any failure.
    std::unique_ptr<RecordStream> result(new RecordStream(shared_from_this(), std::move(state)));
    RecordStreamState* raw = result->state_.get();
    if (auto failure = raw->connect(device, std::nullopt, moves)) throw PulseError(failure->step, failure->code);
    pa_stream* stream = raw->stream;
    if (!loop_->settle(stream, timeout)) throw PulseError("start", PA_ERR_TIMEOUT);
    if (pa_stream_get_state(stream) != PA_STREAM_READY) throw PulseError("start", loop_->error());
    raw->started = true;
    return result;
}

RecordStream::RecordStream(std::shared_ptr<PulseClient> client, std::unique_ptr<RecordStreamState> state)
    : client_(std::move(client)), state_(std::move(state)) {}

RecordStream::~RecordStream() { stop(); }

void RecordStream::stop() {
    // Also while it looks for another output, without a stream of its own.
    if (!state_) return;
    PulseLoop::Lock lock(*state_->loop->mainloop);
    state_->release();
}

}  // namespace platform::capture
