// One checkpoint scan of a running guard tour of 500 checkpoints, through the tour's state machine
// and the application's hook on an encrypted database file: the scanned text normalised by the
// Wiegand parser, validated against the tour's order rules (the checkpoint looked up by its code,
// the route's name and the next checkpoint's), then confirmed: the CHECKPOINT_SUBMIT request
// queued and logged, the checkpoint's last scan and next due time written and its activity row
// inserted. The state machine delivers each state in a turn of the event loop of its own, as on
// the screen. The baseline, interleaved with it in the same run: the bare writes of the same rows
// (the queue and log rows, the checkpoint's update, the activity insert) through the same
// database layer.
//
//   keltrin_guard_tour_scan_bench [runs=5] [scans=100]

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/app_folder.h"
#include "bench/bench_stats.h"
#include "guard_tour_feature/bloc/guard_tour/guard_tour_bloc.h"
#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/mode/guard_tour/guard_tour_bloc_override.h"
#include "keltrin2/model/login_user_model.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace {

using keltrin::bench::millisSince;
using keltrin::bench::percentile;
using keltrin::bench::spread;

constexpr int kCheckpoints = 500;

QString s(const char* text) { return QString::fromUtf8(text); }
QString code(int index) { return QStringLiteral("GT%1").arg(index, 4, 10, QLatin1Char('0')); }

void seed(ktr::DatabaseInterface& database) {
  database.rawInsert(s("INSERT INTO guard_tour_routes (id, name, order_type, active) VALUES (1, 'Bench round', 1, 1)"), {});
  for (int i = 1; i <= kCheckpoints; ++i) {
    database.rawInsert(s("INSERT INTO checkpoints (id, name, scan_code, alert_frequency) VALUES (?, ?, ?, 'ByHour;2')"),
                       {i, QStringLiteral("Checkpoint %1").arg(i), code(i)});
    database.rawInsert(s("INSERT INTO guard_tour_route_checkpoints (guard_tour_route_id, checkpoint_id, \"order\") "
                         "VALUES (1, ?, ?)"),
                       {i, i});
  }
}

// Runs the event loop until `done` holds.
void waitFor(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QLoggingCategory::setFilterRules(s("*.debug=false\nkeltrin.*=false\nktr.*=false\nguard_tour.*=false"));
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int scans = argc > 2 ? std::atoi(argv[2]) : 100;

  const keltrin::bench::AppFolder appFolder;
  ktr::DatabaseInterface& database = ktr::database_helper::server();
  seed(database);
  ktr::LoginUserModel::current() = ktr::LoginUserModel{.userId = 1};

  auto hook = std::make_shared<ktr::KTRGuardTourBlocOverride>();
  auto repository = std::make_shared<gt::GuardTourRepository>(std::make_shared<gt::KtrDatabaseAdapter>(database));
  gt::GuardTourBloc bloc(hook, repository);

  gt::ScannedMap statuses;
  bool confirmed = false;
  bool ready = false;
  auto subscription = bloc.stream().listen([&](const gt::GuardTourState& state) {
    if (std::holds_alternative<gt::GuardTourJoinSuccess>(state)) bloc.add(gt::LoadGuardTourPoints{1});
    if (const auto* loaded = std::get_if<gt::GuardTourPointsLoaded>(&state)) {
      statuses = loaded->scannedMap;
      ready = true;
    }
    if (const auto* sent = std::get_if<gt::ScanDataSent>(&state)) {
      bloc.add(gt::ValidateScannedData{sent->scanCode, statuses, true, 1});
    }
    if (const auto* valid = std::get_if<gt::CheckpointScanDataValidationSuccess>(&state)) {
      bloc.add(gt::ConfirmScan{1, valid->checkpointId, std::nullopt});
    }
    if (const auto* done = std::get_if<gt::GuardTourScanConfirmed>(&state)) {
      statuses.set(done->checkpointId, 1);
      confirmed = true;
    }
    if (const auto* error = std::get_if<gt::GuardTourError>(&state)) {
      std::fprintf(stderr, "refused: %s\n", qPrintable(error->message));
      std::exit(1);
    }
  });

  std::vector<double> scanTimes;
  std::vector<double> bareTimes;
  int next = 1;
  for (int run = 0; run < runs; ++run) {
    // A tour walked afresh each run, in its order.
    ready = false;
    bloc.add(gt::JoinGuardTour{1});
    waitFor([&] { return ready; });
    next = 1;
    for (int i = 0; i < scans && next <= kCheckpoints; ++i, ++next) {
      confirmed = false;
      const auto start = keltrin::bench::Clock::now();
      bloc.add(gt::SendScanData{code(next)});
      waitFor([&] { return confirmed; });
      scanTimes.push_back(millisSince(start));

      const auto bareStart = keltrin::bench::Clock::now();
      const QString now = ktr::KTRGuardTourBlocOverride::utcText(QDateTime::currentDateTimeUtc());
      const ktr::SubmitCheckpointActivityRequest request(next, s("0123456789abcdef"), std::nullopt, 1);
      const ktr::DbRow queueRow = ktr::ServerEnqueueRequests::queueRow(request, now);
      database.insert(s("activity_queue"), queueRow);
      database.insert(s("activity_log"), ktr::ServerEnqueueRequests::logRow(queueRow, {}));
      database.rawUpdate(s("UPDATE checkpoints SET last_scanned_at = ?, last_scanned_by = ?, overdue_at = ?, "
                           "updated_at = ? WHERE id = ?"),
                         {now, 1, now, now, next});
      database.rawInsert(s("INSERT INTO checkpoint_activities (checkpoint_id, user_id, guard_tour_sfid, scanned_at, "
                           "incident_sfid, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                         {next, 1, 0x123LL, now, QVariant(), now, now});
      bareTimes.push_back(millisSince(bareStart));
    }
  }

  const auto scan = spread(scanTimes);
  const auto bare = spread(bareTimes);
  std::printf("guard-tour scan on a tour of %d checkpoints, %zu scans in %d runs\n", kCheckpoints, scanTimes.size(),
              runs);
  std::printf("  scan to confirmed row: min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", scan.min, scan.median,
              percentile(scanTimes, 0.99), scan.max);
  std::printf("  bare writes (baseline): min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", bare.min,
              bare.median, percentile(bareTimes, 0.99), bare.max);
  std::printf("  median ratio %.2f, p99 ratio %.2f\n", scan.median / bare.median,
              percentile(scanTimes, 0.99) / percentile(bareTimes, 0.99));
  return 0;
}
