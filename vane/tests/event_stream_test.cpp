/*
 * Checks who hears a value added to an EventStream, and when. A direct stream calls its listeners
 * inside add; a queued one waits for the event loop, so those tests call processEvents before they
 * look. A subscription lasts until it is cancelled, its handle or owner is destroyed, or the
 * stream goes, and the tests try each of these ends, some of them during or just before a
 * delivery.
 */
#include "vane/event_stream.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vane {
namespace {

// What a listener heard: its name and the value. (Pairs rather than joined texts: GCC 12 warns
// falsely about a literal plus a std::string in an optimised build.)
using Heard = std::vector<std::pair<std::string, int>>;

TEST(EventStreamTest, ValuesReachTheSubscriptionsThatExistInSubscriptionOrder) {
  EventStream<int> stream;
  Heard seen;
  stream.add(1);  // nobody listens yet: lost
  auto a = stream.listen([&](int v) { seen.emplace_back("a", v); });
  auto b = stream.listen([&](int v) { seen.emplace_back("b", v); });
  stream.add(2);
  a.cancel();
  stream.add(3);
  EXPECT_EQ(seen, (Heard{{"a", 2}, {"b", 2}, {"b", 3}}));
  // Without the constructor's first argument the stream keeps nothing, even after three values.
  EXPECT_FALSE(stream.lastValue().has_value());
}

TEST(EventStreamTest, StreamThatKeepsItsLastValueGivesItToNewSubscribers) {
  EventStream<int> stream(true);
  stream.add(7);
  std::vector<int> seen;
  auto subscription = stream.listen([&](int v) { seen.push_back(v); });
  stream.add(8);
  // The kept 7 comes first, ahead of the 8 added after subscribing.
  EXPECT_EQ(seen, (std::vector<int>{7, 8}));
  EXPECT_EQ(stream.lastValue(), 8);
}

TEST(EventStreamTest, SubscriptionEndsWithItsHandleOrItsOwner) {
  EventStream<int> stream;
  int heard = 0;
  {
    auto subscription = stream.listen([&](int) { ++heard; });
    stream.add(1);
  }
  auto* owner = new QObject;
  // This form ties the subscription to the QObject, so there is no handle to hold.
  stream.listen(owner, [&](int) { ++heard; });
  stream.add(2);
  delete owner;
  stream.add(3);
  // The handle's listener heard 1, the owner's heard 2, and nobody was left for 3.
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(stream.listenerCount(), 0U);
}

TEST(EventStreamTest, ListenerMayCancelAnotherWhileAValueIsDelivered) {
  EventStream<int> stream;
  // Declared before the first listener, which captures it by reference and cancels it during
  // delivery. It is filled only afterwards, so the canceller comes first in subscription order.
  EventStream<int>::Subscription second;
  int secondHeard = 0;
  auto first = stream.listen([&](int) { second.cancel(); });
  second = stream.listen([&](int) { ++secondHeard; });
  stream.add(1);
  EXPECT_EQ(secondHeard, 0);
  EXPECT_FALSE(second.active());
}

TEST(EventStreamTest, SubscriptionOutlivingItsStreamIsHarmless) {
  EventStream<int>::Subscription subscription;
  {
    EventStream<int> stream;
    subscription = stream.listen([](int) {});
    EXPECT_TRUE(subscription.active());
  }
  EXPECT_FALSE(subscription.active());
  // Cancelling after the stream's end must do nothing rather than reach for the destroyed stream.
  subscription.cancel();
}

TEST(EventStreamTest, QueuedStreamDeliversAfterAddReturnsToThoseSubscribedAtTheTime) {
  EventStream<int> stream(false, EventStream<int>::Delivery::queued);
  Heard seen;
  auto early = stream.listen([&](int v) { seen.emplace_back("early", v); });
  stream.add(1);
  // Subscribed after the value was added, before it was delivered: not among its listeners.
  auto late = stream.listen([&](int v) { seen.emplace_back("late", v); });
  EXPECT_TRUE(seen.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, (Heard{{"early", 1}}));
  stream.add(2);
  QCoreApplication::processEvents();
  // The late listener hears 2 but never the 1 that was already waiting when it subscribed.
  EXPECT_EQ(seen, (Heard{{"early", 1}, {"early", 2}, {"late", 2}}));
}

TEST(EventStreamTest, QueuedValueIsNotDeliveredToASubscriptionCancelledBeforeItsTurn) {
  int heard = 0;
  auto stream = std::make_unique<EventStream<int>>(false, EventStream<int>::Delivery::queued);
  auto cancelled = stream->listen([&](int) { ++heard; });
  auto* owner = new QObject;
  stream->listen(owner, [&](int) { ++heard; });
  // Both listeners are subscribed at this point, so the value is waiting for them when the handle
  // is cancelled and the owner deleted.
  stream->add(1);
  cancelled.cancel();
  delete owner;
  QCoreApplication::processEvents();
  EXPECT_EQ(heard, 0);

  // Nor to anyone once the stream itself is gone.
  auto kept = stream->listen([&](int) { ++heard; });
  stream->add(2);
  stream.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(heard, 0);
}

TEST(EventStreamTest, ListenerThatPublishesOnAQueuedStreamDoesNotRunOthersInsideItself) {
  EventStream<int> stream(false, EventStream<int>::Delivery::queued);
  Heard seen;
  auto first = stream.listen([&](int v) {
    seen.emplace_back("first begins", v);
    // Adds only for the value 1; without that condition each delivery would queue another.
    if (v == 1) stream.add(2);
    seen.emplace_back("first ends", v);
  });
  auto second = stream.listen([&](int v) { seen.emplace_back("second", v); });
  stream.add(1);
  // The 2 is queued while 1 is being delivered, so a second round makes sure that it is delivered
  // too.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // "first ends" 1 directly follows "first begins" 1, and the second listener gets 1 before anyone
  // gets 2.
  EXPECT_EQ(seen, (Heard{{"first begins", 1}, {"first ends", 1}, {"second", 1}, {"first begins", 2}, {"first ends", 2},
                         {"second", 2}}));
}

}  // namespace
}  // namespace vane
