#include "tamo/capture/PlaybackMix.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tamo {

PlaybackMix::PlaybackMix(Emit emit) : emit_(std::move(emit)) {}

void PlaybackMix::timelineSamples(std::vector<float> samples, Clock::time_point arrivedAt) {
    if (moving_) {
        movedSamples_.insert(movedSamples_.end(), samples.begin(), samples.end());
        movedArrivedAt_ = arrivedAt;
        // No timing yet after half a second: placed by when they came.
        const auto buffered = static_cast<std::int64_t>(movedSamples_.size());
        if (buffered >= holdBack) placeMovedTimeline(samplesBefore(arrivedAt, buffered));
        return;
    }
    appendTimeline(samples, arrivedAt);
}

void PlaybackMix::appendTimeline(const std::vector<float>& samples, Clock::time_point arrivedAt) {
    // A moved timeline's first samples whose places were told already.
    const auto skipped = static_cast<std::size_t>(std::min<std::int64_t>(movedSkip_, static_cast<std::int64_t>(samples.size())));
    movedSkip_ -= static_cast<std::int64_t>(skipped);
    timeline_.insert(timeline_.end(), samples.begin() + static_cast<std::ptrdiff_t>(skipped), samples.end());
    timelineEnd_ += static_cast<std::int64_t>(samples.size() - skipped);
    timelineEndArrivedAt_ = arrivedAt;
    tellUpTo(timelineOnly_ ? timelineEnd_ : timelineEnd_ - holdBack);
}

void PlaybackMix::timelineFirstSampleAt(Clock::time_point at) {
    if (moving_) return placeMovedTimeline(at);
    if (!moved_) timelineFirst_ = at;
    timelineClock_.setFirstSampleAt(at);
}

void PlaybackMix::timelineTiming(std::int64_t position, Clock::time_point at) {
    // Reports of a moved timeline count once its place is known.
    if (!moving_) timelineClock_.report(movedBase_ + position, at);
}

void PlaybackMix::timelineMoved() {
    if (moving_) movedSamples_.clear();
    moving_ = true;
    moved_ = true;
}

// The new stream's first sample goes where the old timeline's clock puts
// its moment. The old device handed its monitor what it rendered ahead of
// playing it; what lies past that moment was never heard, and gives way to
// the new device's samples (those already told stay).
void PlaybackMix::placeMovedTimeline(Clock::time_point firstSampleAt) {
    moving_ = false;
    movedBase_ = timelineClock_.knowsFirstSample() ? positionOf(firstSampleAt) : timelineEnd_;
    if (movedBase_ < timelineEnd_) {
        const std::int64_t kept = std::max(movedBase_, told_);
        timeline_.resize(static_cast<std::size_t>(kept - told_));
        timelineEnd_ = kept;
        movedSkip_ = kept - movedBase_;
    } else {
        timeline_.insert(timeline_.end(), static_cast<std::size_t>(movedBase_ - timelineEnd_), 0.0f);
        timelineEnd_ = movedBase_;
        movedSkip_ = 0;
    }
    timelineClock_.restartAt(movedBase_, firstSampleAt);
    auto samples = std::exchange(movedSamples_, {});
    if (!samples.empty()) appendTimeline(samples, movedArrivedAt_);
}

void PlaybackMix::useTimelineSamples() {
    timelineOnly_ = true;
    streams_.clear();
}

PlaybackMix::StreamId PlaybackMix::addStream(std::optional<Clock::time_point> appearedAt) {
    return addStream(StreamOrigin{std::nullopt, appearedAt, std::nullopt});
}

PlaybackMix::StreamId PlaybackMix::addStream(StreamOrigin origin) {
    const StreamId id = nextStream_++;
    Stream stream;
    stream.sink = origin.sink;
    stream.appearedAt = origin.appearedAt;
    if (origin.follows) {
        if (auto ending = endings_.find(*origin.follows); ending != endings_.end()) {
            stream.headFrom = ending->second.end;
            stream.movedFrom = ending->second.sink;
            endings_.erase(ending);
        }
    }
    if (!timelineOnly_) streams_.emplace(id, std::move(stream));
    return id;
}

void PlaybackMix::timelineSinkIs(SinkId sink) { timelineSink_ = sink; }

void PlaybackMix::monitorSamples(SinkId sink, const std::vector<float>& samples) {
    Monitor& monitor = monitors_[sink];
    monitor.samples.insert(monitor.samples.end(), samples.begin(), samples.end());
    const auto excess = static_cast<std::int64_t>(monitor.samples.size()) - monitorKept;
    if (excess <= 0) return;
    monitor.samples.erase(monitor.samples.begin(), monitor.samples.begin() + static_cast<std::ptrdiff_t>(excess));
    monitor.firstIndex += excess;
}

