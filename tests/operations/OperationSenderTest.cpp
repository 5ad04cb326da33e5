// The monitor's sender: a message is handled on the user-interface thread while the sending
// thread waits; closing releases the wait and nothing is handled afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "OperationTestUtil.h"

namespace {

using namespace optest;

struct Received {
    std::vector<Message> messages;
    int offThread = 0;
};

std::shared_ptr<COperationSender> MakeSender(UiQueue& ui, Received& received)
{
    return COperationSender::Create(ui.Poster(), [&ui, &received](OperationMessage message, int32_t value) {
        received.offThread += ui.OnUiThread() ? 0 : 1;
        received.messages.push_back({message, value});
    });
}

TEST(OperationSenderTest, SendWaitsUntilTheUserInterfaceThreadHandledIt)
{
    UiQueue ui;
    Received received;
    auto sender = MakeSender(ui, received);
    std::atomic<bool> returned{false};
    auto result = std::async(std::launch::async, [&] {
        const bool handled = sender->Send(OperationMessage::Progress, 42);
        returned = true;
        return handled;
    });
    // Nothing is handled, so the sender keeps waiting.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    ASSERT_TRUE(ui.RunUntil([&] { return returned.load(); }));
    EXPECT_TRUE(result.get());
    ASSERT_EQ(received.messages.size(), 1u);
    EXPECT_EQ(received.messages[0].message, OperationMessage::Progress);
    EXPECT_EQ(received.messages[0].value, 42);
    EXPECT_EQ(received.offThread, 0);
}

// The user-interface thread closes instead of handling: the waiting send returns false, the
// queued call later does nothing, and further sends return at once without queuing.
TEST(OperationSenderTest, CloseReleasesTheWaitAndStopsDelivery)
{
    UiQueue ui;
    Received received;
    auto sender = MakeSender(ui, received);
    auto result = std::async(std::launch::async, [&] { return sender->Send(OperationMessage::Changed, 0); });
    std::this_thread::sleep_for(10ms);
    sender->Close();
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(sender->IsClosed());
    auto later = std::async(std::launch::async, [&] { return sender->Send(OperationMessage::Progress, 5); });
    EXPECT_FALSE(later.get());
    EXPECT_LE(ui.RunPending(), 1u);
    EXPECT_TRUE(received.messages.empty());
}

TEST(OperationSenderTest, AFailedPostReturnsAtOnce)
{
    int calls = 0;
    auto sender = COperationSender::Create([](std::function<void()>) { return false; },
                                           [&](OperationMessage, int32_t) { calls++; });
    EXPECT_FALSE(sender->Send(OperationMessage::Progress, 1));
    auto unposted = COperationSender::Create(nullptr, [&](OperationMessage, int32_t) { calls++; });
    EXPECT_FALSE(unposted->Send(OperationMessage::Progress, 1));
    EXPECT_EQ(calls, 0);
}

// A receiver that closes the document while handling a message: no deadlock, the sender is
// released, and later messages are not handled.
TEST(OperationSenderTest, AReceiverMayCloseTheSender)
{
    UiQueue ui;
    std::shared_ptr<COperationSender> sender;
    int handled = 0;
    sender = COperationSender::Create(ui.Poster(), [&](OperationMessage, int32_t) {
        handled++;
        sender->Close();
    });
    auto first = std::async(std::launch::async, [&] { return sender->Send(OperationMessage::Progress, 1); });
    ASSERT_TRUE(ui.RunUntil([&] { return first.wait_for(0s) == std::future_status::ready; }));
    first.get();
    EXPECT_FALSE(sender->Send(OperationMessage::Progress, 2));
    EXPECT_EQ(handled, 1);
    sender.reset();
}

// Two threads send at once; each waits for its own message.
TEST(OperationSenderTest, ConcurrentSendersEachWaitForTheirOwnMessage)
{
    UiQueue ui;
    Received received;
    auto sender = MakeSender(ui, received);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; i++)
                EXPECT_TRUE(sender->Send(OperationMessage::Progress, t * 100 + i));
            done++;
        });
    ASSERT_TRUE(ui.RunUntil([&] { return done == 2; }));
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(received.messages.size(), 100u);
}

} // namespace
