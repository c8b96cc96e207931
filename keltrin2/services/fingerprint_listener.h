#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>

namespace ktr {

// The reader's fingerprint sensor as the live validation uses it: initialise it, match one
// finger against a holder's templates, stop it. The match answers a map with "success" (a
// boolean) and "message" (the sensor's text; "timed out" in it is a time-out). UI thread only.
class FingerprintListener {
 public:
  virtual ~FingerprintListener() = default;

  // Whether the sensor is ready.
  virtual QCoro::Task<bool> initialize() = 0;
  virtual QCoro::Task<QVariantMap> startOneToOneFingerPrintMatch(qint64 userId, QStringList templates) = 0;
  virtual void stop() = 0;

  // The sensor of this process: the installed one, else one that never initialises (a desktop
  // has no fingerprint sensor).
  static FingerprintListener& current();
  // Tests install a fake; null restores the default.
  static void install(std::shared_ptr<FingerprintListener> listener);
};

// No sensor: never ready, never matches.
class NullFingerprintListener final : public FingerprintListener {
 public:
  QCoro::Task<bool> initialize() override { co_return false; }
  QCoro::Task<QVariantMap> startOneToOneFingerPrintMatch(qint64, QStringList) override {
    co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("message"), QStringLiteral("not supported")}};
  }
  void stop() override {}
};

}  // namespace ktr
