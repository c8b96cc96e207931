/*
 * Checks method calls and event streams between the two ends of a named channel, the application's
 * and the platform's. A call goes from one end to the handler set on the other and comes back as a
 * future, which an answer, or the loss of the reply object, completes. For streams, listening
 * hands the platform's handler a sink, and what is put in the sink arrives at the listener's
 * callbacks until either side ends the stream. Everything happens within the calls, so no event
 * loop runs here.
 */
#include "vane/messenger.h"

#include <gtest/gtest.h>

#include <optional>

namespace vane {
namespace {

// Sharing one name between the tests is fine because each makes its own Messenger, and handlers
// belong to that.
const QString kChannel = QStringLiteral("com.example/test");

TEST(MessengerTest, CallWithoutHandlerAnswersNotImplementedNamingChannelAndMethod) {
  Messenger messenger;
  auto future = messenger.invokeMethod(kChannel, ChannelEnd::Application, {QStringLiteral("scan"), {}});
  // With no handler to wait for, the future is complete as soon as the call returns.
  ASSERT_TRUE(future.isFinished());
  const MethodResponse response = future.result();
  EXPECT_TRUE(response.isNotImplemented());
  EXPECT_TRUE(response.errorMessage.contains(kChannel));
  EXPECT_TRUE(response.errorMessage.contains(QStringLiteral("scan")));
}

TEST(MessengerTest, CallReachesTheOtherEndOnly) {
  Messenger messenger;
  QVariant seenArguments;
  // The end given here is the one that handles, while the end given to invokeMethod is the one
  // that calls. A handler on Platform therefore serves calls made as Application.
  messenger.setMethodCallHandler(kChannel, ChannelEnd::Platform, [&](const MethodCall& call, auto result) {
    seenArguments = call.arguments;
    result->success(QString(call.method + QStringLiteral("!")));
  });

  // The platform's own handler does not receive the platform's calls.
  EXPECT_TRUE(messenger.invokeMethod(kChannel, ChannelEnd::Platform, {QStringLiteral("x"), {}}).result().isNotImplemented());

  const auto response = messenger.invokeMethod(kChannel, ChannelEnd::Application, {QStringLiteral("ping"), 42}).result();
  EXPECT_TRUE(response.isSuccess());
  EXPECT_EQ(response.value.toString(), QStringLiteral("ping!"));
  EXPECT_EQ(seenArguments.toInt(), 42);
}

TEST(MessengerTest, HandlerMayAnswerLaterAndOnlyTheFirstAnswerCounts) {
  Messenger messenger;
  std::shared_ptr<MethodResult> pending;
  MethodChannel platform(messenger, kChannel, ChannelEnd::Platform);
  // Keeping the shared result object is what keeps the call open after the handler has returned.
  platform.setMethodCallHandler([&](const MethodCall&, auto result) { pending = result; });

  // A channel made without naming an end acts as the application's, so this call reaches the
  // platform handler above. The channel object is a temporary; the future does not depend on it.
  auto future = MethodChannel(messenger, kChannel).invokeMethod(QStringLiteral("slow"));
  EXPECT_FALSE(future.isFinished());

  pending->error(QStringLiteral("busy"), QStringLiteral("try again"));
  // Comes second and is ignored: the future keeps the "busy" error.
  pending->success(1);
  ASSERT_TRUE(future.isFinished());
  EXPECT_EQ(future.result().kind, MethodResponse::Kind::Error);
  EXPECT_EQ(future.result().errorCode, QStringLiteral("busy"));
}

TEST(MessengerTest, ReplyDroppedWithoutAnswerIsAnError) {
  Messenger messenger;
  // The handler lets its result object go unanswered. With the last reference gone the call is
  // completed with "no_reply", so a caller is not left waiting forever.
  messenger.setMethodCallHandler(kChannel, ChannelEnd::Platform, [](const MethodCall&, auto) {});
  auto future = messenger.invokeMethod(kChannel, ChannelEnd::Application, {QStringLiteral("forgotten"), {}});
  ASSERT_TRUE(future.isFinished());
  EXPECT_EQ(future.result().errorCode, QStringLiteral("no_reply"));
}

TEST(MessengerTest, RemovedHandlerAnswersNotImplementedAgain) {
  Messenger messenger;
  messenger.setMethodCallHandler(kChannel, ChannelEnd::Platform, [](const MethodCall&, auto r) { r->success(); });
  // An empty handler takes the earlier one away instead of being stored as a handler.
  messenger.setMethodCallHandler(kChannel, ChannelEnd::Platform, {});
  EXPECT_FALSE(messenger.hasMethodCallHandler(kChannel, ChannelEnd::Platform));
  EXPECT_TRUE(messenger.invokeMethod(kChannel, ChannelEnd::Application, {QStringLiteral("m"), {}}).result().isNotImplemented());
}

// The listener's side of a stream: collects what arrives through each of the three callbacks. They
// capture this, so the object must stay where it is for as long as events can come.
struct Recorded {
  QVariantList events;
  QList<MethodResponse> errors;
  int done = 0;

