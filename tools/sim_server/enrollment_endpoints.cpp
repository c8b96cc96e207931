/*
 * Stands in for the two server calls a reader makes to validate a badge live and to enrol. Each
 * endpoint installs one POST route whose handler parses the form, checks the digests through the
 * server, records the request and then chooses a reply. The handler and the endpoint object share
 * a State, so replies can be changed while the server runs. A successful default enrolment also
 * changes the server itself, which from then on uses the issued credential for the device.
 */
#include "tools/sim_server/enrollment_endpoints.h"

#include <QHash>
#include <QJsonDocument>
#include <utility>

namespace keltrin::sim {
namespace {

QString decodeFormComponent(QByteArray component) {
  // Must come before the percent-decoding, or an encoded plus would turn into a space as well:
  // "a+b%2Bc" has to give "a b+c".
  component.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(component));
}

SimReply plain(int status, QByteArray body) {
  SimReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = {{"Content-Type", "text/plain"}};
  return reply;
}

}  // namespace

FormFields parseFormBody(const QByteArray& body) {
  FormFields fields;
  // Splits the raw bytes first and decodes each part afterwards, so an encoded "%26" or "%3D"
  // inside a value does not count as a separator.
  for (const QByteArray& field : body.split('&')) {
    if (field.isEmpty()) continue;
    const qsizetype equals = field.indexOf('=');
    if (equals < 0) {
      fields.append({decodeFormComponent(field), QString()});
    } else {
      fields.append({decodeFormComponent(field.left(equals)), decodeFormComponent(field.mid(equals + 1))});
    }
  }
  return fields;
}

std::optional<QString> formValue(const FormFields& fields, const QString& key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// ---- live_activity/ ----

struct LiveActivityEndpoint::State {
  QList<Record> records;
  SimReply reply;
  QHash<QString, SimReply> badgeReplies;
  std::optional<bool> rejectBadDigest;  // none: whether the server checks digests
};

namespace {

SimReply jsonReply(const QJsonObject& object) {
  SimReply reply;
  reply.status = 200;
  reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
  reply.headers = {{"Content-Type", "application/json"}};
  return reply;
}

}  // namespace

SimReply LiveActivityEndpoint::decision(qint64 messageId, const QString& message) {
  // ResponseData is a string that holds JSON text, not a nested object, so the reader has to parse
  // twice. An empty message becomes "Booking accepted" whatever the messageId, so a refusal should
  // bring its own text.
  const QJsonObject inner{{QStringLiteral("Message"), message.isEmpty() ? QStringLiteral("Booking accepted") : message},
                          {QStringLiteral("MessageID"), messageId}};
  return jsonReply({{QStringLiteral("StatusCode"), 0},
                    {QStringLiteral("ResponseData"),
                     QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact))}});
}

// The HTTP status stays 200; the code appears only inside the JSON body.
SimReply LiveActivityEndpoint::statusCode(int code) {
  return jsonReply({{QStringLiteral("StatusCode"), code}, {QStringLiteral("ResponseData"), QString()}});
}

SimReply LiveActivityEndpoint::malformedData() {
  return jsonReply({{QStringLiteral("StatusCode"), 0}, {QStringLiteral("ResponseData"), QStringLiteral("[1, 2]")}});
}

SimReply LiveActivityEndpoint::notJson() { return plain(200, "<html>gateway</html>"); }

LiveActivityEndpoint::LiveActivityEndpoint(SimServer& server) : state_(std::make_shared<State>()) {
  state_->reply = decision(0);

  SimServer* owner = &server;
  // The handler keeps its own reference to the state, but `owner` is a plain pointer, so the
  // server must be alive whenever the route runs.
  std::shared_ptr<State> state = state_;
  server.route("POST", QStringLiteral("/live_activity/"), [owner, state](const SimRequest& request) {
    Record record;
    record.request = request;
    record.form = parseFormBody(request.body);
    record.headerDigestValid = owner->headerDigestValid(request);
    // Recorded before the digest decides, so requests refused with 401 show up in records() too.
    state->records.append(record);
    // An explicit setRejectBadDigest wins; until it is called the server is asked anew on each
    // request.
    if (state->rejectBadDigest.value_or(owner->checksDigests()) && !record.headerDigestValid) {
      return plain(401, "invalid credential");
    }
    // A form without badge_no is looked up as an empty badge and so normally gets the general
    // reply.
    const QString badge = formValue(record.form, QStringLiteral("badge_no")).value_or(QString());
    return state->badgeReplies.value(badge, state->reply);
  });
}

void LiveActivityEndpoint::setReply(SimReply reply) { state_->reply = std::move(reply); }

