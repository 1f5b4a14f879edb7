/*
 * Runs a PulseAudio recording client on a libpulse threaded mainloop, under an identity taken from
 * the options. The constructor brings first the context and then the stream to ready, sleeping on
 * the mainloop until a state callback signals a change. From then on the read callback counts and
 * discards bytes on the loop's thread, while callers read the count without touching libpulse. The
 * state object owns the libpulse handles and also releases them when the constructor throws.
 */
#include "support/pulse/FakeRecorder.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace tamo::testing {

struct FakeRecorder::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::atomic<std::size_t> received{0};
    std::mutex mutex;
    std::condition_variable arrived;

    ~State() {
        // Stopping joins the loop's thread, so no callback can run while the stream and context
        // are released. It must be called without the mainloop lock. The loop itself is freed last
        // because the context uses its API.
        if (loop) pa_threaded_mainloop_stop(loop);
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }
};

namespace {

void signal(void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); }

}  // namespace

FakeRecorder::FakeRecorder(const Options& options) : state_(std::make_unique<State>()) {
    state_->loop = pa_threaded_mainloop_new();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, options.applicationName.c_str());
    // An empty binary is left out, not sent as an empty name.
    if (!options.binary.empty()) pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_BINARY, options.binary.c_str());
    if (options.pid) pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_ID, std::to_string(*options.pid).c_str());
    state_->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(state_->loop),
                                                   options.applicationName.c_str(), properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(
        state_->context, [](pa_context*, void* data) { signal(data); }, state_->loop);
    // Held from before the thread starts until setup ends, so no state change can slip in between
    // a check and the wait. The wait gives up the lock while it sleeps.
    pa_threaded_mainloop_lock(state_->loop);
    pa_threaded_mainloop_start(state_->loop);
    // The null server name lets PULSE_SERVER decide, and NOAUTOSPAWN keeps libpulse from starting
    // a server of its own.
    bool ok = pa_context_connect(state_->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok) {
        auto now = pa_context_get_state(state_->context);
        if (now == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(now)) ok = false;
        else pa_threaded_mainloop_wait(state_->loop);
    }
    if (ok) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
        state_->stream = pa_stream_new(state_->context, "fake call", &spec, nullptr);
        pa_stream_set_state_callback(
            state_->stream, [](pa_stream*, void* data) { signal(data); }, state_->loop);
        // Nobody reads the data; drop it as it comes so the server keeps sending.
        pa_stream_set_read_callback(
            state_->stream,
            [](pa_stream* s, size_t, void* state) {
                const void* data = nullptr;
                size_t length = 0;
                auto& owner = *static_cast<State*>(state);
                // Drains every queued fragment; length 0 means the buffer is empty. A hole has
                // null data but a length, and must be dropped too.
                while (pa_stream_peek(s, &data, &length) == 0 && length > 0) {
                    pa_stream_drop(s);
                    // The count is atomic, but it changes under the mutex so that waitForData
                    // cannot miss the notification between its check and its sleep.
                    const std::lock_guard lock(owner.mutex);
                    owner.received += length;
                    owner.arrived.notify_all();
                }
            },
            state_.get());
        int flags = options.corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
        pa_buffer_attr attributes{};
        attributes.maxlength = attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(-1);
        if (options.fragmentMilliseconds) {
            // At 32000 bytes a second, 20 ms is 20000 microseconds and gives 640 bytes.
            attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(*options.fragmentMilliseconds * 1000, &spec));
            flags |= PA_STREAM_ADJUST_LATENCY;
        }
        ok = pa_stream_connect_record(state_->stream, options.device.c_str(), &attributes,
                                      static_cast<pa_stream_flags_t>(flags)) >= 0;
        while (ok) {
            auto now = pa_stream_get_state(state_->stream);
            if (now == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(now)) ok = false;
            else pa_threaded_mainloop_wait(state_->loop);
        }
    }
    // Released before the throw, because the cleanup stops the loop's thread.
    pa_threaded_mainloop_unlock(state_->loop);
    if (!ok) throw std::runtime_error("fake recorder could not start");
}

FakeRecorder::~FakeRecorder() = default;

std::size_t FakeRecorder::received() const { return state_->received.load(); }

bool FakeRecorder::waitForData(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Returns at once if data has already come.
    return state_->arrived.wait_for(lock, timeout, [this] { return state_->received.load() > 0; });
}

}  // namespace tamo::testing