void PlaybackMix::monitorFirstSampleAt(SinkId sink, Clock::time_point at) { monitors_[sink].clock.setFirstSampleAt(at); }

void PlaybackMix::monitorTiming(SinkId sink, std::int64_t position, Clock::time_point at) {
    monitors_[sink].clock.report(position, at);
}

void PlaybackMix::monitorEnded(SinkId sink) { monitors_.erase(sink); }

bool PlaybackMix::isTimelineSink(std::optional<SinkId> sink) const {
    return !sink || (timelineSink_ && *sink == *timelineSink_);
}

bool PlaybackMix::sameOutput(std::optional<SinkId> one, std::optional<SinkId> other) const {
    if (isTimelineSink(one) || isTimelineSink(other)) return isTimelineSink(one) && isTimelineSink(other);
    return *one == *other;
}

std::optional<float> PlaybackMix::monitorsAt(const std::vector<std::optional<SinkId>>& sinks, std::int64_t position,
                                             Clock::time_point at, std::int64_t atPosition) const {
    std::optional<float> louder;
    const auto take = [&](float sample) {
        if (!louder || std::abs(sample) > std::abs(*louder)) louder = sample;
    };
    for (const auto& sink : sinks) {
        if (isTimelineSink(sink)) {
            take(timeline_[static_cast<std::size_t>(position - told_)]);
            continue;
        }
        const auto found = monitors_.find(*sink);
        if (found == monitors_.end() || !found->second.clock.knowsFirstSample()) continue;
        const Monitor& monitor = found->second;
        // Its clock and the timeline's agree on the moment `at`: from there
        // on, sample for sample.
        const std::int64_t index = monitor.clock.positionOf(at) + (position - atPosition) - monitor.firstIndex;
        if (index < 0 || index >= static_cast<std::int64_t>(monitor.samples.size())) continue;
        take(monitor.samples[static_cast<std::size_t>(index)]);
    }
    return louder;
}

void PlaybackMix::ownSoundsUntil(Clock::time_point at) { ownSoundsUntil_ = at; }

void PlaybackMix::beginsAt(Clock::time_point moment) { beginsAt_ = moment; }

void PlaybackMix::streamFirstSampleAt(StreamId stream, Clock::time_point at) {
    auto found = streams_.find(stream);
    if (found != streams_.end()) found->second.firstSampleAt = at;
}

void PlaybackMix::streamSamples(StreamId stream, std::vector<float> samples) {
    auto found = streams_.find(stream);
    if (found == streams_.end() || samples.empty()) return;
    Stream& s = found->second;
    // Until its timing comes, a block is taken to end where the timeline
    // ends now: right within a block or two.
    if (!s.arrivalPlace) s.arrivalPlace = timelineEnd_ - static_cast<std::int64_t>(samples.size());
    if (s.head > 0 && s.head * 2 >= s.pending.size()) {
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.head));
        s.head = 0;
    }
    s.pending.insert(s.pending.end(), samples.begin(), samples.end());
}

void PlaybackMix::streamEnded(StreamId stream) {
    auto found = streams_.find(stream);
    if (found == streams_.end()) return;
    Stream& ended = found->second;
    // Where its samples end: a recording of it on another output, if one
    // follows, begins its head there.
    if (const auto place = placeOf(ended))
        endings_[stream] = Ending{*place + ended.headIndex + static_cast<std::int64_t>(ended.pending.size() - ended.head),
                                  ended.sink};
    ended.ended = true;
    if (isDone(found->second)) streams_.erase(found);
}

void PlaybackMix::finish() {
    if (moving_ && !movedSamples_.empty())
        placeMovedTimeline(samplesBefore(movedArrivedAt_, static_cast<std::int64_t>(movedSamples_.size())));
    tellUpTo(timelineEnd_);
    streams_.clear();
}

// Ended, every sample told, no head left to fill in.
bool PlaybackMix::isDone(const Stream& stream) {
    return stream.ended && stream.head >= stream.pending.size() && !stream.appearedAt && !stream.headFrom;
}

std::optional<std::int64_t> PlaybackMix::placeOf(const Stream& stream) const {
    if (stream.place) return stream.place;
    if (stream.firstSampleAt && timelineClock_.knowsFirstSample()) return positionOf(*stream.firstSampleAt);
    return stream.arrivalPlace;
}

