/*
 * Relays the PulseAudio native protocol between clients and a daemon over Unix sockets, and
 * answers some requests itself. An accept thread starts one relay thread for each client it takes,
 * and that relay opens its own connection to the daemon. Bytes read from a side gather in that
 * side's buffer until a frame is complete; client command frames are looked into and either passed
 * on or replaced by an error reply. The threads share the refusal counter and a stop pipe, which
 * ends them when the proxy is destroyed.
 */
#include "support/pulse/RefusingProxy.h"

#include <pulse/def.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace tamo::testing {

namespace {

// The native protocol's frames: a descriptor of five big-endian words
// (payload length, channel, offset high and low, flags), then the payload.
// Channel all ones is a command packet, a tagged structure.
constexpr std::size_t descriptorBytes = 20;
constexpr std::uint32_t commandChannel = 0xffffffffu;
constexpr std::uint32_t errorCommand = 0;
constexpr std::uint32_t createRecordStreamCommand = 5;
constexpr std::uint32_t authCommand = 8;
// The record request's values before the playback stream to monitor: sample
// spec, channel map, source index and name, maximum length, corked,
// fragment size, seven flags, peak detection, latency adjustment, properties.
constexpr int valuesBeforeMonitoredStream = 17;

// Widened before the shift, because a plain byte promotes to int and 0x80 << 24 does not fit one.
// The bytes 00 00 01 02 give 258.
std::uint32_t bigEndian(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Steps over one tagged value; false when the structure ends or is not understood.
bool skipValue(const std::uint8_t*& at, const std::uint8_t* end) {
    if (at >= end) return false;
    const char tag = static_cast<char>(*at++);
    // Compares with the bytes left instead of adding first, so a huge length on the wire never
    // forms a pointer past the end.
    auto take = [&](std::size_t bytes) {
        if (static_cast<std::size_t>(end - at) < bytes) return false;
        at += bytes;
        return true;
    };
    switch (tag) {
    case 'N': case '1': case '0': return true;
    case 'B': return take(1);
    case 'L': case 'V': return take(4);
    case 'R': case 'r': case 'U': case 'T': return take(8);
    case 'a': return take(6);
    case 't': {
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
        if (!nul) return false;
        at = nul + 1;
        return true;
    }
    // take() has already stepped over the length word, so it is read back from at - 4; the &&
    // guarantees that it was there.
    case 'x': return take(4) && take(bigEndian(at - 4));
    case 'm': return take(1) && take(at[-1]);
    // One count byte, then four bytes for each channel: two channels take nine bytes after the
    // tag.
    case 'v': return take(1) && take(std::size_t{at[-1]} * 4);
    case 'P':
        // Entries are three tagged values each until an 'N' closes the list. The take(1) after the
        // loop steps over that 'N', and fails when the bytes ran out before it.
        while (at < end && *at != 'N') {
            if (!skipValue(at, end) || !skipValue(at, end) || !skipValue(at, end)) return false;  // key, length, data
        }
        return take(1);
    case 'f': return skipValue(at, end) && skipValue(at, end);  // encoding, properties
    default: return false;
    }
}

// A client's greeting offers shared memory in the top bits of its protocol
// version; the daemon would hand it on as descriptors this relay does not
// pass, so the offer is taken out.
void withoutSharedMemory(std::uint8_t* payload, std::size_t length) {
    // Needs three tagged words of five bytes: command at 0, request tag at 5, version at 10. The
    // version's first byte is then at 11, so 0xc0000023 becomes 0x00000023.
    if (length < 15 || payload[0] != 'L' || bigEndian(payload + 1) != authCommand || payload[10] != 'L') return;
    payload[11] &= 0x3f;
}

// The request's tag when `payload` asks for a record stream that monitors a
// single playback stream.
std::optional<std::uint32_t> monitorRequestTag(const std::uint8_t* payload, std::size_t length) {
    if (length < 10 || payload[0] != 'L' || payload[5] != 'L') return std::nullopt;
    if (bigEndian(payload + 1) != createRecordStreamCommand) return std::nullopt;
    const std::uint32_t tag = bigEndian(payload + 6);
    const std::uint8_t* at = payload + 10;
    const std::uint8_t* end = payload + length;
    for (int value = 0; value < valuesBeforeMonitoredStream; ++value)
        if (!skipValue(at, end)) return std::nullopt;
    // PA_INVALID_INDEX here means that no single playback stream was named, so an ordinary
    // recording passes through.
    if (end - at < 5 || *at != 'L') return std::nullopt;
    if (bigEndian(at + 1) == PA_INVALID_INDEX) return std::nullopt;
    return tag;
}

// Three tagged words make a 15-byte payload and, with the descriptor, a 35-byte frame. The client
// matches the error to its request by `tag`, so it must be the one the request carried.
std::vector<std::uint8_t> errorReply(std::uint32_t tag, std::uint32_t code) {
    std::vector<std::uint8_t> payload;
    for (std::uint32_t value : {errorCommand, tag, code}) {
        payload.push_back('L');
        putBigEndian(payload, value);
    }
    std::vector<std::uint8_t> frame;
    putBigEndian(frame, static_cast<std::uint32_t>(payload.size()));
    putBigEndian(frame, commandChannel);
    putBigEndian(frame, 0);
    putBigEndian(frame, 0);
    putBigEndian(frame, 0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// A stream socket may take only part of the bytes, so this goes on until all are written; false
// means the connection is of no more use.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

int unixSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    return fd;
}

sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and the last byte is left alone, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

}  // namespace

RefusingProxy::RefusingProxy(std::filesystem::path socket, std::filesystem::path daemonSocket)
    : socket_(std::move(socket)), daemonSocket_(std::move(daemonSocket)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    listener_ = unixSocket();
    const auto address = addressOf(socket_);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
        // Saved first, as close() may change errno. The descriptors are closed by hand because a
        // constructor that throws gets no destructor call.
        const int error = errno;
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        throw std::system_error(error, std::generic_category(), "bind " + socket_.string());
    }
    // Started last: the thread uses the listener and the stop pipe at once.
    acceptor_ = std::thread([this] { accept(); });
}

RefusingProxy::~RefusingProxy() {
    // Nobody reads this byte, so the pipe stays readable and the one write wakes the acceptor and
    // the relays alike.
    const char stop = 1;
    [[maybe_unused]] auto ignored = ::write(stop_[1], &stop, 1);
    // The acceptor goes first, since it alone adds to relays_; after that the list can be walked
    // without the mutex. The descriptors are closed only once no thread polls them.
    acceptor_.join();
    for (auto& relay : relays_) relay.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    std::error_code removed;
    std::filesystem::remove(socket_, removed);
}

void RefusingProxy::accept() {
    for (;;) {
        pollfd ready[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
        if (ready[1].revents) return;
        if (!(ready[0].revents & POLLIN)) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard guard(mutex_);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

// Passes whole frames both ways, so that a refusal never lands inside one.
void RefusingProxy::relay(int client) {
    // A connection of its own for each client, so the daemon sees separate clients. When the
    // daemon does not answer, the client just finds its connection closed.
    const int daemon = unixSocket();
    const auto address = addressOf(daemonSocket_);
    if (::connect(daemon, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(daemon);
        ::close(client);
        return;
    }
    std::vector<std::uint8_t> fromClient;
    std::vector<std::uint8_t> fromDaemon;
    // Handles the complete frames in `pending` and leaves the rest for the next read: with 30
    // bytes there and a payload length of 15, it waits for the missing 5. False means a write
    // failed and the relay should end.
    auto forward = [&](std::vector<std::uint8_t>& pending, int to, bool inspect) {
        std::size_t used = 0;
        while (pending.size() - used >= descriptorBytes) {
            const std::uint8_t* frame = pending.data() + used;
            const std::size_t length = bigEndian(frame);
            if (pending.size() - used < descriptorBytes + length) break;
            std::optional<std::uint32_t> refused;
            if (inspect && bigEndian(frame + 4) == commandChannel) {
                // Changes the bytes in `pending` itself, which `frame` points into, so the write
                // below sends the altered greeting.
                withoutSharedMemory(pending.data() + used + descriptorBytes, length);
                refused = monitorRequestTag(frame + descriptorBytes, length);
            }
            // A refused request never reaches the daemon. The reply is written by the same thread
            // that forwards the daemon's frames, so the two cannot mix.
            if (refused) {
                ++refusals_;
                const auto reply = errorReply(*refused, PA_ERR_NOTSUPPORTED);
                if (!writeAll(client, reply.data(), reply.size())) return false;
            } else if (!writeAll(to, frame, descriptorBytes + length)) {
                return false;
            }
            used += descriptorBytes + length;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
    };
    std::uint8_t buffer[1 << 16];
    for (bool open = true; open;) {
        pollfd ready[3] = {{client, POLLIN, 0}, {daemon, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(ready, 3, -1) < 0 && errno != EINTR) break;
        if (ready[2].revents) break;
        for (int side = 0; side < 2 && open; ++side) {
            if (!ready[side].revents) continue;
            const ssize_t got = ::read(ready[side].fd, buffer, sizeof buffer);
            if (got <= 0) {
                // End of stream or an error on one side closes both; only an interrupted read
                // keeps the relay going.
                open = got < 0 && errno == EINTR;
                continue;
            }
            auto& pending = side == 0 ? fromClient : fromDaemon;
            pending.insert(pending.end(), buffer, buffer + got);
            open = forward(pending, side == 0 ? daemon : client, side == 0);
        }
    }
    ::close(daemon);
    ::close(client);
}

}  // namespace tamo::testing
