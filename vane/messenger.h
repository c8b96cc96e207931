#pragma once

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace vane {

// Named method and event channels between the application and native code. Both ends live in
// this process and on the UI thread, so values travel as QVariant without a codec.
//
// A channel has two ends: the application's and the platform's (plugins, device SDK bridges).
// A call from one end goes to the handler that the other end set; a call that nothing handles
// answers NotImplemented, which callers treat as "this device does not offer the feature".
enum class ChannelEnd { Application, Platform };

struct MethodCall {
  QString method;
  QVariant arguments;
};

struct MethodResponse {
  enum class Kind { Success, Error, NotImplemented };

  Kind kind = Kind::NotImplemented;
  QVariant value;         // Success
  QString errorCode;      // Error
  QString errorMessage;   // Error, and the explanation of NotImplemented
  QVariant errorDetails;  // Error

  static MethodResponse success(QVariant value = {});
  static MethodResponse error(QString code, QString message, QVariant details = {});
  static MethodResponse notImplemented(const QString& channel, const QString& method);

  bool isSuccess() const { return kind == Kind::Success; }
  bool isNotImplemented() const { return kind == Kind::NotImplemented; }
};

// The reply slot a handler gets: answered exactly once; later answers are ignored. A reply that
// is dropped unanswered answers an error, so no caller waits forever.
class MethodResult {
 public:
  MethodResult(QString channel, QString method);
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void success(QVariant value = {});
  void error(QString code, QString message, QVariant details = {});
  void notImplemented();
  bool answered() const { return answered_; }

  QFuture<MethodResponse> future() { return promise_.future(); }

 private:
  void answer(MethodResponse response);

  QString channel_;
  QString method_;
  QPromise<MethodResponse> promise_;
  bool answered_ = false;
};

using MethodCallHandler = std::function<void(const MethodCall&, std::shared_ptr<MethodResult>)>;

// Where events of a listened event channel go.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void success(const QVariant& event) = 0;
  virtual void error(const QString& code, const QString& message, const QVariant& details = {}) = 0;
  virtual void endOfStream() = 0;
};

// The platform end of an event channel: starts and stops the events. `onListen` returns an
// error response to refuse the listener.
struct StreamHandler {
  std::function<std::optional<MethodResponse>(const QVariant& arguments, std::shared_ptr<EventSink>)>
      onListen;
  std::function<void(const QVariant& arguments)> onCancel;
};

struct StreamCallbacks {
  std::function<void(const QVariant&)> onEvent;
  std::function<void(const MethodResponse&)> onError;
  std::function<void()> onDone;
};

class Messenger;

// Cancels its listening when destroyed or cancelled, so a screen's subscriptions end with it.
class EventSubscription {
 public:
  EventSubscription() = default;
  EventSubscription(std::weak_ptr<void> messengerAlive, Messenger* messenger, QString channel,
                    quint64 id);
  ~EventSubscription();
  EventSubscription(EventSubscription&& other) noexcept;
  EventSubscription& operator=(EventSubscription&& other) noexcept;
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  void cancel();
  bool active() const;

 private:
  // The messenger may go first (the engine shuts down before a screen's state is freed).
  std::weak_ptr<void> messengerAlive_;
  Messenger* messenger_ = nullptr;
  QString channel_;
  quint64 id_ = 0;
};

// One per engine: the registry of channel handlers.
class Messenger {
 public:
  Messenger() = default;
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // Sets (or with an empty handler removes) the handler of `end` for calls on `channel`.
  void setMethodCallHandler(const QString& channel, ChannelEnd end, MethodCallHandler handler);
  bool hasMethodCallHandler(const QString& channel, ChannelEnd end) const;
  // A call from `from` to the handler of the other end.
  QFuture<MethodResponse> invokeMethod(const QString& channel, ChannelEnd from, MethodCall call);

  // Event channels flow from the platform end to the application end.
  void setStreamHandler(const QString& channel, StreamHandler handler);
  bool hasStreamHandler(const QString& channel) const;
  // Starts listening. Without a platform handler, or when it refuses, `onError` gets the
  // response and the subscription is inactive. One listener per channel: a new listener
  // replaces the previous one, which is cancelled first.
  EventSubscription listen(const QString& channel, const QVariant& arguments, StreamCallbacks callbacks);

 private:
  friend class EventSubscription;
  class Sink;
  struct Listener {
    quint64 id = 0;
    QVariant arguments;
    std::shared_ptr<Sink> sink;
  };

  void cancelListener(const QString& channel, quint64 id);
  // Drops the listener without telling the platform; false when `id` no longer listens.
  bool forgetListener(const QString& channel, quint64 id);
  bool isListening(const QString& channel, quint64 id) const;

  QHash<QString, MethodCallHandler> applicationHandlers_;
  QHash<QString, MethodCallHandler> platformHandlers_;
  QHash<QString, StreamHandler> streamHandlers_;
  QHash<QString, Listener> listeners_;
  quint64 nextListenerId_ = 1;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

// Convenience views of one named channel from one end.
class MethodChannel {
 public:
  MethodChannel(Messenger& messenger, QString name, ChannelEnd end = ChannelEnd::Application);
  void setMethodCallHandler(MethodCallHandler handler);
  QFuture<MethodResponse> invokeMethod(const QString& method, const QVariant& arguments = {});
  const QString& name() const { return name_; }

 private:
  Messenger& messenger_;
  QString name_;
  ChannelEnd end_;
};

class EventChannel {
 public:
  EventChannel(Messenger& messenger, QString name);
  // Platform end.
  void setStreamHandler(StreamHandler handler);
  // Application end.
  EventSubscription listen(StreamCallbacks callbacks, const QVariant& arguments = {});
  const QString& name() const { return name_; }

 private:
  Messenger& messenger_;
  QString name_;
};

}  // namespace vane
