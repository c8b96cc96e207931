#pragma once

// Test doubles of what this desktop lacks: a camera with scripted barcode texts, and the native
// components that answer on the named channels (the identity-document component, the
// machine-readable-zone scanner, the scanner sled), each playing the platform end of its channel
// on the process's own messenger and recording what it was asked.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <deque>
#include <memory>
#include <optional>

#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/credential_input/handheld_bridges.h"
#include "keltrin2/credential_input/identity_document_service.h"
#include "keltrin2/credential_input/multi_scan_service.h"
#include "keltrin2/helpers/platform_channels.h"

namespace ktr::credential_testing {

// A camera that is there and reads the scripted texts one after the other ("" once they run out).
class FakeCamera final : public CameraDevice {
 public:
  QCoro::Task<bool> isAvailable() override { co_return available; }
  QCoro::Task<QString> scanBarcode(Mode mode) override {
    scannedModes << mode;
    if (texts.empty()) co_return QString();
    const QString text = texts.front();
    texts.pop_front();
    co_return text;
  }

  bool available = true;
  std::deque<QString> texts;
  QList<Mode> scannedModes;
};

// Answers a method channel's calls from a script: each answer in turn (a value, or an error when
// it is a MethodResponse of kind Error), then null.
class FakeMethodComponent {
 public:
  explicit FakeMethodComponent(QString channel) : channel_(std::move(channel)) {
    PlatformChannels::messenger().setMethodCallHandler(
        channel_, vane::ChannelEnd::Platform,
        [this](const vane::MethodCall& call, std::shared_ptr<vane::MethodResult> result) {
          calls.push_back(call);
          if (holdAnswers) {
            held.push_back(result);
            return;
          }
          if (answers.empty()) {
            result->success();
            return;
          }
          const vane::MethodResponse answer = answers.front();
          answers.pop_front();
          if (answer.kind == vane::MethodResponse::Kind::Error) {
            result->error(answer.errorCode, answer.errorMessage);
          } else {
            result->success(answer.value);
          }
        });
  }
  ~FakeMethodComponent() {
    PlatformChannels::messenger().setMethodCallHandler(channel_, vane::ChannelEnd::Platform, {});
  }
  FakeMethodComponent(const FakeMethodComponent&) = delete;
  FakeMethodComponent& operator=(const FakeMethodComponent&) = delete;

  void answer(QVariant value) { answers.push_back(vane::MethodResponse::success(std::move(value))); }
  void fail(const QString& message) { answers.push_back(vane::MethodResponse::error(QStringLiteral("ERROR"), message)); }
  QStringList methods() const {
    QStringList names;
    for (const vane::MethodCall& call : calls) names << call.method;
    return names;
  }

  std::deque<vane::MethodResponse> answers;
  std::vector<vane::MethodCall> calls;
  // Keeps every call unanswered (a component that never answers).
  bool holdAnswers = false;
  std::vector<std::shared_ptr<vane::MethodResult>> held;

 private:
  QString channel_;
};

// The identity-document component.
class FakeDocumentComponent : public FakeMethodComponent {
 public:
  FakeDocumentComponent() : FakeMethodComponent(id_scan_channel::kName) {}
};

// The machine-readable-zone scanner, marked ready while it lives.
class FakeMrzComponent : public FakeMethodComponent {
 public:
  FakeMrzComponent() : FakeMethodComponent(multi_scan_channel::kName) { MultiScanService::instance().setInitialized(true); }
  ~FakeMrzComponent() { MultiScanService::instance().setInitialized(false); }
};

// The scanner sled: its methods, and its event channel, whose events the test sends.
class FakeSled : public FakeMethodComponent {
 public:
  FakeSled() : FakeMethodComponent(grabba_channel::kMethods) {
    vane::StreamHandler handler;
    handler.onListen = [this](const QVariant&, std::shared_ptr<vane::EventSink> sink) -> std::optional<vane::MethodResponse> {
      sink_ = std::move(sink);
      ++listens;
      return std::nullopt;
    };
    handler.onCancel = [this](const QVariant&) {
      sink_.reset();
      ++cancels;
    };
    PlatformChannels::messenger().setStreamHandler(grabba_channel::kEvents, std::move(handler));
  }
  ~FakeSled() { PlatformChannels::messenger().setStreamHandler(grabba_channel::kEvents, {}); }

  // Sends one event as the sled does: {"event_type": type, "event_data": data}.
  bool send(const QString& type, const QString& data) {
    if (!sink_) return false;
    const QString event = QStringLiteral(R"({"event_type":%1,"event_data":%2})")
                              .arg(quoted(type), quoted(data));
    sink_->success(event);
    return true;
  }
  bool sendRaw(const QString& event) {
    if (!sink_) return false;
    sink_->success(event);
    return true;
  }
  bool listening() const { return sink_ != nullptr; }

  int listens = 0;
  int cancels = 0;

 private:
  static QString quoted(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
  }
  std::shared_ptr<vane::EventSink> sink_;
};

}  // namespace ktr::credential_testing
