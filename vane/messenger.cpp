/*
 * Routes method calls and event streams between the application end and the platform end through
 * tables keyed by channel name. A call looks up the opposite end's handler and passes it a shared
 * reply slot whose future the caller already holds. A listen registers an entry with a fresh id,
 * then gives the platform a sink that forwards events to the callbacks until it is closed.
 * Cancelling, replacing and ending a stream all compare that id with the registered one, so a
 * stale subscription can't disturb its successor.
 */
#include "vane/messenger.h"

#include <utility>

namespace vane {

MethodResponse MethodResponse::success(QVariant value) {
  MethodResponse response;
  response.kind = Kind::Success;
  response.value = std::move(value);
  return response;
}

MethodResponse MethodResponse::error(QString code, QString message, QVariant details) {
  MethodResponse response;
  response.kind = Kind::Error;
  response.errorCode = std::move(code);
  response.errorMessage = std::move(message);
  response.errorDetails = std::move(details);
  return response;
}

MethodResponse MethodResponse::notImplemented(const QString& channel, const QString& method) {
  MethodResponse response;
  response.kind = Kind::NotImplemented;
  // The two-argument arg() fills both places in one pass, so a "%2" inside the method name is not
  // replaced by the channel.
  response.errorMessage = QStringLiteral("No implementation found for method %1 on channel %2")
                              .arg(method, channel);
  return response;
}

MethodResult::MethodResult(QString channel, QString method)
    : channel_(std::move(channel)), method_(std::move(method)) {
  // Marks the future as running from construction until answer() finishes it.
  promise_.start();
}

MethodResult::~MethodResult() {
  if (!answered_) {
    // Runs while promise_ still exists. Left unfinished, QPromise would cancel the future, and the
    // caller would get no response to read.
    answer(MethodResponse::error(QStringLiteral("no_reply"),
                                 QStringLiteral("The handler of %1 on channel %2 dropped the call "
                                                "without an answer")
                                     .arg(method_, channel_)));
  }
}

void MethodResult::success(QVariant value) { answer(MethodResponse::success(std::move(value))); }

void MethodResult::error(QString code, QString message, QVariant details) {
  answer(MethodResponse::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented() { answer(MethodResponse::notImplemented(channel_, method_)); }

void MethodResult::answer(MethodResponse response) {
  if (answered_) return;
  // Set before the promise finishes: a continuation may run inside finish(), and an answer it
  // gives must already be ignored.
  answered_ = true;
  promise_.addResult(std::move(response));
  promise_.finish();
}

class Messenger::Sink : public EventSink {
 public:
  // `ended` runs when the platform ends the stream, before the application hears of it.
  Sink(StreamCallbacks callbacks, std::function<void()> ended)
      : callbacks_(std::move(callbacks)), ended_(std::move(ended)) {}

  void success(const QVariant& event) override {
    if (open_ && callbacks_.onEvent) callbacks_.onEvent(event);
  }
  void error(const QString& code, const QString& message, const QVariant& details) override {
    if (open_ && callbacks_.onError) callbacks_.onError(MethodResponse::error(code, message, details));
  }
  void endOfStream() override {
    if (!open_) return;
    // Closed before the callbacks run, so a second end or a late event sent from inside them goes
    // nowhere.
    open_ = false;
    // The registration goes first, so onDone already sees an inactive subscription and may listen
    // on the channel again without cancelling the finished stream.
    if (ended_) ended_();
    if (callbacks_.onDone) callbacks_.onDone();
  }
  // After cancellation the platform may still hold the sink; what it sends then goes nowhere.
  void close() { open_ = false; }

 private:
  StreamCallbacks callbacks_;
  std::function<void()> ended_;
  bool open_ = true;
};

Messenger::~Messenger() {
  // Works on a copy of the keys because cancelListener() removes entries. If an onCancel drops
  // another channel's entry meanwhile, value() yields id 0, which matches no listener since ids
  // start at 1.
  const auto channels = listeners_.keys();
  for (const QString& channel : channels) cancelListener(channel, listeners_.value(channel).id);
}

void Messenger::setMethodCallHandler(const QString& channel, ChannelEnd end, MethodCallHandler handler) {
  // Handlers are stored under the end that sets them; invokeMethod() picks the table opposite to
  // the caller's end.
  auto& handlers = end == ChannelEnd::Application ? applicationHandlers_ : platformHandlers_;
  if (handler) {
    handlers.insert(channel, std::move(handler));
  } else {
    handlers.remove(channel);
  }
}

bool Messenger::hasMethodCallHandler(const QString& channel, ChannelEnd end) const {
  return (end == ChannelEnd::Application ? applicationHandlers_ : platformHandlers_).contains(channel);
}

QFuture<MethodResponse> Messenger::invokeMethod(const QString& channel, ChannelEnd from, MethodCall call) {
  const auto& handlers = from == ChannelEnd::Application ? platformHandlers_ : applicationHandlers_;
  const auto found = handlers.constFind(channel);
  auto result = std::make_shared<MethodResult>(channel, call.method);
  // Taken before the slot is handed over, since `result` is empty after the move below.
  auto future = result->future();
  if (found == handlers.constEnd()) {
    result->notImplemented();
    return future;
  }
  // A copy: the handler may replace itself while it runs.
  const MethodCallHandler handler = found.value();
  // Gives away this function's reference. A handler may keep the slot and answer later; if it lets
  // the last reference go unanswered, the destructor answers "no_reply".
  handler(call, std::move(result));
  return future;
}

void Messenger::setStreamHandler(const QString& channel, StreamHandler handler) {
  // onListen decides: a handler that has just onCancel counts as empty and removes the entry. A
  // current listener stays registered either way.
  if (handler.onListen) {
    streamHandlers_.insert(channel, std::move(handler));
  } else {
    streamHandlers_.remove(channel);
  }
}

bool Messenger::hasStreamHandler(const QString& channel) const { return streamHandlers_.contains(channel); }

EventSubscription Messenger::listen(const QString& channel, const QVariant& arguments,
                                    StreamCallbacks callbacks) {
  // Happens before the handler lookup, so the previous listener is cancelled even when the new one
  // then fails for lack of a handler.
  if (listeners_.contains(channel)) cancelListener(channel, listeners_.value(channel).id);

  const auto found = streamHandlers_.constFind(channel);
  if (found == streamHandlers_.constEnd()) {
    if (callbacks.onError) callbacks.onError(MethodResponse::notImplemented(channel, QStringLiteral("listen")));
    return {};
  }
  const StreamHandler handler = found.value();
  const quint64 id = nextListenerId_++;
  // A stream the platform ended has no listener any more: its subscription is inactive, and
  // cancelling it later must not tell the platform to stop a stream that is already over.
  std::weak_ptr<void> alive = alive_;
  // The sink gets a copy of the callbacks, as the refusal path below still needs them. The
  // platform may keep the sink longer than the messenger lives, so `this` is used only while
  // `alive` has not expired.
  auto sink = std::make_shared<Sink>(callbacks, [this, alive, channel, id] {
    if (!alive.expired()) forgetListener(channel, id);
  });
  // Registered before onListen runs, because the platform may send events or end the stream from
  // inside it. An end there removes this entry, and the subscription returned below is then
  // inactive.
  listeners_.insert(channel, Listener{id, arguments, sink});
  if (auto refusal = handler.onListen(arguments, sink)) {
    listeners_.remove(channel);
    // The handler may have kept the sink although it refused; closing it stops later events from
    // reaching the callbacks.
    sink->close();
    if (callbacks.onError) callbacks.onError(*refusal);
    return {};
  }
  return EventSubscription(alive_, this, channel, id);
}

bool Messenger::forgetListener(const QString& channel, quint64 id) {
  const auto found = listeners_.constFind(channel);
  // The id tells successive listeners of a channel apart: if listener 1 was replaced by 2, a late
  // request for 1 finds 2 and leaves it alone.
  if (found == listeners_.constEnd() || found->id != id) return false;
  listeners_.remove(channel);
  return true;
}

void Messenger::cancelListener(const QString& channel, quint64 id) {
  const auto found = listeners_.constFind(channel);
  if (found == listeners_.constEnd() || found->id != id) return;
  // Copied because forgetListener() destroys the entry, while the sink and arguments are needed
  // afterwards.
  const Listener listener = found.value();
  // Entry and sink are both shut before onCancel, so a cancel from inside it finds nothing to do
  // and events sent while stopping are dropped.
  forgetListener(channel, id);
  listener.sink->close();
  // Looked up now, not remembered from listen(): a handler set since then gets the onCancel, and a
  // removed one gets none.
  const auto handler = streamHandlers_.constFind(channel);
  if (handler != streamHandlers_.constEnd() && handler->onCancel) handler->onCancel(listener.arguments);
}

bool Messenger::isListening(const QString& channel, quint64 id) const {
  const auto found = listeners_.constFind(channel);
  return found != listeners_.constEnd() && found->id == id;
}

EventSubscription::EventSubscription(std::weak_ptr<void> messengerAlive, Messenger* messenger,
                                     QString channel, quint64 id)
    : messengerAlive_(std::move(messengerAlive)), messenger_(messenger), channel_(std::move(channel)), id_(id) {}

EventSubscription::~EventSubscription() { cancel(); }

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : messengerAlive_(std::move(other.messengerAlive_)),
      messenger_(std::exchange(other.messenger_, nullptr)),
      channel_(std::move(other.channel_)),
      id_(std::exchange(other.id_, 0)) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    // Ends the old listening before taking over the new. In `sub = channel.listen(...)` on the
    // same channel, listen() has already replaced id 1 by 2, so cancelling 1 here leaves 2
    // running.
    cancel();
    messengerAlive_ = std::move(other.messengerAlive_);
    messenger_ = std::exchange(other.messenger_, nullptr);
    channel_ = std::move(other.channel_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void EventSubscription::cancel() {
  // The raw pointer is followed only while the messenger's token lives. Clearing both members
  // afterwards makes a repeated cancel, or the destructor's, do nothing.
  if (messenger_ && !messengerAlive_.expired()) messenger_->cancelListener(channel_, id_);
  messenger_ = nullptr;
  messengerAlive_.reset();
}

bool EventSubscription::active() const {
  return messenger_ && !messengerAlive_.expired() && messenger_->isListening(channel_, id_);
}

// Keeps a reference to the messenger, which must therefore outlive the channel object.
MethodChannel::MethodChannel(Messenger& messenger, QString name, ChannelEnd end)
    : messenger_(messenger), name_(std::move(name)), end_(end) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  messenger_.setMethodCallHandler(name_, end_, std::move(handler));
}

QFuture<MethodResponse> MethodChannel::invokeMethod(const QString& method, const QVariant& arguments) {
  return messenger_.invokeMethod(name_, end_, MethodCall{method, arguments});
}

EventChannel::EventChannel(Messenger& messenger, QString name) : messenger_(messenger), name_(std::move(name)) {}

void EventChannel::setStreamHandler(StreamHandler handler) { messenger_.setStreamHandler(name_, std::move(handler)); }

EventSubscription EventChannel::listen(StreamCallbacks callbacks, const QVariant& arguments) {
  return messenger_.listen(name_, arguments, std::move(callbacks));
}

}  // namespace vane
