#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "ktr_server_sync/database/interface/database_interface.h"
#include "ktr_server_sync/server/server_request.h"

namespace ktr {

// The named values of an enqueue (every member has an initializer, so callers name only what
// they set: `{.enterExitForActivityLog = 44}`). They change only the local history row (activity_log); the
// server always gets the request as built.
struct EnqueueOptions {
  qint64 enrolledUserIdForActivityLog = -1;  // replaces the logged user_id unless -1
  qint64 enterExitForActivityLog = -1;       // replaces the logged enter_exit unless -1 (43/44: vehicles)
  // Appended to the logged message content as "key=value" pieces joined by "&", in this order.
  // The values are percent-encoded as URI components, so a plate holding "&", "%" or "+" reads
  // back unchanged.
  QList<QPair<QString, QString>> extraMessageContentForActivityLog{};
  QString timestamp{};  // the queue row's time stamp as given; the current UTC time when empty
};

// Writes activities into the outbound queue (activity_queue) and the local history
// (activity_log), then asks for an upload pass; while the application's demo mode takes them,
// hands them to it instead.
// UI thread only.
class ServerEnqueueRequests {
 public:
  // The application's demo mode: answers whether it took the request, which it does while demo
  // mode is on, having written it to the demo database's history as the options say (time
  // stamp, logged code and user, extra content). Throws what that write throws.
  using DemoModeSink = std::function<bool(const ServerRequest& request, const EnqueueOptions& options)>;

  static ServerEnqueueRequests& instance();

  // Completes once both rows are written and a pass has been requested (not run). The two rows
  // are written together or not at all. Throws what the database throws, DatabaseNotInitialized
  // before it is loaded; then neither row was written.
  // A request the demo-mode sink takes, with its options, is neither queued, logged in the main
  // database nor uploaded; a failure of the sink reaches the caller.
  QCoro::Task<void> enqueueServerRequest(ServerRequest request, EnqueueOptions options = {});

  // Installed by the application at start-up; an empty one queues every request.
  void setDemoModeSink(DemoModeSink sink);

  // Forgets the demo-mode sink, as in a new process.
  void reset();

  // "yyyy-MM-dd HH:mm:ss.mmm" in UTC, three more digits when the microseconds are not zero, then
  // "Z": the time stamp the server expects on an activity.
  static QString formatQueueTimestamp(std::chrono::sys_time<std::chrono::microseconds> utc);

  // The activity_queue row of `request`, in the column order of the insert.
  static DbRow queueRow(const ServerRequest& request, const QString& timestamp);
  // The activity_log row: `queueRow` with the options' overrides applied.
  static DbRow logRow(DbRow queueRow, const EnqueueOptions& options);

 private:
  ServerEnqueueRequests() = default;

  DemoModeSink demoModeSink_;
};

// One upload batch: the oldest queued rows up to the size cap, and their form body.
struct PostData {
  QList<qint64> ids;  // in id order
  QString body;       // one line per row, each ending in CR LF; no digest yet

  // The ids as decimal text joined by ",".
  QString idText() const;
};

// Uploads the activity queue to the server's `activities/` endpoint and deletes exactly the rows
// the server acknowledged. An activity stays queued until a reply reports success: a server that
// is down, a time-out, a refusal or a process killed mid-upload leaves every row in the table for
// the next pass (so the server may see a row twice, never zero times).
//
// Passes run one at a time in the order they were asked for; each reads the queue afresh.
// UI thread only.
class PostDataToServer {
 public:
  static constexpr int kDefaultPostTimeoutMs = 30000;
  static constexpr qint64 kUnlimitedSyncSize = 100000;  // what a stored cap of -1 stands for

  struct Options {
    int postTimeoutMs = kDefaultPostTimeoutMs;  // no reply by then counts as status 500 "Error"
    int checkTimeoutMs = 5000;                  // of the reachability check before each post
  };

  static PostDataToServer& instance();

  void setOptions(Options options);
  // Forgets the options and the lock; a pass still running from before ends at its next step
  // without touching anything, as if its process had gone.
  void reset();

  // Runs one pass after every pass already running or waiting; completes when it has ended.
  // Never throws: every failure ends the pass with the rows still queued.
  QCoro::Task<void> postNow();

  // The batch the next pass would send: queued rows in id order until the body exceeds the cap
  // (server_max_activity_sync_size), the row that crosses it included. Reads the queue in pages
  // that double, so it reads at most about twice the rows of the batch, never the whole queue.
  // Empty when nothing is queued; throws what the database throws.
  PostData buildPostData();

  // The upload line of one activity_queue row (ending in CR LF).
  static QString uploadLine(const DbRow& row);

  // Whether a reply text acknowledges the batch: it says "success" (any case) and does not say
  // "unsuccess" ("unsuccessful" is a refusal).
  static bool isSuccessReply(const QString& replyText);

 private:
  PostDataToServer();
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ktr
