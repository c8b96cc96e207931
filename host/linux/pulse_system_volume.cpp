#include "host/linux/pulse_system_volume.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <cmath>
#include <functional>
#include <vector>

namespace host {

Q_LOGGING_CATEGORY(lcVolume, "keltrin.host.volume")

namespace {

// The server resolves this name to whatever output is the default when the request arrives.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";

template <class T>
std::shared_ptr<QPromise<T>> startedPromise() {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  return promise;
}

template <class T>
void settle(QPromise<T>& promise, T value) {
  if (promise.future().isFinished()) return;
  promise.addResult(std::move(value));
  promise.finish();
}

// Lets go of `operation`, and runs `cancelled` should the server connection end before the
// operation's answer arrived: the library then drops the operation without calling its
// callback, and whoever waits for the answer would wait for ever.
void watch(pa_operation* operation, std::function<void()> cancelled) {
  struct Watch {
    std::function<void()> cancelled;
  };
  pa_operation_set_state_callback(
      operation,
      [](pa_operation* watched, void* self) {
        auto* watch = static_cast<Watch*>(self);
        const pa_operation_state_t state = pa_operation_get_state(watched);
        if (state == PA_OPERATION_RUNNING) return;
        if (state == PA_OPERATION_CANCELLED) watch->cancelled();
        pa_operation_set_state_callback(watched, nullptr, nullptr);
        delete watch;
      },
      new Watch{std::move(cancelled)});
  pa_operation_unref(operation);
}

}  // namespace

// Everything below runs either on the sound library's thread (its callbacks) or on the caller's
// thread with the library's lock held.
struct PulseSystemVolume::Connection {
  struct Request {
    std::function<void(pa_context*)> run;  // with the context ready
    std::function<void()> fail;            // no server
  };

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::vector<Request> waiting;  // until the context is ready
  // Every call tries to connect again, and a dragged slider makes many: a missing server is
  // told once, until a connection succeeds and then ends.
  bool toldNoServer = false;

  Connection() {
    loop = pa_threaded_mainloop_new();
    if (loop != nullptr && pa_threaded_mainloop_start(loop) < 0) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
  }

  ~Connection() {
    if (loop == nullptr) return;
    pa_threaded_mainloop_lock(loop);
    dropContext();
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  // Runs `request` once the server is connected, or fails it when there is none.
  void submit(Request request) {
    if (loop == nullptr) {
      request.fail();
      return;
    }
    pa_threaded_mainloop_lock(loop);
    if (context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY) {
      request.run(context);
    } else {
      waiting.push_back(std::move(request));
      if (context == nullptr) connect();
    }
    pa_threaded_mainloop_unlock(loop);
  }

  void connect() {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    context = pa_context_new(api, "Keltrin");
    if (context == nullptr) {
      failWaiting();
      return;
    }
    pa_context_set_state_callback(context, &Connection::stateChanged, this);
    // Never start a server of our own: a reader without one simply has no volume control.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      tellNoServer(pa_context_errno(context));
      dropContext();
    }
  }

  static void stateChanged(pa_context* context, void* self) {
    auto* connection = static_cast<Connection*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY: {
        connection->toldNoServer = false;
        std::vector<Request> ready;
        ready.swap(connection->waiting);
        for (Request& request : ready) request.run(context);
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        if (connection->waiting.empty()) {
          qCInfo(lcVolume).noquote() << "Sound server connection ended:" << pa_strerror(pa_context_errno(context));
        } else {
          // It never became ready: the server is not there.
          connection->tellNoServer(pa_context_errno(context));
        }
        connection->dropContext();
        break;
      default:
        break;
    }
  }

  void tellNoServer(int error) {
    if (toldNoServer) return;
    toldNoServer = true;
    qCInfo(lcVolume).noquote() << "No sound server:" << pa_strerror(error);
  }

  // Forgets the context (the next request connects again) and fails whoever waited for it.
  void dropContext() {
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    failWaiting();
  }

  void failWaiting() {
    std::vector<Request> failed;
    failed.swap(waiting);
    for (Request& request : failed) request.fail();
  }
};

namespace {

// One look at the default output: `done` hears it, or null when there is none or the server
// went away.
struct SinkQuery {
  std::function<void(const pa_sink_info*)> done;
  bool answered = false;

  static void ask(pa_context* context, std::function<void(const pa_sink_info*)> done) {
    auto* query = new SinkQuery{std::move(done)};
    pa_operation* operation = pa_context_get_sink_info_by_name(context, kDefaultSink, &SinkQuery::answer, query);
    if (operation == nullptr) {
      query->done(nullptr);
      delete query;
      return;
    }
    watch(operation, [query] {
      if (!query->answered) query->done(nullptr);
      delete query;
    });
  }

  // Called once per output found and once more at the end of the list (or on an error).
  static void answer(pa_context*, const pa_sink_info* info, int endOfList, void* self) {
    auto* query = static_cast<SinkQuery*>(self);
    if (endOfList == 0 && info != nullptr) {
      if (!query->answered) query->done(info);
      query->answered = true;
      return;
    }
    if (!query->answered) query->done(nullptr);
    delete query;
  }
};

double toFraction(const pa_cvolume& volume) {
  return std::clamp(double(pa_cvolume_max(&volume)) / double(PA_VOLUME_NORM), 0.0, 1.0);
}

}  // namespace

PulseSystemVolume::PulseSystemVolume() = default;

PulseSystemVolume::Connection& PulseSystemVolume::connection() {
  std::call_once(started_, [this] { connection_ = std::make_unique<Connection>(); });
  return *connection_;
}

PulseSystemVolume::~PulseSystemVolume() = default;

QCoro::Task<std::optional<double>> PulseSystemVolume::volume() {
  auto promise = startedPromise<std::optional<double>>();
  QFuture<std::optional<double>> answer = promise->future();
  connection().submit({[promise](pa_context* context) {
                         SinkQuery::ask(context, [promise](const pa_sink_info* info) {
                           settle(*promise, info ? std::optional<double>(toFraction(info->volume)) : std::nullopt);
                         });
                       },
                       [promise] { settle(*promise, std::optional<double>()); }});
  co_return co_await answer;
}

QCoro::Task<bool> PulseSystemVolume::setVolume(double volume) {
  const pa_volume_t level = pa_volume_t(std::lround(std::clamp(volume, 0.0, 1.0) * double(PA_VOLUME_NORM)));
  auto promise = startedPromise<bool>();
  QFuture<bool> answer = promise->future();
  connection().submit(
      {[promise, level](pa_context* context) {
         // Every channel of the output at the one level, so the balance is reset rather than
         // scaled: the slider has one value.
         SinkQuery::ask(context, [promise, level, context](const pa_sink_info* info) {
           if (info == nullptr) {
             settle(*promise, false);
             return;
           }
           pa_cvolume volumes;
           pa_cvolume_set(&volumes, info->volume.channels, level);
           auto* held = new std::shared_ptr<QPromise<bool>>(promise);
           pa_operation* operation = pa_context_set_sink_volume_by_index(
               context, info->index, &volumes,
               [](pa_context*, int success, void* self) {
                 auto* waiting = static_cast<std::shared_ptr<QPromise<bool>>*>(self);
                 settle(**waiting, success != 0);
                 delete waiting;
               },
               held);
           if (operation == nullptr) {
             settle(*promise, false);
             delete held;
             return;
           }
           watch(operation, [held] {
             settle(**held, false);
             delete held;
           });
         });
       },
       [promise] { settle(*promise, false); }});
  co_return co_await answer;
}

}  // namespace host
