#include "platform/capture/OutputPace.h"

#include <algorithm>

namespace platform::capture {

OutputPace::Changes OutputPace::join(std::uint32_t source, Member member, Kind kind, Clock::time_point now) {
    members_[member] = Recording{source, kind, now, PulseClient::Blocks::brief};
    return settle(now);
}

OutputPace::Changes OutputPace::leave(Member member, Clock::time_point now) {
    if (members_.erase(member) == 0) return {};
    return settle(now);
}

OutputPace::Changes OutputPace::update(Clock::time_point now) { return settle(now); }

PulseClient::Blocks OutputPace::blocksOf(Member member) const {
    const auto found = members_.find(member);
    return found == members_.end() ? PulseClient::Blocks::brief : found->second.asked;
}

// Brief while the output has no program, is the one followed, or while a
// recording there is younger than `settling`; relaxed otherwise.
PulseClient::Blocks OutputPace::wanted(std::uint32_t source, Clock::time_point now) const {
    bool anyProgram = false;
    for (const auto& [member, recording] : members_) {
        if (recording.source != source) continue;
        if (recording.kind == Kind::followed || now - recording.joined < settling) return PulseClient::Blocks::brief;
        anyProgram = anyProgram || recording.kind == Kind::program;
    }
    return anyProgram ? PulseClient::Blocks::relaxed : PulseClient::Blocks::brief;
}

// Every member asks what its output wants now; the next moment a young
// recording settles is kept, so that callers look again only then.
OutputPace::Changes OutputPace::settle(Clock::time_point now) {
    Changes changes;
    nextChange_.reset();
    for (auto& [member, recording] : members_) {
        const auto blocks = wanted(recording.source, now);
        if (blocks != recording.asked) {
            recording.asked = blocks;
            changes.emplace_back(member, blocks);
        }
        if (now - recording.joined < settling) {
            const auto settles = recording.joined + settling;
            nextChange_ = nextChange_ ? std::min(*nextChange_, settles) : settles;
        }
    }
    return changes;
}

}  // namespace platform::capture
