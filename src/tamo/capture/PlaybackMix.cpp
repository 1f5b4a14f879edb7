#include "tamo/capture/PlaybackMix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
    tellUpTo(timelineOnly_ ? timelineEnd_ : settledEnd());
}

std::int64_t PlaybackMix::settledEnd() const {
    std::int64_t end = timelineEnd_ - holdBack;
    if (!timelineClock_.knowsFirstSample()) return end;
    if (eventsRead_) end = std::min(end, positionOf(*eventsRead_));
    for (const auto& [id, stream] : streams_)
        if (const auto from = unfinishedHeadFrom(stream)) end = std::min(end, *from);
    return std::max(end, timelineEnd_ - holdBack - longestWait);
}

std::optional<std::int64_t> PlaybackMix::unfinishedHeadFrom(const Stream& stream) const {
    if (stream.firstSampleAt) return std::nullopt;
    return headBeginOf(stream);
}

std::optional<std::int64_t> PlaybackMix::headBeginOf(const Stream& stream) const {
    if (stream.headFrom) return stream.headFrom;
    if (stream.appearedAt && timelineClock_.knowsFirstSample()) return positionOf(*stream.appearedAt);
    return std::nullopt;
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
        // No device played into the timeline in between: its outputs'
        // monitors may still have (a fill there takes them, never these zeros).
        timeline_.insert(timeline_.end(), static_cast<std::size_t>(movedBase_ - timelineEnd_), 0.0f);
        if (movedBase_ > timelineEnd_) timelineGaps_.push_back({timelineEnd_, movedBase_});
        timelineEnd_ = movedBase_;
        movedSkip_ = 0;
    }
    if (movedOutput_) timelineOutputFrom(movedBase_, *std::exchange(movedOutput_, std::nullopt));
    timelineClock_.restartAt(movedBase_, firstSampleAt);
    outputTies_.clear();  // tied anew through the new device's clock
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
    stream.output = origin.sink ? origin.sink : timelineSink_;
    stream.appearedAt = origin.appearedAt;
    if (origin.follows) {
        if (auto ending = endings_.find(*origin.follows); ending != endings_.end()) {
            stream.headFrom = ending->second.end;
            stream.movedFrom = ending->second.output;
            endings_.erase(ending);
        }
    }
    if (!timelineOnly_) streams_.emplace(id, std::move(stream));
    return id;
}

// While the timeline moves, the new output counts from where the new
// device's first sample lands.
void PlaybackMix::timelineSinkIs(SinkId sink) {
    timelineSink_ = sink;
    if (moving_) movedOutput_ = Output(sink);
    else timelineOutputFrom(timelineSpans_.empty() ? std::numeric_limits<std::int64_t>::min() : timelineEnd_, sink);
}

void PlaybackMix::timelineOutputFrom(std::int64_t position, Output output) {
    std::erase_if(timelineSpans_, [&](const TimelineSpan& span) { return span.from >= position; });
    timelineSpans_.push_back({position, output});
}

PlaybackMix::Output PlaybackMix::timelineOutputAt(std::int64_t position) const {
    for (auto span = timelineSpans_.rbegin(); span != timelineSpans_.rend(); ++span)
        if (span->from <= position) return span->output;
    return std::nullopt;
}

bool PlaybackMix::timelineHoldsSampleAt(std::int64_t position) const {
    if (position < told_ || position >= timelineEnd_) return false;
    return std::none_of(timelineGaps_.begin(), timelineGaps_.end(),
                        [&](const TimelineGap& gap) { return position >= gap.from && position < gap.to; });
}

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

void PlaybackMix::monitorEnded(SinkId sink) {
    monitors_.erase(sink);
    outputTies_.erase(sink);
}

