/*
 * Answers activity uploads with a configurable reply and keeps a parsed copy of each for a test to
 * inspect. Answering and recording are separate: the route handlers return the current reply,
 * while a listener on the server's requestReceived signal runs parse and stores the result. Both
 * hold the same shared State as the endpoint object, so the setters affect handlers that are
 * already installed.
 */
#include "tools/sim_server/activities_endpoint.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace keltrin::sim {

namespace {

const QStringList kPaths{QStringLiteral("/activities/"), QStringLiteral("/activities"), QStringLiteral("/")};
const QString kCredentialKey = QStringLiteral("&credential=");

// Only the first "=" splits a piece: "&type=1&text=a=b" gives ("type", "1") and ("text", "a=b"). A
// piece without "=" becomes a key with a null value.
ActivityFields splitActivity(const QString& line) {
  ActivityFields fields;
  const QStringList pieces = line.split(QLatin1Char('&'));
  // The line starts with "&": the first piece is empty by construction, later empty pieces are
  // kept as what the reader sent.
  for (qsizetype i = 1; i < pieces.size(); ++i) {
    const QString& piece = pieces[i];
    const qsizetype equals = piece.indexOf(QLatin1Char('='));
    if (equals < 0) {
      fields.append({piece, QString()});
    } else {
      fields.append({piece.left(equals), piece.mid(equals + 1)});
    }
  }
  return fields;
}

}  // namespace

std::optional<QString> activityField(const ActivityFields& fields, const QString& key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return std::nullopt;
}

struct ActivitiesEndpoint::State {
  SimReply reply = ActivitiesEndpoint::plainReply("success");
  int delayMs = 0;
  QList<Upload> uploads;
};

ActivitiesEndpoint::ActivitiesEndpoint(SimServer& server) : state_(std::make_shared<State>()) {
  const std::shared_ptr<State> state = state_;
  for (const QString& path : kPaths) {
    server.route("POST", path, [state](const SimRequest&) {
      // Works on a copy, so the extra delay is added to the reply's own once per answer and does
      // not pile up in the state.
      SimReply reply = state->reply;
      reply.delayMs += state->delayMs;
      return reply;
    });
  }
  SimServer* const source = &server;
  QObject::connect(&server, &SimServer::requestReceived, &server, [state, source](const SimRequest& request) {
    if (request.method == "POST" && kPaths.contains(request.path)) state->uploads.append(parse(*source, request));
  });
}

void ActivitiesEndpoint::setReply(SimReply reply) { state_->reply = std::move(reply); }

void ActivitiesEndpoint::setDelayMs(int delayMs) { state_->delayMs = delayMs; }

QList<ActivitiesEndpoint::Upload> ActivitiesEndpoint::uploads() const { return state_->uploads; }

SimReply ActivitiesEndpoint::plainReply(const QByteArray& text, const QByteArray& contentType) {
  SimReply reply;
  reply.status = 200;
  reply.body = text;
  reply.headers = {{"Content-Type", contentType}};
  return reply;
}

SimReply ActivitiesEndpoint::jsonReply(const QString& key, const QByteArray& contentType) {
  SimReply reply;
  reply.status = 200;
  reply.body = QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson(QJsonDocument::Compact);
  reply.headers = {{"Content-Type", contentType}};
  return reply;
}

SimReply ActivitiesEndpoint::statusReply(int status, const QByteArray& text) {
  SimReply reply;
  reply.status = status;
  reply.body = text;
  reply.headers = {{"Content-Type", "text/plain"}};
  return reply;
}

ActivitiesEndpoint::Upload ActivitiesEndpoint::parse(const SimServer& server, const SimRequest& request) {
  Upload upload;
  upload.request = request;
  upload.body = QString::fromUtf8(request.body);
  // Searches from the end because an activity's text may itself contain "&credential="; only the
  // last one starts the digest.
  const qsizetype credentialAt = upload.body.lastIndexOf(kCredentialKey);
  if (credentialAt >= 0) {
    upload.signedText = upload.body.left(credentialAt);
    upload.formDigest = upload.body.mid(credentialAt + kCredentialKey.size());
    upload.formDigestValid = *upload.formDigest == server.formDigest(upload.signedText);
  } else {
    upload.signedText = upload.body;
  }
  upload.headerDigestValid = server.headerDigestValid(request);

  upload.lines = upload.signedText.split(QStringLiteral("\r\n"));
  // A body ending in CR LF leaves an empty last piece: "&a=1\r\n&b=2\r\n" splits into three, of
  // which two are activities. Only that one is dropped; an empty line in the middle stays, as an
  // activity without fields, so `lines` and `activities` keep matching indexes.
  if (!upload.lines.isEmpty() && upload.lines.last().isEmpty()) upload.lines.removeLast();
  for (const QString& line : std::as_const(upload.lines)) upload.activities.append(splitActivity(line));
  return upload;
}

}  // namespace keltrin::sim
