#pragma once

#include <QCoreApplication>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vane {

// A process-wide broadcast of values of one kind (badge scans, a new reader profile, ...).
// A value reaches the subscriptions that exist when it is added, in the order they subscribed.
// A stream that keeps its last value hands it to every new subscriber at once.
//
// A subscription ends when its handle is destroyed or cancelled, or when the QObject that owns
// it is destroyed: a screen's state never hears of values after it is gone.
//
// A queued stream hands each value to each listener in a turn of the event loop of its own,
// after `add` has returned: a listener that publishes in turn, or a publisher deep inside an
// input handler, never runs another listener inside itself. The listeners are those subscribed
// when the value was added; one that cancels before its turn hears nothing.
template <class T>
class EventStream {
 public:
  using Listener = std::function<void(const T&)>;
  enum class Delivery { immediate, queued };

  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        cancel();
        core_ = std::move(other.core_);
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
      if (auto core = core_.lock()) core->listeners.erase(id_);
      core_.reset();
    }
    bool active() const {
      auto core = core_.lock();
      return core && core->listeners.count(id_) > 0;
    }

   private:
    friend class EventStream;
    Subscription(std::weak_ptr<typename EventStream::Core> core, quint64 id) : core_(std::move(core)), id_(id) {}
    std::weak_ptr<typename EventStream::Core> core_;
    quint64 id_ = 0;
  };

  explicit EventStream(bool keepsLastValue = false, Delivery delivery = Delivery::immediate)
      : core_(std::make_shared<Core>()), delivery_(delivery) {
    core_->keepsLastValue = keepsLastValue;
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  void add(const T& value) {
    if (core_->keepsLastValue) core_->last = value;
    // A listener may subscribe or cancel while the value is delivered: walk a snapshot of the
    // ids and skip those that went away meanwhile.
    std::vector<quint64> ids;
    for (const auto& entry : core_->listeners) ids.push_back(entry.first);
    QCoreApplication* loop = QCoreApplication::instance();
    if (delivery_ == Delivery::queued && loop != nullptr) {
      const auto shared = std::make_shared<const T>(value);
      for (const quint64 id : ids) {
        QMetaObject::invokeMethod(
            loop, [weak = std::weak_ptr<Core>(core_), id, shared] { deliver(weak.lock(), id, *shared); },
            Qt::QueuedConnection);
      }
      return;
    }
    for (const quint64 id : ids) deliver(core_, id, value);
  }

  const std::optional<T>& lastValue() const { return core_->last; }

  [[nodiscard]] Subscription listen(Listener listener) {
    const quint64 id = core_->nextId++;
    core_->listeners.emplace(id, listener);
    if (core_->last) listener(*core_->last);
    return Subscription(core_, id);
  }

  // Subscribes for as long as `owner` lives (or until the stream goes).
  void listen(QObject* owner, Listener listener) {
    // The connection holds the subscription; both go when the owner does.
    auto subscription = std::make_shared<Subscription>(listen(std::move(listener)));
    QObject::connect(owner, &QObject::destroyed, [subscription] { subscription->cancel(); });
  }

  std::size_t listenerCount() const { return core_->listeners.size(); }

 private:
  struct Core {
    std::map<quint64, Listener> listeners;  // ordered by id: subscription order
    quint64 nextId = 1;
    bool keepsLastValue = false;
    std::optional<T> last;
  };

  // The listener `id` of `core`, when both are still there, hears `value`.
  static void deliver(const std::shared_ptr<Core>& core, quint64 id, const T& value) {
    if (!core) return;
    const auto found = core->listeners.find(id);
    if (found == core->listeners.end()) return;
    const Listener listener = found->second;
    listener(value);
  }

  std::shared_ptr<Core> core_;
  Delivery delivery_ = Delivery::immediate;
};

}  // namespace vane