  StreamCallbacks callbacks() {
    return {[this](const QVariant& e) { events.append(e); },
            [this](const MethodResponse& r) { errors.append(r); }, [this] { ++done; }};
  }
};

// The platform end of a channel: keeps the sink it is given and counts the cancellations.
struct Platform {
  std::shared_ptr<EventSink> sink;
  int cancels = 0;

  StreamHandler handler() {
    // Returning nothing accepts the listener; returning a MethodResponse would refuse it. Each new
    // listener replaces the kept sink, so the sink always belongs to the latest one.
    return {[this](const QVariant&, std::shared_ptr<EventSink> s) -> std::optional<MethodResponse> {
              sink = std::move(s);
              return std::nullopt;
            },
            [this](const QVariant&) { ++cancels; }};
  }
};

TEST(EventChannelTest, ListeningWithoutHandlerReportsNotImplemented) {
  Messenger messenger;
  Recorded recorded;
  // The missing handler is reported through the error callback during listen itself, and the
  // subscription that comes back is already inactive.
  auto subscription = EventChannel(messenger, kChannel).listen(recorded.callbacks());
  EXPECT_FALSE(subscription.active());
  ASSERT_EQ(recorded.errors.size(), 1);
  EXPECT_TRUE(recorded.errors.first().isNotImplemented());
}

TEST(EventChannelTest, EventsFlowUntilTheSubscriptionEnds) {
  Messenger messenger;
  std::shared_ptr<EventSink> sink;
  QVariant cancelledWith;
  EventChannel channel(messenger, kChannel);
  channel.setStreamHandler({[&](const QVariant&, std::shared_ptr<EventSink> s) -> std::optional<MethodResponse> {
                              sink = s;
                              return std::nullopt;
                            },
                            [&](const QVariant& arguments) { cancelledWith = arguments; }});
  Recorded recorded;
  {
    // Leaving this block destroys the subscription, which cancels the stream.
    auto subscription = channel.listen(recorded.callbacks(), QStringLiteral("args"));
    EXPECT_TRUE(subscription.active());
    sink->success(1);
    // An error is an event like others and does not end the stream: the 2 that follows still
    // arrives.
    sink->error(QStringLiteral("e"), QStringLiteral("m"));
    sink->success(2);
  }
  // The cancel handler is given the same arguments that the listener passed when it subscribed.
  EXPECT_EQ(cancelledWith.toString(), QStringLiteral("args"));
  sink->success(3);  // after the end: goes nowhere
  EXPECT_EQ(recorded.events, (QVariantList{1, 2}));
  ASSERT_EQ(recorded.errors.size(), 1);
  EXPECT_EQ(recorded.errors.first().errorCode, QStringLiteral("e"));
}

TEST(EventChannelTest, EndOfStreamIsDeliveredOnce) {
  Messenger messenger;
  std::shared_ptr<EventSink> sink;
  EventChannel channel(messenger, kChannel);
  channel.setStreamHandler({[&](const QVariant&, std::shared_ptr<EventSink> s) -> std::optional<MethodResponse> {
                              sink = s;
                              return std::nullopt;
                            },
                            {}});
  Recorded recorded;
  auto subscription = channel.listen(recorded.callbacks());
  sink->endOfStream();
  // The first end closes the sink, so this second one and the value after it are dropped.
  sink->endOfStream();
  sink->success(1);
  EXPECT_EQ(recorded.done, 1);
  EXPECT_TRUE(recorded.events.isEmpty());
}

TEST(EventChannelTest, StreamEndedByThePlatformLeavesNothingToCancel) {
  Messenger messenger;
  Platform platform;
  EventChannel channel(messenger, kChannel);
  channel.setStreamHandler(platform.handler());
  Recorded recorded;
  {
    auto subscription = channel.listen(recorded.callbacks());
    ASSERT_TRUE(subscription.active());
    platform.sink->endOfStream();
    EXPECT_EQ(recorded.done, 1);
    EXPECT_FALSE(subscription.active());
    // An explicit cancel and then the destructor both find the stream already ended, so the
    // platform is not told of a cancellation.
    subscription.cancel();
  }
  EXPECT_EQ(platform.cancels, 0);

  // The channel can be listened to again, and that stream ends by cancellation as usual.
  auto again = channel.listen(recorded.callbacks());
  EXPECT_TRUE(again.active());
  // This stream was still open, so the count goes from 0 to 1.
  again.cancel();
  EXPECT_EQ(platform.cancels, 1);
}

TEST(EventChannelTest, RefusedListenerGetsTheRefusal) {
  Messenger messenger;
  EventChannel channel(messenger, kChannel);
  channel.setStreamHandler({[](const QVariant&, std::shared_ptr<EventSink>) -> std::optional<MethodResponse> {
                              // The refusal reaches the listener through its error callback, with
                              // the handler's own code, and no subscription starts.
                              return MethodResponse::error(QStringLiteral("denied"), QStringLiteral("no"));
                            },
                            {}});
  Recorded recorded;
  auto subscription = channel.listen(recorded.callbacks());
  EXPECT_FALSE(subscription.active());
  ASSERT_EQ(recorded.errors.size(), 1);
  EXPECT_EQ(recorded.errors.first().errorCode, QStringLiteral("denied"));
}

TEST(EventChannelTest, NewListenerReplacesThePreviousOne) {
  Messenger messenger;
  Platform platform;
  EventChannel channel(messenger, kChannel);
  channel.setStreamHandler(platform.handler());
  Recorded first;
  Recorded second;
  auto a = channel.listen(first.callbacks());
  auto b = channel.listen(second.callbacks());
  // The second listen cancels the first stream, so the platform hears of one cancellation before
  // either handle is touched.
  EXPECT_EQ(platform.cancels, 1);
  EXPECT_FALSE(a.active());
  EXPECT_TRUE(b.active());
  // The sink now kept is the one made for the second listener, so the 7 goes there and the first
  // record stays empty.
  platform.sink->success(7);
  EXPECT_TRUE(first.events.isEmpty());
  EXPECT_EQ(second.events, QVariantList{7});
  a.cancel();  // the old subscription must not end the new listener
  EXPECT_TRUE(b.active());
  EXPECT_EQ(platform.cancels, 1);
}

TEST(EventChannelTest, SubscriptionOutlivingItsMessengerIsHarmless) {
  // Declared outside the block so that it outlives the messenger, the channel and the record its
  // callbacks write to.
  EventSubscription subscription;
  {
    Messenger messenger;
    EventChannel channel(messenger, kChannel);
    channel.setStreamHandler({[](const QVariant&, std::shared_ptr<EventSink>) -> std::optional<MethodResponse> {
                                return std::nullopt;
                              },
                              {}});
    Recorded recorded;
    subscription = channel.listen(recorded.callbacks());
    EXPECT_TRUE(subscription.active());
  }
  EXPECT_FALSE(subscription.active());
  // Must do nothing: the messenger it would have to tell is gone.
  subscription.cancel();
}

}  // namespace
}  // namespace vane
