#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "tools/sim_server/sim_server.h"

namespace keltrin::sim {

// One activity as the server splits it out of an upload: the "&key=value" pieces of its line,
// in order, split at the first "=" and left exactly as sent (no percent-decoding), so a test
// sees the bytes the reader wrote. A message content's own pieces are fields here like any other.
using ActivityFields = QList<QPair<QString, QString>>;
// The first value of `key`; nothing when the activity has no such field.
std::optional<QString> activityField(const ActivityFields& fields, const QString& key);

// POST /activities/ (and /activities, as a MERIDOX server has it, and / for a reader that knows
// no server version): the reader's activity upload. The body is one line per activity, each
// ending in CR LF, then "&credential=" and the form digest of everything before it; the header
// digest covers the whole body.
class ActivitiesEndpoint {
 public:
  struct Upload {
    SimRequest request;
    QString body;        // the body as UTF-8 text
    QString signedText;  // the body before the last "&credential=" (all of it when there is none)
    std::optional<QString> formDigest;  // the value after "&credential="
    bool formDigestValid = false;       // present and equal to the server's digest of signedText
    bool headerDigestValid = false;     // credential_2 and Credential-2 both match the whole body
    QStringList lines;                  // signedText split at CR LF, the empty tail dropped
    QList<ActivityFields> activities;   // one per line
  };

  // Installs the routes on `server` and records every request to the three paths from the
  // moment it arrives, whether the route or a script of the server answers it. The endpoint's
  // state outlives this object while the server lives.
  explicit ActivitiesEndpoint(SimServer& server);

  // The answer to every later upload; plainReply("success") by default.
  void setReply(SimReply reply);
  // Every later answer waits this long (a reader with a shorter time-out gives up first).
  void setDelayMs(int delayMs);

  QList<Upload> uploads() const;

  // Ready-made answers.
  // 200 with `text` as it is, in `contentType`.
  static SimReply plainReply(const QByteArray& text, const QByteArray& contentType = "text/html; charset=utf-8");
  // 200 {"key": key} in `contentType` (exactly "application/json" unless given).
  static SimReply jsonReply(const QString& key, const QByteArray& contentType = "application/json");
  // `status` with a short text body.
  static SimReply statusReply(int status, const QByteArray& text = "Internal Server Error");

  // An upload as the server reads it, its digests checked with `server`'s secrets.
  static Upload parse(const SimServer& server, const SimRequest& request);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace keltrin::sim