std::optional<float> PlaybackMix::monitorAt(Output output, std::int64_t position, const Tie& tie) const {
    // A tied output's monitor lies where its streams were placed by it,
    // also where the timeline records that output too: a timeline that
    // moved there lies where the new device's first report put it, which
    // may be a few milliseconds off.
    const auto tied = output ? tiedMonitorSample(*output, position) : std::nullopt;
    if (tied)
        if (const auto value = monitorSample(*output, *tied)) return value;
    if (timelineOutputAt(position) == output && timelineHoldsSampleAt(position))
        return timeline_[static_cast<std::size_t>(position - told_)];
    if (!output || tied) return std::nullopt;
    const auto found = monitors_.find(*output);
    if (found == monitors_.end() || !found->second.clock.knowsFirstSample()) return std::nullopt;
    // Its clock and the timeline's agree on the tie's moment: from there
    // on, sample for sample.
    return monitorSample(*output, found->second.clock.positionOf(tie.at) + (position - tie.position));
}

std::optional<float> PlaybackMix::monitorSample(SinkId sink, std::int64_t sample) const {
    const auto found = monitors_.find(sink);
    if (found == monitors_.end()) return std::nullopt;
    const Monitor& monitor = found->second;
    const std::int64_t index = sample - monitor.firstIndex;
    if (index < 0 || index >= static_cast<std::int64_t>(monitor.samples.size())) return std::nullopt;
    return monitor.samples[static_cast<std::size_t>(index)];
}

std::vector<float>& PlaybackMix::shareOf(Shares& shares, Output output) {
    return shares.byOutput.try_emplace(output, shares.count, 0.0f).first->second;
}

void PlaybackMix::fillMoveAt(Shares& shares, Output from, Output to, std::int64_t position, const Tie& tie,
                             const std::map<Output, std::int64_t>& shifts) const {
    const auto shiftOf = [&](Output output) {
        const auto found = shifts.find(output);
        return found == shifts.end() ? std::int64_t{0} : found->second;
    };
    const auto before = monitorAt(from, position + shiftOf(from), tie);
    const auto after = monitorAt(to, position + shiftOf(to), tie);
    if (!before && !after) return;
    const auto index = static_cast<std::size_t>(position - told_);
    auto& beforeShare = shareOf(shares, from);
    auto& afterShare = shareOf(shares, to);
    if (before && (!after || std::abs(*before - beforeShare[index]) >= std::abs(*after - afterShare[index])))
        beforeShare[index] = *before;
    else
        afterShare[index] = *after;
}

float PlaybackMix::streamsAt(Output output, std::int64_t position) const {
    float sum = 0;
    for (const auto& [id, stream] : streams_) {
        if (stream.output != output) continue;
        const auto place = placeOf(stream);
        if (!place) continue;
        // pending[head] lies at place + headIndex; what this block mixed is still held.
        const std::int64_t index = position - (*place + stream.headIndex) + static_cast<std::int64_t>(stream.head);
        if (index >= 0 && index < static_cast<std::int64_t>(stream.pending.size()))
            sum += stream.pending[static_cast<std::size_t>(index)];
    }
    return sum;
}

namespace {

// From no shift, whose difference is `unshifted`, a sample at a time toward
// a smaller difference, as long as there is one within `largest` samples.
template <typename DifferenceAt>
std::int64_t nearbyBestShiftWithin(const DifferenceAt& differenceAt, double unshifted, std::int64_t largest) {
    std::int64_t nearby = 0;
    double least = unshifted;
    for (;;) {
        const std::int64_t from = nearby;
        for (const std::int64_t step : {from - 1, from + 1})
            if (std::abs(step) <= largest)
                if (const auto difference = differenceAt(step); difference && *difference < least) {
                    least = *difference;
                    nearby = step;
                }
        if (nearby == from) return nearby;
    }
}

}  // namespace

