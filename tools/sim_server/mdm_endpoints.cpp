/*
 * Plays the enrolment of readers: one handler takes registrations, another answers polls about a
 * registered GUID from the current approval. Both record the request first, then check it, and
 * build their answers through the same writer, as JSON or as key=value text. Config, approval,
 * delay and the recorded requests live in one State that the handlers reach through weak pointers,
 * so a setter takes effect on the next request. A GUID has to be registered before a poll for it
 * gets anything but 404.
 */
#include "tools/sim_server/mdm_endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace keltrin::sim {
namespace {

const QString kApprovalStatusPath = QStringLiteral("/managed-devices/approval_status");

SimReply reply(int status, const QByteArray& body, const QByteArray& contentType, int delayMs) {
  SimReply answer;
  answer.status = status;
  answer.body = body;
  answer.headers = {{"Content-Type", contentType}};
  answer.delayMs = delayMs;
  return answer;
}

QByteArray queryOf(const QByteArray& target) {
  const qsizetype mark = target.indexOf('?');
  return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

// Takes one name or one value, already cut at "&" and "=", so that an encoded "%26" ends up inside
// the value instead of splitting it.
QString decodeFormPiece(QByteArray piece) {
  piece.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(piece));
}

}  // namespace

struct MdmEndpoints::State {
  SimServer* server = nullptr;
  Config config;
  Approval approval;
  int delayMs = 0;
  QList<Received> registrations;
  QList<Received> polls;
  QStringList registered;

