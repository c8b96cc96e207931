#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

#include "tools/sim_server/sim_server.h"

namespace keltrin::sim {

// The server's device-management enrolment: a reader provisioned by a device-management code
// registers itself as pending (POST <register path>, "/reader_setup" by default) and asks for its
// approval (GET /managed-devices/approval_status). Both carry the registration token in the query
// instead of credential digests.
//
// The server knows one registration token. A registration with that token records the GUID as
// pending; the approval status of a registered GUID follows the administrator's decision, set by
// the test or the person trying the reader. A wrong token answers 403, an unknown GUID 404.
//
// The query is read the way the server's form decoder reads it ("+" is a blank, %XX a UTF-8
// byte), so a value the reader failed to encode arrives changed.
class MdmEndpoints {
 public:
  enum class Decision { pending, approved, rejected };
  enum class Format { json, keyValue };

  // What the administrator decided and what the approval carries.
  struct Approval {
    Decision decision = Decision::pending;
    QString credential;
    qint64 readerId = 0;
    std::optional<bool> enableReaderStream;
    // Written as given, so a server that sends a malformed interval can be played.
    std::optional<QString> dataUpdateFreq;
    QString denialReason;
  };

  struct Config {
    QString registerPath = QStringLiteral("/reader_setup");
    QString token;                           // the only registration token accepted; empty accepts any
    Format format = Format::json;            // how replies are written
    int registrationStatus = 201;            // the status of an accepted registration
    bool approveOnRegistration = false;      // the registration reply already carries the approval
    std::optional<int> failRegistrationWith;  // answer every registration with this status
    std::optional<int> failPollWith;          // answer every poll with this status (the body still describes the device)
  };

  // One request as the server's form decoder read its query.
  struct Received {
    SimRequest request;
    QList<QPair<QString, QString>> query;  // decoded, in order
    QString value(const QString& key) const;  // the first value of `key`; empty when absent
    bool has(const QString& key) const;
  };

  // Routes the two endpoints on `server`; they stay valid after this object is gone.
  MdmEndpoints(SimServer& server, Config config);
  ~MdmEndpoints();
  MdmEndpoints(const MdmEndpoints&) = delete;
  MdmEndpoints& operator=(const MdmEndpoints&) = delete;

  void setConfig(Config config);
  Config config() const;

  // The decision for every registered GUID.
  void setApproval(Approval approval);
  Approval approval() const;

  // Delays every reply of the two endpoints (0 removes the delay).
  void setDelay(int delayMs);

  QList<Received> registrations() const;
  QList<Received> polls() const;
  QStringList registeredGuids() const;

  // The registration endpoint's handler, for a route that serves enrolment beside it (the
  // reader_setup path: ReaderSetupEndpoint::forwardRegistrations).
  SimServer::Handler registrationHandler() const;

  // The form decoding of one query text.
  static QList<QPair<QString, QString>> decodeQuery(const QByteArray& query);
  // The body an empty data-contract base64Binary is serialised to, as the registration sends it.
  static QByteArray registrationBody();

 private:
  struct State;
  std::shared_ptr<State> state_;
  SimServer& server_;
};

}  // namespace keltrin::sim
