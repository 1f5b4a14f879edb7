#include "tamo/capture/SystemCapture.h"

#include "tamo/capture/CaptureError.h"
#include "tamo/capture/PlaybackMix.h"
#include "tamo/capture/StreamPlacement.h"

#include "platform/capture/PulseClient.h"

#include <unistd.h>

#include <map>

namespace tamo {

namespace {

using platform::capture::PulseClient;
using platform::capture::PulseError;
using platform::capture::SinkInputRecord;
using platform::capture::SinkRecord;

// The server's steps in the words of the system-sound capture's errors.
std::string stepFor(const std::string& pulseStep) {
    if (pulseStep == "format") return "format";
    if (pulseStep == "connect stream") return "io proc";
    if (pulseStep == "start") return "start";
    return "tap";
}

// A stream of this process is never the others' side: by its process id,
// and by the connection that made it, whatever it calls itself. Nor is a
// module's stream: it carries what an application played to another sink
// (a combined sink's share for each device), which is recorded there
// already, or a source looped back (perhaps the microphone).
bool playedByOthers(const SinkInputRecord& stream) {
    return stream.hasClient && !stream.fromThisConnection && stream.pid != ::getpid();
}

// The file's first sample is the mix's first told one.
void tellFirstSample(SampleFile& file, const PlaybackMix& mix) {
    if (const auto first = mix.firstToldSampleAt()) file.setFirstSampleAt(*first);
}

// `client` runs the callbacks, so it outlives them.
PulseClient::RecordCallbacks timelineCallbacks(const PulseClient& client, const std::shared_ptr<PlaybackMix>& mix,
                                               const std::shared_ptr<StreamPlacement>& placement,
                                               const std::shared_ptr<SampleFile>& file, const LogSink& log) {
    PulseClient::RecordCallbacks callbacks;
    callbacks.onSamples = [mix, file, client = &client](std::vector<float> samples) {
        mix->ownSoundsUntil(PulseClient::ownSoundsEndBy());
        mix->eventsReadUntil(client->eventsReadUntil());
        const auto leadIn = mix->leadIn();
        mix->timelineSamples(std::move(samples), SampleFile::Clock::now());
        if (mix->leadIn() != leadIn) tellFirstSample(*file, *mix);
    };
    callbacks.onFirstSampleAt = [mix, placement, file](SampleFile::Clock::time_point at) {
        mix->timelineFirstSampleAt(at);
        placement->timelineFirstSampleAt(at);
        tellFirstSample(*file, *mix);
    };
    callbacks.onTiming = [mix, placement](std::int64_t position, SampleFile::Clock::time_point at) {
        mix->timelineTiming(position, at);
        placement->timelineTiming(position, at);
    };
    callbacks.onEnded = [mix, log](const std::string& reason) {
        mix->finish();
        if (log) log("capture", {{"stream", "others"}, {"ended", reason}});
    };
    // Its device went away (unplugged, switched to another profile): the
    // timeline goes on on another output, the applications wherever they play.
    callbacks.onMoved = [mix, placement, log](const std::string& sink, std::uint32_t index) {
        mix->timelineMoved();
        mix->timelineSinkIs(index);
        placement->timelineIs(index);
        if (log) log("capture", {{"stream", "others"}, {"moved to", sink}});
    };
    return callbacks;
}

// Which recording holds each playback stream last, by the server's index
// of the stream; read and written on the sound server's thread only.
using LatestRecordings = std::shared_ptr<std::map<std::uint32_t, PlaybackMix::StreamId>>;

// A stream's first sample is placed by its output's monitor once a report
// of each pairs (see StreamPlacement), by its own reports until then.
//
// A stream's first block, played before its recording began, is only on
// the monitor of the output it plays on; so is what it played between the
// recordings on two outputs when it moved (the recording on the old one
// ends with what the server still held back for it, the new one begins
// only once asked for).
PulseClient::RecordCallbacks applicationCallbacks(const std::shared_ptr<PlaybackMix>& mix,
                                                  const std::shared_ptr<StreamPlacement>& placement,
                                                  const SinkInputRecord& record, const LatestRecordings& latest) {
    PlaybackMix::StreamOrigin origin;
    origin.sink = record.sinkIndex;
    origin.appearedAt = record.appearedAt;
    if (const auto earlier = latest->find(record.index); earlier != latest->end() && !record.appearedAt)
        origin.follows = earlier->second;
    const auto stream = mix->addStream(origin);
    (*latest)[record.index] = stream;
    PulseClient::RecordCallbacks callbacks;
    callbacks.onSamples = [mix, stream](std::vector<float> samples) { mix->streamSamples(stream, std::move(samples)); };
    auto byMonitor = std::make_shared<bool>(false);
    callbacks.onFirstSampleAt = [mix, stream, byMonitor](SampleFile::Clock::time_point at) {
        if (!*byMonitor) mix->streamFirstSampleAt(stream, at);
    };
    callbacks.onTiming = [mix, placement, stream, sink = record.sinkIndex, byMonitor](std::int64_t position,
                                                                                    SampleFile::Clock::time_point at) {
        if (const auto first = placement->streamTiming(stream, sink, position, at)) {
            *byMonitor = true;
            mix->streamFirstSampleAt(stream, *first);
            if (const auto onMonitor = placement->firstOnMonitor(stream)) mix->streamFirstSampleOnMonitor(stream, *onMonitor);
        }
    };
    callbacks.onEnded = [mix, placement, stream](const std::string&) {
        mix->streamEnded(stream);
        placement->streamEnded(stream);
    };
    return callbacks;
}

PulseClient::RecordCallbacks monitorCallbacks(const std::shared_ptr<PlaybackMix>& mix,
                                              const std::shared_ptr<StreamPlacement>& placement, std::uint32_t sink) {
    PulseClient::RecordCallbacks callbacks;
    callbacks.onSamples = [mix, sink](std::vector<float> samples) { mix->monitorSamples(sink, samples); };
    callbacks.onFirstSampleAt = [mix, placement, sink](SampleFile::Clock::time_point at) {
        mix->monitorFirstSampleAt(sink, at);
        placement->monitorFirstSampleAt(sink, at);
    };
    callbacks.onTiming = [mix, placement, sink](std::int64_t position, SampleFile::Clock::time_point at) {
        mix->monitorTiming(sink, position, at);
        placement->monitorTiming(sink, position, at);
    };
    callbacks.onEnded = [mix, placement, sink](const std::string&) {
        mix->monitorEnded(sink);
        placement->monitorEnded(sink);
    };
    return callbacks;
}

}  // namespace

std::string_view SystemCapture::describe(Source source) {
    return source == Source::eachApplication ? "each application" : "output monitor";
}

SystemCapture::SystemCapture(LogSink log, Source wanted) : log_(std::move(log)), wanted_(wanted) {}

SystemCapture::~SystemCapture() { stop(); }

void SystemCapture::start(std::shared_ptr<SampleFile> file) {
    stop();
    started_ = false;
    try {
        auto client = PulseClient::shared();
        auto sink = client->serverInfo().defaultSinkName;
        if (sink.empty()) throw CaptureError::systemAudio("no output device", 0);
        auto mix = std::make_shared<PlaybackMix>([file](std::vector<float> samples, SampleFile::Clock::time_point at) {
            file->append(std::move(samples), at);
        });
        fellBack_ = std::make_shared<std::atomic<bool>>(false);
        // The applications first: once they run, their callbacks own the
        // mix, and the timeline's first moment comes after theirs began.
        placement_ = std::make_shared<StreamPlacement>();
        const auto timelineSink = client->sinkIndex(sink);
        if (timelineSink) {
            mix->timelineSinkIs(*timelineSink);
            placement_->timelineIs(*timelineSink);
        }
        if (wanted_ == Source::eachApplication) recordEachApplication(client, sink, mix);
        else mix->useTimelineSamples();
        mix->beginsAt(SampleFile::Clock::now());
        // The timeline stays on this device when the default changes: a
        // device's monitor keeps its own timing; streams elsewhere are
        // placed by theirs. Only when the device goes away does it go on
        // on another one.
        timeline_ = client->record(sink + ".monitor", timelineCallbacks(*client, mix, placement_, file, log_),
                                   PulseClient::Moves::whenItsOutputGoes);
        if (wanted_ == Source::eachApplication && !fellBack_->load() && timelineSink)
            recordOtherOutputs(*client, *timelineSink, mix);
        mix_ = std::move(mix);
        started_ = true;
    } catch (const PulseError& error) {
        stop();
        throw CaptureError::systemAudio(stepFor(error.step()), static_cast<std::int32_t>(error.code()));
    } catch (...) {
        stop();
        throw;
    }
}

void SystemCapture::recordEachApplication(const std::shared_ptr<PulseClient>& client, const std::string& sink,
                                          const std::shared_ptr<PlaybackMix>& mix) {
    PulseClient::PlaybackCallbacks callbacks;
    callbacks.wanted = playedByOthers;
    callbacks.recorder = [mix, placement = placement_,
                          latest = std::make_shared<LatestRecordings::element_type>()](const SinkInputRecord& record) {
        return applicationCallbacks(mix, placement, record, latest);
    };
    callbacks.onRefused = [mix, fellBack = fellBack_, log = log_](int code) {
        mix->useTimelineSamples();
        fellBack->store(true);
        logFallBack(log, code);
    };
    try {
        applications_ = client->recordEachPlayback(sink, std::move(callbacks));
    } catch (const PulseError& error) {
        if (error.step() != "monitor stream") throw;
        mix->useTimelineSamples();
        fellBack_->store(true);
        logFallBack(log_, error.code());
    }
}

// The monitors of the other outputs, for what a stream plays there before
// its own recording begins, and to place its first sample: those there now
// and those that appear during the call (a headset plugged in), each from
// the moment it appears. One that cannot be recorded leaves those gaps.
void SystemCapture::recordOtherOutputs(PulseClient& client, std::uint32_t timelineSink,
                                       const std::shared_ptr<PlaybackMix>& mix) {
    const auto logMissing = [log = log_](const std::string& output, int code) {
        if (log) log("capture", {{"stream", "others"}, {"monitor", output}, {"missing", std::to_string(code)}});
    };
    PulseClient::OutputCallbacks callbacks;
    callbacks.wanted = [timelineSink](const SinkRecord& output) { return output.index != timelineSink; };
    callbacks.recorder = [mix, placement = placement_](const SinkRecord& output) {
        return monitorCallbacks(mix, placement, output.index);
    };
    callbacks.onMissing = logMissing;
    try {
        monitors_ = client.recordEachOutput(std::move(callbacks));
    } catch (const PulseError& error) {
        logMissing("all", error.code());
    }
    if (!monitors_) return;
    // An idle output may still render a long block from before its monitor
    // asked for brief ones: a stream moved onto it meanwhile (its own output
    // went away) would lose up to that block's length.
    for (const auto index : monitors_->outputs()) client.renderAfresh(index);
}

void SystemCapture::logFallBack(const LogSink& log, int code) {
    if (log)
        log("capture", {{"stream", "others"},
                        {"source", std::string(describe(Source::outputMonitor))},
                        {"reason", "the server records no single application (" + std::to_string(code) + ")"}});
}

void SystemCapture::stop() {
    if (applications_) applications_->stop();
    applications_.reset();
    if (monitors_) monitors_->stop();
    monitors_.reset();
    if (timeline_) timeline_->stop();
    timeline_.reset();
    // No callback runs any more: what the mix holds back goes to the file.
    if (mix_) mix_->finish();
    mix_.reset();
    placement_.reset();
}

std::optional<SystemCapture::Source> SystemCapture::source() const {
    if (!started_) return std::nullopt;
    if (wanted_ == Source::outputMonitor || fellBack_->load()) return Source::outputMonitor;
    return Source::eachApplication;
}

}  // namespace tamo