std::int64_t PlaybackMix::monitorShiftAt(Output output, std::int64_t end, const Tie& tie) const {
    std::vector<float> recorded;
    double energy = 0;
    for (std::int64_t position = end; position < end + alignedLength; ++position) {
        recorded.push_back(streamsAt(output, position));
        energy += static_cast<double>(recorded.back()) * recorded.back();
    }
    if (energy <= 0) return 0;
    std::vector<std::optional<float>> heard;
    for (std::int64_t position = end - largestShift; position < end + alignedLength + largestShift; ++position)
        heard.push_back(monitorAt(output, position, tie));
    // The squared difference at a shift; none where the monitor lacks samples.
    const auto differenceAt = [&](std::int64_t shift) -> std::optional<double> {
        double sum = 0;
        for (std::int64_t i = 0; i < alignedLength; ++i) {
            const auto value = heard[static_cast<std::size_t>(i + largestShift + shift)];
            if (!value) return std::nullopt;
            const double difference = *value - recorded[static_cast<std::size_t>(i)];
            sum += difference * difference;
        }
        return sum;
    };
    const auto unshifted = differenceAt(0);
    if (!unshifted) return 0;
    // Where the monitor in place already matches, the streams lie there up
    // to a sample or two. A held note would match about as well whole
    // periods away, even better where two resamplers' sample grids part by
    // a fraction of a sample, and there the monitor may hold what played
    // before the stream began: only the best match nearby counts.
    if (*unshifted <= energy * nearMatch) return nearbyBestShiftWithin(differenceAt, *unshifted, largestShift);
    std::int64_t best = 0;
    double least = *unshifted;
    for (std::int64_t distance = 1; distance <= largestShift; ++distance)
        for (const std::int64_t shift : {-distance, distance})
            if (const auto difference = differenceAt(shift); difference && *difference < least * 0.9) {
                least = *difference;
                best = shift;
            }
    // Only a clear match moves the monitor: the streams may not hold all it holds.
    return least < *unshifted * 0.5 ? best : 0;
}

void PlaybackMix::ownSoundsUntil(Clock::time_point at) { ownSoundsUntil_ = at; }

void PlaybackMix::eventsReadUntil(Clock::time_point at) {
    if (!eventsRead_ || at > *eventsRead_) eventsRead_ = at;
}

void PlaybackMix::beginsAt(Clock::time_point moment) { beginsAt_ = moment; }

void PlaybackMix::streamFirstSampleAt(StreamId stream, Clock::time_point at) {
    auto found = streams_.find(stream);
    if (found != streams_.end()) found->second.firstSampleAt = at;
}

void PlaybackMix::streamFirstSampleOnMonitor(StreamId stream, MonitorPosition onMonitor) {
    auto found = streams_.find(stream);
    if (found != streams_.end()) found->second.firstOnMonitor = onMonitor;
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
    if (const auto place = placeOf(ended)) {
        endings_[stream] = Ending{*place + ended.headIndex + static_cast<std::int64_t>(ended.pending.size() - ended.head),
                                  ended.output};
    } else if (const auto from = headBeginOf(ended)) {
        // It moved before its recording gave anything (a busy machine): all
        // it played since it began is the head of the one that follows.
        endings_[stream] = Ending{*from, ended.output};
        ended.appearedAt.reset();
        ended.headFrom.reset();
    }
    ended.ended = true;
    if (isDone(found->second)) streams_.erase(found);
}

void PlaybackMix::finish() {
    // No timeline sample came since the last finish: the streams it let go
    // would leave silence up to the timeline's end.
    if (finishedAt_ == timelineEnd_ && movedSamples_.empty()) return;
    if (moving_ && !movedSamples_.empty())
        placeMovedTimeline(samplesBefore(movedArrivedAt_, static_cast<std::int64_t>(movedSamples_.size())));
    tellUpTo(recordedEnd());
    streams_.clear();
    finishedAt_ = timelineEnd_;
}

