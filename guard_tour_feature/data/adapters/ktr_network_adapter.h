#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

#include "guard_tour_feature/core/interfaces/guard_tour_network_interface.h"

namespace gt {

// The package's media uploads over the application's server link: multipart POSTs to
// "incidents/upload-media" (a whole file, or one chunk of a chunked upload),
// "incidents/upload-media/init" and "incidents/upload-media/complete", signed with the device
// credential digests. Each request goes out whole from the calling thread over the server link's
// HTTP stream (no hand-over to a client thread for every 16 KiB of its body, as Qt's HTTP client
// does). The certificate policy is read afresh at every call; calls under the same server and
// policy share one kept-alive connection, so a chunked upload's requests ride one connection
// (see ClientPool). Transport failures and refusals come back as unsuccessful results; none
// throws. UI thread only.
class KtrGuardTourNetworkAdapter final : public GuardTourNetworkInterface {
 public:
  // How long to wait for the head of an answer, from the start of its request (connecting and
  // sending included), and apart from that (bodyIdleMs) at most between two pieces of the request
  // going out or of the answer's body coming in. The wait between the request's last byte and the
  // head is the head limit's alone.
  struct Timeouts {
    int singleFileMs = 60000;
    int initMs = 30000;
    int chunkMs = 60000;
    int completeMs = 30000;
    int bodyIdleMs = 30000;
  };
  using Fields = QList<QPair<QString, QString>>;

  KtrGuardTourNetworkAdapter();
  explicit KtrGuardTourNetworkAdapter(Timeouts timeouts);
  ~KtrGuardTourNetworkAdapter() override;

  QCoro::Task<MediaUploadResponse> uploadMediaSingleFile(IncidentMediaOutboxModel row) override;
  QCoro::Task<ChunkedUploadInitResponse> initChunkedUpload(IncidentMediaOutboxModel row) override;
  QCoro::Task<ChunkUploadResponse> uploadChunk(QByteArray chunk, int chunkIndex, QString uploadSessionId) override;
  QCoro::Task<MediaUploadResponse> completeChunkedUpload(QString mediaSfid, QString uploadSessionId) override;

  // The fields but "credential", sorted by name (UTF-16 code units), each form-encoded as
  // name=value, joined by "&": the text both digests sign.
  static QString buildCanonicalPayload(const Fields& fields);
  // Letters, digits and "-._~" stay, a blank becomes "+", every other UTF-8 byte "%XX".
  static QString formEncode(const QString& text);
  // A whole-file or completion answer. A 200 that is not the server's JSON, an empty one
  // included, is a failure to retry: a proxy's page must not count as the server having stored
  // the only copy. The same holds for a chunk.
  static MediaUploadResponse parseSingleUploadResponse(int statusCode, const QByteArray& body);

  class ClientPool;

 private:
  Timeouts timeouts_;
  std::shared_ptr<ClientPool> clients_;
};

}  // namespace gt
