#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>

#include "tools/sim_server/sim_server.h"

namespace keltrin::sim {

// A form body as the server's standard form parser reads it: fields split at "&", empty fields
// skipped, key and value split at the first "=", "+" read as a space and %XX as a byte, the bytes
// read as UTF-8. Fields keep their order; a key may repeat.
using FormFields = QList<QPair<QString, QString>>;
FormFields parseFormBody(const QByteArray& body);
// The first value of `key`; nothing when the key is absent.
std::optional<QString> formValue(const FormFields& fields, const QString& key);

// POST /live_activity/: the server's decision on one badge for a reader in live-validation mode.
// The reader proves itself with the header digest over the body; the body has no credential.
class LiveActivityEndpoint {
 public:
  struct Record {
    SimRequest request;
    FormFields form;
    bool headerDigestValid = false;  // both credential_2 headers equal the server's digest
  };

  // Installs the route on `server`; the endpoint's state outlives this object while the route
  // lives.
  explicit LiveActivityEndpoint(SimServer& server);

  // The answer to every later request. The default accepts the booking: 200 with
  // {"StatusCode":0,"ResponseData":"{\"Message\":\"Booking accepted\",\"MessageID\":0}"}.
  void setReply(SimReply reply);
  // The answer for one badge number (as the form carries it), before the general one.
  void setReplyForBadge(const QString& badgeNo, SimReply reply);
  void clearBadgeReplies();

  // Ready-made answers: the server's decision `messageId` (0 accepts), a reply with another
  // status code and no data, a success whose data is not an object, a body that is not JSON.
  static SimReply decision(qint64 messageId, const QString& message = QString());
  static SimReply statusCode(int code);
  static SimReply malformedData();
  static SimReply notJson();
  // Whether a request whose header digest does not match is refused with 401 "invalid
  // credential" instead of the reply. By default it is when the server checks digests (it knows
  // the digest prefix), as the real server does.
  void setRejectBadDigest(bool reject);

  QList<Record> records() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// POST /reader_setup: enrolment of a reader, with an operator's badge and password or with a
// device credential the reader already holds. The reply carries the device credential.
class ReaderSetupEndpoint {
 public:
  struct Record {
    SimRequest request;
    FormFields form;
    // Nothing when the request carries no credential_2 header, or no "credential" field.
    std::optional<bool> headerDigestValid;
    std::optional<bool> formDigestValid;
  };

  // Installs the route on `server`.
  explicit ReaderSetupEndpoint(SimServer& server);

  // The default answer: a digest that is present and wrong gives 200 "VALIDATION_ERROR: invalid
  // credential"; anything else is enrolled with successText(issued credential, issued reader id),
  // and the server checks the reader's later digests with the issued credential.
  void setIssued(QString credential, qint64 readerId);
  // Replaces the default answer for every later request (a script of the server goes first).
  void setReply(SimReply reply);
  void useDefaultReply();
  // A managed device's pending registration comes to the same path with its registration token
  // in the query: such requests go to `handler` (MdmEndpoints::registrationHandler) instead.
  void forwardRegistrations(SimServer::Handler handler);
  // Whether a wrong digest is refused (default true); a server started without the deployment's
  // digest prefix cannot check digests and enrols without them.
  void setCheckDigests(bool check);

  QList<Record> records() const;

  // Ready-made answers of the enrolment table.
  // 200 text/plain "Success&credential=<credential>&reader_id=<readerId>".
  static SimReply successText(const QString& credential, const QString& readerId);
  // `status` with Content-Type exactly "application/json" (or `contentType`).
  static SimReply json(int status, const QJsonObject& object, const QByteArray& contentType = "application/json");
  // `status` with Content-Type text/plain and `body` as it is.
  static SimReply text(int status, const QByteArray& body);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace keltrin::sim