std::int64_t PlaybackMix::recordedEnd() const {
    std::int64_t end = timelineEnd_;
    if (timelineOnly_) return end;
    for (const auto& [id, stream] : streams_) {
        const auto untold = static_cast<std::int64_t>(stream.pending.size() - stream.head);
        if (stream.ended || stream.headIndex + untold == 0) continue;
        const auto place = placeOf(stream);
        if (!place) continue;
        const std::int64_t delivered = *place + stream.headIndex + untold;
        if (delivered < end && delivered >= timelineEnd_ - lastBlock) end = delivered;
    }
    return std::max(end, told_);
}

// Ended, every sample told, no head left to fill in.
bool PlaybackMix::isDone(const Stream& stream) {
    return stream.ended && stream.head >= stream.pending.size() && !stream.appearedAt && !stream.headFrom;
}

std::optional<std::int64_t> PlaybackMix::placeOf(const Stream& stream) const {
    if (stream.place) return stream.place;
    if (stream.firstOnMonitor)
        if (const auto place = onTimeline(*stream.firstOnMonitor)) return place;
    if (stream.firstSampleAt && timelineClock_.knowsFirstSample()) return positionOf(*stream.firstSampleAt);
    return stream.arrivalPlace;
}

const TimelineClock* PlaybackMix::mappedMonitorClock(SinkId sink) const {
    const auto monitor = monitors_.find(sink);
    if (monitor == monitors_.end() || !monitor->second.clock.knowsFirstSample() || !timelineClock_.knowsFirstSample())
        return nullptr;
    return &monitor->second.clock;
}

std::optional<std::int64_t> PlaybackMix::onTimeline(const MonitorPosition& sample) const {
    const TimelineClock* clock = mappedMonitorClock(sample.sink);
    if (!clock) return std::nullopt;
    const auto byClocks = [&](std::int64_t position) { return positionOf(clock->momentOf(position)); };
    const auto tie = outputTies_.find(sample.sink);
    if (tie == outputTies_.end()) return byClocks(sample.position);
    // The clocks count only where they part from the tie by more than their
    // reports wander. The tie is as the clocks had it then: mapping its
    // sample anew would lean on how well each clock knows its rate so far.
    const std::int64_t counted = sample.position - tie->second.monitor;
    const std::int64_t parted = byClocks(sample.position) - tie->second.timeline - counted;
    const std::int64_t followed = parted > tieSlack ? parted - tieSlack : parted < -tieSlack ? parted + tieSlack : 0;
    return tie->second.timeline + counted + followed;
}

// A tied output's monitor already lines up with its streams, placed by it.
bool PlaybackMix::isTied(Output output) const { return output && outputTies_.contains(*output); }

std::optional<std::int64_t> PlaybackMix::tiedMonitorSample(SinkId sink, std::int64_t position) const {
    const auto tie = outputTies_.find(sink);
    if (tie == outputTies_.end()) return std::nullopt;
    const std::int64_t sample = tie->second.monitor + (position - tie->second.timeline);
    // Where the tie follows the clocks, by as much as there.
    const auto placed = onTimeline(MonitorPosition{sink, sample});
    return placed ? sample - (*placed - position) : sample;
}

void PlaybackMix::tieOutputOf(const Stream& stream, std::int64_t place) {
    // Only a place found through the monitor ties it (else it came by the stream's moment).
    if (!stream.firstOnMonitor || outputTies_.contains(stream.firstOnMonitor->sink)) return;
    if (!mappedMonitorClock(stream.firstOnMonitor->sink)) return;
    outputTies_.emplace(stream.firstOnMonitor->sink, OutputTie{stream.firstOnMonitor->position, place});
}