  // JSON output is ordered by key, because QJsonObject sorts its members; the key=value form keeps
  // the order of the list.
  QByteArray write(const QList<QPair<QString, QJsonValue>>& members) const {
    if (config.format == Format::json) {
      QJsonObject object;
      for (const auto& [key, value] : members) object.insert(key, value);
      return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    QStringList pieces;
    for (const auto& [key, value] : members) {
      QString text;
      if (value.isBool()) {
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
      } else if (value.isDouble()) {
        // 17 significant digits carry a double through text unchanged, and whole numbers stay
        // plain: 300 gives "300". A reader id also passes through double here, so it is exact up
        // to 2^53.
        text = QString::number(value.toDouble(), 'g', 17);
      } else {
        text = value.toString();
      }
      pieces << key + QLatin1Char('=') + text;
    }
    return pieces.join(QLatin1Char('&')).toUtf8();
  }

  QByteArray contentType() const {
    return config.format == Format::json ? QByteArray("application/json") : QByteArray("text/plain; charset=utf-8");
  }

  SimReply answer(int status, const QList<QPair<QString, QJsonValue>>& members) const {
    return reply(status, write(members), contentType(), delayMs);
  }

  // The server settings that travel with every answer about a known device.
  void appendSettings(QList<QPair<QString, QJsonValue>>& members) const {
    if (approval.enableReaderStream) members.append({QStringLiteral("enable_reader_stream"), *approval.enableReaderStream});
    if (approval.dataUpdateFreq) {
      // Text that reads as a number is sent as one, anything else as the string itself: "30" gives
      // 30, "abc" gives "abc".
      bool number = false;
      const double value = approval.dataUpdateFreq->toDouble(&number);
      members.append({QStringLiteral("data_update_freq"),
                      number ? QJsonValue(value) : QJsonValue(*approval.dataUpdateFreq)});
    }
  }

  // Building the answer has a side effect despite the const: an approval with a credential puts
  // that credential in force on the server. This happens when the answer is made, not in
  // setApproval(), so the old credential stays valid until a reader hears of the approval.
  QList<QPair<QString, QJsonValue>> deviceStatus(const QString& guid) const {
    QList<QPair<QString, QJsonValue>> members;
    switch (approval.decision) {
      case Decision::pending:
        members = {{QStringLiteral("status"), QStringLiteral("pending")}, {QStringLiteral("guid"), guid}};
        break;
      case Decision::approved:
        // One credential store: what the approval issues is what the server checks from now on.
        if (server && !approval.credential.isEmpty()) server->setDeviceCredential(approval.credential);
        members = {{QStringLiteral("status"), QStringLiteral("approved")},
                   {QStringLiteral("device_credential"), approval.credential},
                   {QStringLiteral("reader_id"), approval.readerId}};
        break;
      case Decision::rejected:
        members = {{QStringLiteral("status"), QStringLiteral("rejected")}};
        if (!approval.denialReason.isEmpty()) members.append({QStringLiteral("reason"), approval.denialReason});
        break;
    }
    appendSettings(members);
    return members;
  }

  static Received receive(const SimRequest& request) {
    return Received{request, decodeQuery(queryOf(request.rawTarget))};
  }

  // Compares the first token in the query. With a token configured, a request without one reads as
  // empty and is refused.
  bool tokenAccepted(const Received& received) const {
    return config.token.isEmpty() || received.value(QStringLiteral("token")) == config.token;
  }

  SimReply refuse(int status, const QString& message) const {
    return answer(status, {{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("message"), message}});
  }

  // The order of the checks decides which error wins: a forced failure comes before everything,
  // then method, body, token and GUID. A request with both a wrong body and a wrong token
  // therefore gets 400, not 403. Nothing is added to the registered GUIDs until all of them pass.
  SimReply onRegistration(const SimRequest& request) {
    const Received received = receive(request);
    registrations.append(received);

    if (config.failRegistrationWith) return refuse(*config.failRegistrationWith, QStringLiteral("Registration failed"));
    if (request.method != "POST") return refuse(405, QStringLiteral("Method not allowed"));
    // The endpoint deserialises its body before it looks at the query.
    if (request.body != registrationBody()) return refuse(400, QStringLiteral("Malformed body"));
    if (!tokenAccepted(received)) return refuse(403, QStringLiteral("Invalid registration token"));
    const QString guid = received.value(QStringLiteral("guid"));
    if (guid.isEmpty()) return refuse(400, QStringLiteral("Missing guid"));

    // A GUID registered again is listed once, and its repeated registration is answered like the
    // first.
    if (!registered.contains(guid)) registered.append(guid);
    // This answer follows the decision in force, so it is still "pending" unless setApproval() has
    // said otherwise. Without the flag the reply says pending even when the approval is already
    // given, and the reader learns of it by polling.
    if (config.approveOnRegistration) return answer(config.registrationStatus, deviceStatus(guid));
    QList<QPair<QString, QJsonValue>> members{{QStringLiteral("status"), QStringLiteral("pending")},
                                              {QStringLiteral("guid"), guid}};
    appendSettings(members);
    return answer(config.registrationStatus, members);
  }

  SimReply onPoll(const SimRequest& request) {
    const Received received = receive(request);
    polls.append(received);

    if (request.method != "GET") return refuse(405, QStringLiteral("Method not allowed"));
    if (!tokenAccepted(received)) return refuse(403, QStringLiteral("Invalid registration token"));
    const QString guid = received.value(QStringLiteral("guid"));
    if (!registered.contains(guid)) {
      return answer(404, {{QStringLiteral("status"), QStringLiteral("not_found")}, {QStringLiteral("guid"), guid}});
    }
    // A forced status changes the number alone. deviceStatus() still runs, so an approved poll
    // answered with 500 has already put the new credential in force. Wrong methods, wrong tokens
    // and unknown GUIDs keep their own statuses.
    return answer(config.failPollWith.value_or(200), deviceStatus(guid));
  }
};

QString MdmEndpoints::Received::value(const QString& key) const {
  for (const auto& [name, value] : query) {
    if (name == key) return value;
  }
  return {};
}

// Tells an absent key from one sent with an empty value, which value() cannot do.
bool MdmEndpoints::Received::has(const QString& key) const {
  for (const auto& item : query) {
    if (item.first == key) return true;
  }
  return false;
}

MdmEndpoints::MdmEndpoints(SimServer& server, Config config)
    : state_(std::make_shared<State>()), server_(server) {
  state_->config = std::move(config);
  state_->server = &server_;
  std::weak_ptr<State> weak = state_;
  server_.route({}, kApprovalStatusPath, [weak](const SimRequest& request) {
    const auto state = weak.lock();
    return state ? state->onPoll(request) : reply(404, "Not Found", "text/plain", 0);
  });
  // Called for its route: the config is already stored, but the registration path is not yet
  // served.
  setConfig(state_->config);
}

// Releasing state_ is what switches the handlers off: they can no longer lock it and answer 404.
MdmEndpoints::~MdmEndpoints() = default;

void MdmEndpoints::setConfig(Config config) {
  state_->config = std::move(config);
  std::weak_ptr<State> weak = state_;
  const QString path = state_->config.registerPath;
  server_.route({}, path, [weak, path](const SimRequest& request) {
    const auto state = weak.lock();
    // Each call of setConfig() adds a route and removes none. The handler remembers the path it
    // was made for, so after a change from "/a" to "/b" the one on "/a" answers 404.
    if (!state || state->config.registerPath != path) return reply(404, "Not Found", "text/plain", 0);
    return state->onRegistration(request);
  });
}

// Leaves out the path check of setConfig(), so it can serve under a route of the caller's choice
// whatever registerPath says.
SimServer::Handler MdmEndpoints::registrationHandler() const {
  std::weak_ptr<State> weak = state_;
  return [weak](const SimRequest& request) {
    const auto state = weak.lock();
    return state ? state->onRegistration(request) : reply(404, "Not Found", "text/plain", 0);
  };
}

MdmEndpoints::Config MdmEndpoints::config() const { return state_->config; }

void MdmEndpoints::setApproval(Approval approval) { state_->approval = std::move(approval); }

MdmEndpoints::Approval MdmEndpoints::approval() const { return state_->approval; }

void MdmEndpoints::setDelay(int delayMs) { state_->delayMs = delayMs; }

QList<MdmEndpoints::Received> MdmEndpoints::registrations() const { return state_->registrations; }

QList<MdmEndpoints::Received> MdmEndpoints::polls() const { return state_->polls; }

QStringList MdmEndpoints::registeredGuids() const { return state_->registered; }

// Splits before decoding and cuts at the first "=": "a=1&&b&c=x=y" gives a with "1", b with an
// empty value and c with "x=y". Empty pieces are dropped, and repeated keys stay in the order
// sent.
QList<QPair<QString, QString>> MdmEndpoints::decodeQuery(const QByteArray& query) {
  QList<QPair<QString, QString>> items;
  if (query.isEmpty()) return items;
  for (const QByteArray& piece : query.split('&')) {
    if (piece.isEmpty()) continue;
    const qsizetype equals = piece.indexOf('=');
    if (equals < 0) {
      items.append({decodeFormPiece(piece), QString()});
    } else {
      items.append({decodeFormPiece(piece.left(equals)), decodeFormPiece(piece.mid(equals + 1))});
    }
  }
  return items;
}

// onRegistration() compares the body with this byte by byte, so other quotes or spacing would be
// refused as malformed.
QByteArray MdmEndpoints::registrationBody() {
  return QByteArrayLiteral("<base64Binary xmlns='http://schemas.microsoft.com/2003/10/Serialization/'/>");
}

}  // namespace keltrin::sim
