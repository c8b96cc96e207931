#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

#include "guard_tour_feature/bloc/guard_tour/guard_tour_bloc_override.h"

namespace ktr {

// The reader's side of a guard tour: every step is queued for the server (the activity queue, or
// the demo database's history in demo mode), recorded in the local tour tables of the database
// in use and reflected in the preference `instance_id`, the running tour's snowflake id.
//
// Failures the guard must see are thrown with the texts the tour screens show: "Bad state: " for
// a step that cannot run now, "Exception: " for a database that is not open. A request queued
// before a failing write stays queued. UI thread only.
class KTRGuardTourBlocOverride final : public gt::GuardTourBlocOverride {
 public:
  static constexpr const char* kInstanceIdKey = "instance_id";

  // `onJoined` runs after each successful join (the tour screen nudges the media worker).
  explicit KTRGuardTourBlocOverride(std::function<void()> onJoined = {}) : onJoined_(std::move(onJoined)) {}

  QCoro::Task<void> onJoinGuardTour(qint64 tourId, gt::GuardTourEmitter emit) override;
  QCoro::Task<void> onFinishGuardTour(qint64 tourId, QString notes, gt::GuardTourEmitter emit) override;
  QCoro::Task<void> onQuitGuardTour(qint64 tourId, QString notes, gt::GuardTourEmitter emit) override;
  QCoro::Task<void> onConfirmScan(std::optional<qint64> tourId, qint64 checkpointId,
                                  std::optional<qint64> incidentId) override;
  QCoro::Task<QString> normalizeScanData(QString rawData) override;

  void setOnJoined(std::function<void()> onJoined) { onJoined_ = std::move(onJoined); }

  // Shared by both hooks: a snowflake text as an integer; none for an empty text, and none with a
  // warning to the error reports for one that is not hexadecimal.
  static std::optional<qint64> sfidFromHex(const QString& text);
  // The snowflake node of this reader: its server device id masked to 16 bits.
  static qint64 snowflakeNode();
  // A new snowflake id text (advances the stored sequence).
  static QString nextSfid();
  // "yyyy-MM-dd HH:mm:ss" in UTC.
  static QString utcText(const QDateTime& time);

 private:
  QCoro::Task<void> endTour(qint64 tourId, QString notes, gt::GuardTourEmitter emit, bool quit);

  std::function<void()> onJoined_;
};

}  // namespace ktr
