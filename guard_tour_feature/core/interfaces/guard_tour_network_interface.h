#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace gt {

// A row of the incident media outbox: defined with the outbox store.
class IncidentMediaOutboxModel;

// The server's answer to a whole-file upload or to the completion of a chunked one.
struct MediaUploadResponse {
  bool success = false;
  // The server's id of the stored media.
  std::optional<qint64> mediaId;
  // The server's echo of the media sfid.
  std::optional<qint64> sfid;
  // The server already held this media.
  bool idempotent = false;
  std::optional<QString> error;
  // The status of the server's answer, when it answered.
  std::optional<int> statusCode;
};

// The server's answer to opening a chunked upload.
struct ChunkedUploadInitResponse {
  bool success = false;
  std::optional<QString> uploadSessionId;
  // The server already holds the complete media: nothing needs uploading.
  bool idempotent = false;
  std::optional<QString> error;
  std::optional<int> statusCode;
};

struct ChunkUploadResponse {
  bool success = false;
  std::optional<QString> error;
  std::optional<int> statusCode;
};

// Media uploads to the server; the host implements it over its server link. Every operation
// reports a transport error or a refused request as a result with success false and an error
// text; none throws. Arguments are taken by value: a coroutine keeps its own copy.
class GuardTourNetworkInterface {
 public:
  virtual ~GuardTourNetworkInterface() = default;
  // Uploads the whole file at the row's local path.
  virtual QCoro::Task<MediaUploadResponse> uploadMediaSingleFile(IncidentMediaOutboxModel row) = 0;
  // Opens a chunked upload session for the row's media.
  virtual QCoro::Task<ChunkedUploadInitResponse> initChunkedUpload(IncidentMediaOutboxModel row) = 0;
  // `chunkIndex` counts from 0.
  virtual QCoro::Task<ChunkUploadResponse> uploadChunk(QByteArray chunk, int chunkIndex, QString uploadSessionId) = 0;
  virtual QCoro::Task<MediaUploadResponse> completeChunkedUpload(QString mediaSfid, QString uploadSessionId) = 0;
};

}  // namespace gt
