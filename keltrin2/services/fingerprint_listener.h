#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>

namespace ktr {

// The reader's fingerprint sensor, one bridge for live validation and enrolment: initialise it,
// match one finger against a holder's templates, stop it; enrol a finger. The match answers a map
// with "success" (a boolean) and "message" (the sensor's text; "timed out" in it is a time-out).
// Only the handhelds have the sensor: a desktop answers as one without it (NullFingerprintListener).
// UI thread only.
class FingerprintListener {
 public:
  virtual ~FingerprintListener() = default;

  // Whether the sensor started and is ready.
  virtual QCoro::Task<bool> initialize() = 0;
  virtual QCoro::Task<QVariantMap> startOneToOneFingerPrintMatch(qint64 userId, QStringList templates) = 0;
  virtual void stop() = 0;
  // The templates of a finger enrolled now; fails where there is no sensor.
  virtual QCoro::Task<QVariantMap> startFingerPrintEnrollment() = 0;

  // The sensor of this process: the installed one, else the desktop's, which has none.
  static FingerprintListener& current();
  // Tests install a fake; null restores the default.
  static void install(std::shared_ptr<FingerprintListener> listener);
};

// No sensor: never ready; a match answers {"status": "error", "message": "Fingerprint
// functionality is only available on Android"}; an enrolment fails with "Fingerprint enrollment
// is only available on Android".
class NullFingerprintListener final : public FingerprintListener {
 public:
  QCoro::Task<bool> initialize() override { co_return false; }
  QCoro::Task<QVariantMap> startOneToOneFingerPrintMatch(qint64 userId, QStringList templates) override;
  void stop() override {}
  QCoro::Task<QVariantMap> startFingerPrintEnrollment() override;
};

}  // namespace ktr
