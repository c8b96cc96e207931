#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "tools/sim_server/sim_server.h"

namespace keltrin::sim {

// GET /managed-devices/file: a file the device-management console holds for a reader, named by
// id, for the reader with reader_id (or reader_guid when it has no id yet). The address carries
// the form digest over its unencoded path and query up to the credential parameter
// ("/managed-devices/file?id=<id>&reader_id=<r>"), the request the header digest of an empty
// body; a request whose digests do not match gets 401 "invalid credential" (when checking, by
// default when the server knows the digest prefix), an unknown id 404 "not found" (or the body
// set for it).
class ManagedFilesEndpoint {
 public:
  struct Record {
    SimRequest request;
    bool formDigestPresent = false;
    bool formDigestValid = false;
    bool headerDigestValid = false;
    QString signedText;  // what the form digest should sign
  };

  explicit ManagedFilesEndpoint(SimServer& server);

  void addFile(const QString& id, const QString& name, const QByteArray& content);
  // The answer to an unknown id (default: 404 with the text "not found").
  void setMissingReply(SimReply reply);
  void setCheckCredential(bool check);

  QList<Record> records() const;

  // A reply that sends the reader elsewhere (302 to `location`).
  static SimReply redirect(const QString& location);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace keltrin::sim