void LiveActivityEndpoint::setReplyForBadge(const QString& badgeNo, SimReply reply) {
  state_->badgeReplies.insert(badgeNo, std::move(reply));
}

void LiveActivityEndpoint::clearBadgeReplies() { state_->badgeReplies.clear(); }

void LiveActivityEndpoint::setRejectBadDigest(bool reject) { state_->rejectBadDigest = reject; }

QList<LiveActivityEndpoint::Record> LiveActivityEndpoint::records() const { return state_->records; }

// ---- reader_setup ----

struct ReaderSetupEndpoint::State {
  QList<Record> records;
  std::optional<SimReply> reply;  // none: the default answer
  SimServer::Handler registrations;
  QString issuedCredential = QStringLiteral("issued-credential-0001");
  qint64 issuedReaderId = 42;
  bool checkDigests = true;
};

ReaderSetupEndpoint::ReaderSetupEndpoint(SimServer& server) : state_(std::make_shared<State>()) {
  SimServer* owner = &server;
  std::shared_ptr<State> state = state_;
  server.route("POST", QStringLiteral("/reader_setup"), [owner, state](const SimRequest& request) {
    // Forwarded requests leave here, before anything is recorded or checked, so they do not appear
    // in records().
    if (state->registrations && request.query.hasQueryItem(QStringLiteral("token"))) {
      return state->registrations(request);
    }
    Record record;
    record.request = request;
    record.form = parseFormBody(request.body);
    // Either header is enough for the check to run. With neither, the field stays empty, which is
    // not the same as false further down.
    if (request.hasHeader("credential_2") || request.hasHeader("Credential-2")) {
      record.headerDigestValid = owner->headerDigestValid(request);
    }
    // The form digest signs the body as sent up to its own field. It is read raw, not
    // form-decoded: Base64's "+" is part of the digest, not a space.
    const QByteArray marker = "&credential=";
    const qsizetype at = request.body.indexOf(marker);
    if (at >= 0) {
      const qsizetype start = at + marker.size();
      const qsizetype end = request.body.indexOf('&', start);
      // For "badge=7&credential=QQ==&x=1" the marker is at 7, the value starts at 19 and ends at
      // 23, so "QQ==" is compared with the digest of "badge=7". When no field follows, -1 takes
      // the rest of the body.
      const QString sent = QString::fromUtf8(request.body.mid(start, end < 0 ? -1 : end - start));
      record.formDigestValid = sent == owner->formDigest(QString::fromUtf8(request.body.left(at)));
    }
    state->records.append(record);

    // A fixed reply skips both the digest refusal and the change of credential below, even if its
    // text reports success.
    if (state->reply) return *state->reply;
    // Comparing with false matters: an empty optional is not equal to false, so a digest that was
    // not sent passes and only a wrong one is refused. The checks ran before the credential is
    // replaced, so this request was judged by the one in force when it arrived.
    if (state->checkDigests && (record.headerDigestValid == false || record.formDigestValid == false)) {
      return plain(200, "VALIDATION_ERROR: invalid credential");
    }
    // From now on the reader proves itself with what it was just given.
    owner->setDeviceCredential(state->issuedCredential);
    return successText(state->issuedCredential, QString::number(state->issuedReaderId));
  });
}

void ReaderSetupEndpoint::setIssued(QString credential, qint64 readerId) {
  state_->issuedCredential = std::move(credential);
  state_->issuedReaderId = readerId;
}

void ReaderSetupEndpoint::setReply(SimReply reply) { state_->reply = std::move(reply); }

// Brings back the digest check and the issuing of credentials, with the values last given to
// setIssued.
void ReaderSetupEndpoint::useDefaultReply() { state_->reply.reset(); }

void ReaderSetupEndpoint::forwardRegistrations(SimServer::Handler handler) {
  state_->registrations = std::move(handler);
}

void ReaderSetupEndpoint::setCheckDigests(bool check) { state_->checkDigests = check; }

QList<ReaderSetupEndpoint::Record> ReaderSetupEndpoint::records() const { return state_->records; }

SimReply ReaderSetupEndpoint::successText(const QString& credential, const QString& readerId) {
  // The values go in as they are, without percent-encoding, so a credential containing "&" would
  // look like the start of another field to a reader that splits there.
  return plain(200, "Success&credential=" + credential.toUtf8() + "&reader_id=" + readerId.toUtf8());
}

SimReply ReaderSetupEndpoint::json(int status, const QJsonObject& object, const QByteArray& contentType) {
  SimReply reply;
  reply.status = status;
  reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
  reply.headers = {{"Content-Type", contentType}};
  return reply;
}

SimReply ReaderSetupEndpoint::text(int status, const QByteArray& body) { return plain(status, body); }

}  // namespace keltrin::sim
