// How a session hands a body to its delegate: gathered into blocks of at most
// the receive size, never held back while the transfer waits for the network,
// and complete up to a failure.
#include "platform/net/URLSession.h"

#include "support/hub/LocalHub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

namespace platform::net {
namespace {

using namespace std::chrono_literals;
using testsupport::HubFault;
using testsupport::LocalHub;

constexpr const char* repo = "owner/repo";
constexpr std::size_t receiveBlock = 512 * 1024;

std::string randomBody(std::size_t size) {
    std::mt19937 generator(11);
    std::string body(size, '\0');
    for (auto& byte : body) byte = static_cast<char>(generator() & 0xFF);
    return body;
}

// Keeps the body and its block sizes; lets a test wait for an amount of body.
class BlockDelegate : public URLSessionDataDelegate {
public:
    void didReceiveData(URLSessionDataTask&, std::string_view data) override {
        {
            std::lock_guard lock(mutex_);
            body_.append(data);
            largest_ = std::max(largest_, data.size());
        }
        changed_.notify_all();
    }
    void didComplete(URLSessionDataTask&, const URLError* failure) override {
        {
            std::lock_guard lock(mutex_);
            if (failure) error_ = *failure;
            completed_ = true;
        }
        changed_.notify_all();
    }

    // False when neither `bytes` of body nor the end came within a minute (a
    // safety net for a broken session, not a measure).
    bool awaitBodyOrEnd(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return body_.size() >= bytes || completed_; });
    }

    std::string body() const {
        std::lock_guard lock(mutex_);
        return body_;
    }
    std::size_t largest() const {
        std::lock_guard lock(mutex_);
        return largest_;
    }
    bool completed() const {
        std::lock_guard lock(mutex_);
        return completed_;
    }
    std::optional<URLError> error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string body_;
    std::size_t largest_ = 0;
    bool completed_ = false;
    std::optional<URLError> error_;
};

TEST(URLSessionBodyBlocks, ALargeBodyArrivesWholeInBlocksOfAtMostTheReceiveSize) {
    LocalHub hub;
    const std::string content = randomBody(6 * receiveBlock + 12345);
    hub.addFile(repo, "big.bin", content);
    URLSession session;
    auto delegate = std::make_shared<BlockDelegate>();
    auto task = session.dataTask(URLRequest(hub.resolveURL(repo, "big.bin")), delegate);
    task->resume();
    task->waitUntilCompleted();

    EXPECT_FALSE(delegate->error().has_value());
    EXPECT_TRUE(delegate->body() == content) << "the body came out changed";
    EXPECT_LE(delegate->largest(), receiveBlock);
    EXPECT_GT(delegate->largest(), 0u);
}

TEST(URLSessionBodyBlocks, WhatArrivedIsHandedOverWhileTheServerPauses) {
    LocalHub hub;
    hub.addFile(repo, "slow.bin", randomBody(100000));
    // The head and 1000 bytes, then silence until the hub stops.
    hub.script(repo, "slow.bin", {HubFault::stall(10min, 1000)});
    URLSession session;
    auto delegate = std::make_shared<BlockDelegate>();
    auto task = session.dataTask(URLRequest(hub.resolveURL(repo, "slow.bin")), delegate);
    task->resume();

    ASSERT_TRUE(delegate->awaitBodyOrEnd(1000));
    EXPECT_FALSE(delegate->completed()) << "the first bytes were held back until the transfer ended";
    EXPECT_EQ(delegate->body().size(), 1000u);

    task->cancel();
    task->waitUntilCompleted();
    ASSERT_TRUE(delegate->error().has_value());
    EXPECT_EQ(delegate->error()->urlCode(), URLError::Code::cancelled);
    EXPECT_EQ(delegate->body().size(), 1000u) << "nothing is handed over after a cancel";
}

TEST(URLSessionBodyBlocks, BytesBeforeADroppedConnectionAreHandedOverBeforeTheFailure) {
    LocalHub hub;
    const std::string content = randomBody(3 * receiveBlock);
    hub.addFile(repo, "dropped.bin", content);
    // Less than one block, so it would still be gathering when the connection drops.
    const std::size_t sent = receiveBlock / 2 + 777;
    hub.script(repo, "dropped.bin", {HubFault::dropAfter(static_cast<std::int64_t>(sent))});
    URLSession session;
    auto delegate = std::make_shared<BlockDelegate>();
    auto task = session.dataTask(URLRequest(hub.resolveURL(repo, "dropped.bin")), delegate);
    task->resume();
    task->waitUntilCompleted();

    ASSERT_TRUE(delegate->error().has_value());
    EXPECT_EQ(delegate->error()->urlCode(), URLError::Code::networkConnectionLost);
    EXPECT_TRUE(delegate->body() == content.substr(0, sent))
        << "got " << delegate->body().size() << " of the " << sent << " bytes sent";
}

}  // namespace
}  // namespace platform::net
