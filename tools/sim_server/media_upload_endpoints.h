#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

#include "tools/sim_server/sim_server.h"

namespace keltrin::sim {

// The server's incident media uploads: a whole file in one multipart POST to
// /incidents/upload-media, or a chunked upload opened at /incidents/upload-media/init, sent chunk
// by chunk to /incidents/upload-media (with upload_session_id and chunk_index) and closed at
// /incidents/upload-media/complete, where the chunks are joined and checked against the announced
// size and SHA-256. A media sfid already stored is answered as idempotent. Every request's form
// digest and header digests are checked with the server's own code over the canonical text of
// its fields (401 when wrong, on a server that knows the digest prefix); the server's own
// headerDigestValid checks these paths over the same text.
//
// Switches make a kind of request fail the next times it arrives (see failNext).
class MediaUploadEndpoints {
 public:
  enum class Kind { single, init, chunk, complete };
  enum class Failure {
    unauthorized,       // 401
    notFound,           // 404, plain text
    payloadTooLarge,    // 413
    tooManyRequests,    // 429
    serverError,        // 500
    unavailable,        // 503
    hang,               // no answer for ten minutes
    lostReply,          // served (a file is stored), but the answer is held back ten minutes
    htmlPage,           // 200 with a proxy's HTML page; nothing stored
    emptyBody,          // 200 with an empty body; nothing stored
    invalidSession404,  // 404 {"success":false,"error":"Upload session not found"}
    invalidSession422,  // 422 {"success":false,"error":"invalid upload session"}
    invalidSession503,  // 503 {"success":false,"error":"invalid upload session"}
  };

  // One multipart request as the server parsed it.
  struct Upload {
    Kind kind = Kind::single;
    QList<QPair<QString, QString>> fields;  // text fields in the order sent
    std::optional<QByteArray> file;          // the "media" part's bytes
    QString fileName;                        // the "media" part's file name
    bool formDigestValid = false;            // "credential" present and right, or absent
    bool hasFormDigest = false;
    bool headerDigestValid = false;
    std::optional<Failure> failedWith;       // answered by a switch

    std::optional<QString> field(const QString& name) const;
  };

  struct StoredMedia {
    qint64 mediaId = 0;
    qint64 mediaSfid = 0;
    QByteArray bytes;
    bool chunked = false;
  };

  explicit MediaUploadEndpoints(SimServer& server);

  // After `after` more requests of `kind` are served, the next `times` get `failure` instead.
  void failNext(Kind kind, Failure failure, int times = 1, int after = 0);
  // The next `times` requests of `kind` that are served (not failed) are answered `delayMs` after
  // they arrived, as by a server that stores what it got before it answers.
  void answerLate(Kind kind, int delayMs, int times = 1);
  // Forgets every session (a server restart): chunks then answer "Upload session not found".
  void dropSessions();

  QList<Upload> uploads() const;
  QList<Upload> uploads(Kind kind) const;
  QList<StoredMedia> stored() const;
  // The size of the file stored for `mediaSfid`, without joining its pieces (-1: none stored).
  qint64 storedSize(qint64 mediaSfid) const;
  // Chunks received for the open session of `mediaSfid`, by index.
  QMap<int, QByteArray> sessionChunks(qint64 mediaSfid) const;

  static std::optional<Failure> failureFromName(const QString& name);
  static std::optional<Kind> kindFromName(const QString& name);

  // The canonical text the digests sign: the fields but "credential", sorted by name, each
  // "name=value" form-encoded, joined by "&".
  static QString canonicalPayload(const QList<QPair<QString, QString>>& fields);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace keltrin::sim