void PlaybackMix::mixInto(Stream& stream, std::vector<float>& out) {
    const std::int64_t from = told_;
    const std::int64_t to = told_ + static_cast<std::int64_t>(out.size());
    const auto place = placeOf(stream);
    if (!place || *place >= to) return;
    stream.place = place;  // from now on its samples are where they were told
    const std::int64_t available = static_cast<std::int64_t>(stream.pending.size() - stream.head);
    const std::int64_t start = *place + stream.headIndex;  // timeline position of pending[head]
    const std::int64_t first = std::max(from, start);
    const std::int64_t last = std::min(to, start + available);
    const float* samples = stream.pending.data() + stream.head;
    for (std::int64_t position = first; position < last; ++position)
        out[static_cast<std::size_t>(position - from)] += samples[position - start];
    // Samples before `to` are told (or came too late for their place).
    const std::int64_t used = std::clamp<std::int64_t>(to - start, 0, available);
    stream.head += static_cast<std::size_t>(used);
    stream.headIndex += used;
}

std::int64_t PlaybackMix::positionOf(Clock::time_point moment) const { return timelineClock_.positionOf(moment); }

// The head of a stream that began during the capture, or the stretch
// between a moved stream's two recordings: from when it appeared (or where
// the earlier recording's samples end) to where its own recording starts,
// the monitors of the outputs it played on (everything they played) are
// the others' side, as long as this process's own sounds cannot be in them.
// Where no monitor has samples, the mix stays.
void PlaybackMix::headInto(Stream& stream, std::vector<float>& out) {
    if ((!stream.appearedAt && !stream.headFrom) || !timelineClock_.knowsFirstSample()) return;
    const std::int64_t from = told_;
    const std::int64_t to = told_ + static_cast<std::int64_t>(out.size());
    std::int64_t begin = stream.headFrom ? *stream.headFrom : positionOf(*stream.appearedAt);
    if (begin >= to) return;
    // Only a place by the stream's own timing says where its head ends.
    if (!stream.firstSampleAt) {
        stream.appearedAt.reset();
        stream.headFrom.reset();
        return;
    }
    const std::int64_t end = *placeOf(stream);
    if (ownSoundsUntil_) begin = std::max(begin, positionOf(*ownSoundsUntil_));
    std::vector<std::optional<SinkId>> sinks{stream.sink};
    if (stream.movedFrom && !sameOutput(*stream.movedFrom, stream.sink)) sinks.push_back(*stream.movedFrom);
    for (std::int64_t position = std::max(begin, from); position < std::min(end, to); ++position)
        if (const auto value = monitorsAt(sinks, position, *stream.firstSampleAt, end))
            out[static_cast<std::size_t>(position - from)] = *value;
    if (end <= to) {
        stream.appearedAt.reset();
        stream.headFrom.reset();
    }
}

// A recording that no other follows soon leaves its ending behind.
void PlaybackMix::forgetOldEndings() {
    std::erase_if(endings_, [&](const auto& entry) { return entry.second.end < told_ - monitorKept; });
}

std::optional<PlaybackMix::Clock::time_point> PlaybackMix::firstToldSampleAt() const {
    const auto timelineFirst = timelineFirst_;
    if (!timelineFirst) return std::nullopt;
    return samplesBefore(*timelineFirst, leadIn_);
}

PlaybackMix::Clock::time_point PlaybackMix::arrivalOf(std::int64_t position) const {
    return samplesBefore(timelineEndArrivedAt_, timelineEnd_ - position);
}

PlaybackMix::Clock::time_point PlaybackMix::samplesBefore(Clock::time_point moment, std::int64_t samples) {
    const auto behind = std::chrono::duration<double>(static_cast<double>(samples) / sampleRate);
    return moment - std::chrono::duration_cast<Clock::duration>(behind);
}

void PlaybackMix::tellUpTo(std::int64_t end) {
    if (end <= told_) return;
    if (told_ == 0 && beginsAt_ && timelineClock_.knowsFirstSample()) {
        const std::int64_t late = -positionOf(*beginsAt_);
        beginsAt_.reset();
        if (late > slack) {
            leadIn_ = late;
            emit_(std::vector<float>(static_cast<std::size_t>(late), 0.0f), arrivalOf(0));
        }
    }
    const auto count = static_cast<std::size_t>(end - told_);
    std::vector<float> out;
    if (timelineOnly_) {
        out.assign(timeline_.begin(), timeline_.begin() + static_cast<std::ptrdiff_t>(count));
    } else {
        out.assign(count, 0.0f);
        for (auto& [id, stream] : streams_) mixInto(stream, out);
        for (auto& [id, stream] : streams_) headInto(stream, out);
        std::erase_if(streams_, [](const auto& entry) { return isDone(entry.second); });
    }
    timeline_.erase(timeline_.begin(), timeline_.begin() + static_cast<std::ptrdiff_t>(count));
    told_ = end;
    forgetOldEndings();
    emit_(std::move(out), arrivalOf(end));
}

}  // namespace tamo