void PlaybackMix::mixInto(Stream& stream, std::vector<float>& out) {
    const std::int64_t from = told_;
    const std::int64_t to = told_ + static_cast<std::int64_t>(out.size());
    const auto place = placeOf(stream);
    if (!place || *place >= to) return;
    if (!stream.place) tieOutputOf(stream, *place);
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
// those outputs' shares, as long as this process's own sounds cannot be in
// them. Where no monitor has samples, the streams' samples stay.
void PlaybackMix::headInto(Stream& stream, Shares& shares) {
    if ((!stream.appearedAt && !stream.headFrom) || !timelineClock_.knowsFirstSample()) return;
    const std::int64_t from = told_;
    const std::int64_t to = told_ + static_cast<std::int64_t>(shares.count);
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
    const Tie tie{*stream.firstSampleAt, end};
    const bool moved = stream.movedFrom && *stream.movedFrom != stream.output;
    if (std::max(begin, from) < std::min(end, to)) {
        for (const Output output : {stream.output, moved ? *stream.movedFrom : stream.output})
            if (!stream.headShift.contains(output))
                stream.headShift[output] = isTied(output) ? 0 : monitorShiftAt(output, end, tie);
    }
    for (std::int64_t position = std::max(begin, from); position < std::min(end, to); ++position) {
        if (moved) {
            fillMoveAt(shares, *stream.movedFrom, stream.output, position, tie, stream.headShift);
        } else if (const auto value = monitorAt(stream.output, position + stream.headShift[stream.output], tie)) {
            shareOf(shares, stream.output)[static_cast<std::size_t>(position - from)] = *value;
        }
    }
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

// A device that hands its monitor the first samples late: the time from
// when the timeline was asked for to its first sample is told before it,
// with what the streams played then, from where the first of their
// recordings begins. Before that nothing reached a recorder, and silence
// there would stand for sound that may have played.
void PlaybackMix::beginLeadIn() {
    const std::int64_t late = -positionOf(*beginsAt_);
    beginsAt_.reset();
    const std::int64_t recorded = -earliestStreamPlace().value_or(0);
    const std::int64_t leadIn = std::min(late, recorded);
    if (leadIn <= slack) return;
    leadIn_ = leadIn;
    told_ = -leadIn;
    timeline_.insert(timeline_.begin(), static_cast<std::size_t>(leadIn), 0.0f);
    timelineGaps_.push_back({-leadIn, 0});
}

std::optional<std::int64_t> PlaybackMix::earliestStreamPlace() const {
    std::optional<std::int64_t> earliest;
    for (const auto& [id, stream] : streams_) {
        if (stream.pending.empty()) continue;
        if (const auto place = placeOf(stream)) earliest = std::min(earliest.value_or(*place), *place);
    }
    return earliest;
}

void PlaybackMix::tellUpTo(std::int64_t end) {
    if (end <= told_) return;
    if (told_ == 0 && beginsAt_ && timelineClock_.knowsFirstSample()) beginLeadIn();
    const auto count = static_cast<std::size_t>(end - told_);
    std::vector<float> out;
    if (timelineOnly_) {
        out.assign(timeline_.begin(), timeline_.begin() + static_cast<std::ptrdiff_t>(count));
    } else {
        Shares shares{count, {}};
        for (auto& [id, stream] : streams_) mixInto(stream, shareOf(shares, stream.output));
        for (auto& [id, stream] : streams_) headInto(stream, shares);
        std::erase_if(streams_, [](const auto& entry) { return isDone(entry.second); });
        out.assign(count, 0.0f);
        for (const auto& [output, share] : shares.byOutput)
            for (std::size_t i = 0; i < count; ++i) out[i] += share[i];
    }
    timeline_.erase(timeline_.begin(), timeline_.begin() + static_cast<std::ptrdiff_t>(count));
    told_ = end;
    std::erase_if(timelineGaps_, [&](const TimelineGap& gap) { return gap.to <= told_; });
    while (timelineSpans_.size() > 1 && timelineSpans_[1].from <= told_) timelineSpans_.erase(timelineSpans_.begin());
    forgetOldEndings();
    emit_(std::move(out), arrivalOf(end));
}

}  // namespace tamo
