/*
 * Plays a server's media upload: a file arrives whole in one request, or as a session of init,
 * chunks and complete. Each request goes through serve(), which takes the next planned failure or
 * delay for its kind, and on to serveNow(), which parses the multipart body, checks the digests,
 * records the upload and then changes sessions or stored files. Bytes stay in the request bodies
 * they came in, and are copied out when a caller asks for them. A media_sfid is stored once; later
 * requests for it are answered from the stored entry or refused. The routes share the State with
 * the endpoint object and keep it alive.
 */
#include "tools/sim_server/media_upload_endpoints.h"
#include "ktr_server_sync/helpers/text_literal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace keltrin::sim {
namespace {

using Kind = MediaUploadEndpoints::Kind;
using Failure = MediaUploadEndpoints::Failure;
using Upload = MediaUploadEndpoints::Upload;

using ktr::s;

SimReply json(int status, const QJsonObject& object) {
  SimReply reply;
  reply.status = status;
  reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
  reply.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
  return reply;
}

SimReply text(int status, const QByteArray& body, const QByteArray& type = "text/plain") {
  SimReply reply;
  reply.status = status;
  reply.body = body;
  reply.headers.append({QByteArray("Content-Type"), type});
  return reply;
}

// Makes the answer alone and changes no state. The html and empty cases come with status 200, so a
// client that looks at nothing but the status would take them for success.
SimReply failureReply(Failure failure) {
  switch (failure) {
    case Failure::unauthorized:
      return text(401, "Unauthorized");
    case Failure::notFound:
      return text(404, "Not Found");
    case Failure::payloadTooLarge:
      return text(413, "Payload Too Large");
    case Failure::tooManyRequests:
      return text(429, "Too Many Requests");
    case Failure::serverError:
      return text(500, "Internal Server Error");
    case Failure::unavailable:
      return text(503, "Service Unavailable");
    case Failure::hang: {
      SimReply reply = text(200, "{\"success\":true}");
      // Ten minutes, 600000 ms. The body claims success, but nothing was stored for this request.
      reply.delayMs = 10 * 60 * 1000;
      return reply;
    }
    // serve() deals with a lost reply before it gets here; the case falls through to the empty 500
    // below.
    case Failure::lostReply:
      break;
    case Failure::htmlPage:
      return text(200, "<html><body><h1>Proxy</h1><p>Please sign in.</p></body></html>", "text/html");
    case Failure::emptyBody:
      return text(200, "");
    case Failure::invalidSession404:
      return json(404, {{s("success"), false}, {s("error"), s("Upload session not found")}});
    case Failure::invalidSession422:
      return json(422, {{s("success"), false}, {s("error"), s("invalid upload session")}});
    case Failure::invalidSession503:
      return json(503, {{s("success"), false}, {s("error"), s("invalid upload session")}});
  }
  return text(500, "");
}

// Bytes inside a received body, kept there. Copied out of its request at once, each 512 KiB
// chunk would cost this server a fresh block whose page faults take longer than receiving the
// chunk did, a cost no real server pays (it streams the part to disk). The copy is made when
// someone asks for the bytes, once.
class BodyPart {
 public:
  // Holding the QByteArray shares its data instead of copying it, and keeps the whole body alive
  // as long as one part of it is. from and size must lie inside the body, since view() slices
  // without a check of its own.
  BodyPart(QByteArray body, qsizetype from, qsizetype size) : body_(std::move(body)), from_(from), size_(size) {}

  // The view points into body_, so it must not outlive the last holder of that data.
  QByteArrayView view() const { return QByteArrayView(body_).sliced(from_, size_); }
  const QByteArray& bytes() const {
    if (!bytes_) bytes_ = view().toByteArray();
    return *bytes_;
  }

 private:
  QByteArray body_;
  qsizetype from_;
  qsizetype size_;
  // Filled by the first bytes() call. A copy of the part made before that call fills its own.
  mutable std::optional<QByteArray> bytes_;
};

// The parts of a multipart/form-data body.
struct Part {
  QString name;
  std::optional<QString> fileName;
  BodyPart body;
};

// Finds the first key=" in the line and returns the text up to the next quote, or an empty string
// when the key is absent. Asked for "name", it relies on name standing before filename, because
// filename=" contains the same characters.
QString dispositionParameter(const QByteArray& disposition, const QByteArray& key) {
  const QByteArray needle = key + "=\"";
  const qsizetype start = disposition.indexOf(needle);
  if (start < 0) return {};
  const qsizetype from = start + needle.size();
  return QString::fromUtf8(disposition.mid(from, disposition.indexOf('"', from) - from));
}

// Walks from delimiter to delimiter and returns the parts found so far when the body breaks off.
// With boundary "B", the body "--B", CR LF, "H: x", a blank line, "abc", CR LF, "--B--" has its
// header at 5, headEnd at 9 and the next separator at 16, so the content starts at 13 and has 16 -
// 9 - 4 = 3 bytes.
QList<Part> parseMultipart(const SimRequest& request) {
  QList<Part> parts;
  const QByteArray type = request.header("Content-Type");
  const qsizetype at = type.indexOf("boundary=");
  if (at < 0) return parts;
  QByteArray boundary = type.mid(at + 9);
  // A quoted boundary ends at its closing quote; an unquoted one is taken to the end of the
  // header.
  if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
  const QByteArray delimiter = QByteArray("--") + boundary;
  // The line break before a delimiter belongs to the delimiter. Searching without it would leave
  // two extra bytes at the end of each file and spoil its size and digest.
  const QByteArray separator = QByteArray("\r\n") + delimiter;
  const QByteArray& body = request.body;
  qsizetype position = body.indexOf(delimiter);
  while (position >= 0) {
    qsizetype start = position + delimiter.size();
    // Two dashes straight after the delimiter mark the end of the body.
    if (body.mid(start, 2) == "--") break;
    start += 2;  // CR LF after the delimiter
    const qsizetype headEnd = body.indexOf("\r\n\r\n", start);
    if (headEnd < 0) break;
    const qsizetype next = body.indexOf(separator, headEnd + 4);
    // A part with no delimiter after it is cut short and is not returned.
    if (next < 0) break;
    Part part{{}, std::nullopt, BodyPart(body, headEnd + 4, next - headEnd - 4)};
    for (const QByteArray& line : body.mid(start, headEnd - start).split('\n')) {
      const QByteArray header = line.trimmed();
      if (header.toLower().startsWith("content-disposition:")) {
        part.name = dispositionParameter(header, "name");
        // The presence of filename makes a part a file, even when the name is empty.
        if (header.contains("filename=\"")) part.fileName = dispositionParameter(header, "filename");
      }
    }
    parts.append(part);
    // Skips the CR LF, so that position points at the dashes again, as it did for the first part.
    position = next + 2;
  }
  return parts;
}

// The parts without a file name, as name and text, in the order sent.
QList<QPair<QString, QString>> textFields(const QList<Part>& parts) {
  QList<QPair<QString, QString>> fields;
  for (const Part& part : parts) {
    // Files stay out of the fields and so out of the signed payload: the digests cover the fields,
    // while the bytes are covered by the sha256 field when the client sends one.
    if (!part.fileName) fields.append({part.name, QString::fromUtf8(part.body.view())});
  }
  return fields;
}

// Works on UTF-8 bytes with a blank as plus and upper-case hex: "a b/é" becomes "a+b%2F%C3%A9".
// The result goes into the digests, so one different character makes valid requests fail.
QString formEncode(const QString& value) {
  QString out;
  for (const char byte : value.toUtf8()) {
    // std::isalnum is undefined for negative values, which the bytes of non-ASCII text are where
    // char is signed.
    const auto c = static_cast<unsigned char>(byte);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += QLatin1Char(static_cast<char>(c));
    } else if (c == ' ') {
      out += QLatin1Char('+');
    } else {
      out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
  }
  return out;
}

// A SHA-256 fed piece by piece. OpenSSL's digest uses the processor's SHA instructions: a
// portable digest of a large video would make this server slower than the upload itself.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }

  void add(QByteArrayView bytes) {
    // A failure sticks: once ok_ is false nothing more is added and hex() stays empty, so a
    // comparison with a declared digest fails.
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes.constData(), static_cast<size_t>(bytes.size())) == 1;
  }

  // Of everything added so far; more may follow. Empty when the digest failed.
  QString hex() const {
    if (!ok_) return {};
    // Finalising ends a context, so a copy is finalised and the running one can take more bytes.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_.get()) != 1 || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1) {
      return {};
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
  }

 private:
  // Copies of a Sha256 share this context, so only one of them may be fed. To start over, assign a
  // new Sha256, as Session::receive() does.
  std::shared_ptr<EVP_MD_CTX> context_;
  bool ok_ = false;
};

QString sha256Hex(QByteArrayView bytes) {
  Sha256 digest;
  digest.add(bytes);
  return digest.hex();
}

}  // namespace

std::optional<QString> MediaUploadEndpoints::Upload::field(const QString& name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Builds the text both digests sign. Fields b=2, credential=x and a="x y" give "a=x+y&b=2". The
// credential is left out because it is the digest itself, and the stable sort keeps repeated names
// in the order sent.
QString MediaUploadEndpoints::canonicalPayload(const QList<QPair<QString, QString>>& fields) {
  QList<QPair<QString, QString>> signedFields;
  for (const auto& field : fields) {
    if (field.first != QLatin1String("credential")) signedFields.append(field);
  }
  std::stable_sort(signedFields.begin(), signedFields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList pairs;
  for (const auto& [name, value] : signedFields) pairs << formEncode(name) + QLatin1Char('=') + formEncode(value);
  return pairs.join(QLatin1Char('&'));
}

struct MediaUploadEndpoints::State {
  struct Session {
    qint64 mediaSfid = 0;
    // Negative means that no size was declared, and the completion skips the size check.
    qint64 totalSize = -1;
    QString sha256;
    // Sorted by index, which hashAhead() and the completion rely on; arrival order does not
    // matter.
    QMap<int, BodyPart> chunks;
    // The digest of chunks 0 to hashed - 1. A real server hashes a file as it writes it, so the
    // completion checks a 20 MiB video without reading it again.
    Sha256 digest;
    int hashed = 0;

    // Continues at the first chunk not yet hashed and stops at a gap. With chunks 0, 1 and 3 it
    // ends with hashed at 2; once chunk 2 arrives, the next call takes both 2 and 3.
    void hashAhead() {
      for (auto chunk = chunks.constFind(hashed); chunk != chunks.cend() && chunk.key() == hashed; ++chunk, ++hashed) {
        digest.add(chunk.value().view());
      }
    }
    void receive(int index, const BodyPart& bytes) {
      // A chunk sent again may carry other bytes than the one already hashed.
      if (index < hashed) {
        digest = Sha256();
        hashed = 0;
      }
      chunks.insert(index, bytes);
    }
  };

  // Per kind, what the next requests get: a failure, or none to be served.
  QMap<Kind, QList<std::optional<Failure>>> failures;
  // Per kind, how long the next requests served wait for their answers.
  QMap<Kind, QList<int>> delays;
  // A stored file keeps the pieces it arrived in: joining 40 chunks of a large video into one
  // block at every completion would cost this server more than receiving them. stored() joins.
  struct StoredFile {
    qint64 mediaId = 0;
    qint64 mediaSfid = 0;
    QList<BodyPart> pieces;
    bool chunked = false;
  };
  // An upload as received: its file part stays in its request's body until someone asks.
  struct Received {
    Upload upload;  // without the file
    std::optional<BodyPart> file;
  };

  QList<Received> uploads;
  QList<StoredFile> stored;
  QMap<QString, Session> sessions;
  // Counts on after dropSessions(), so the id of a dropped session is never given to a new one.
  int nextSession = 1;
  qint64 nextMediaId = 1;

  // The pointer leads into the stored list, so it must not be kept across a store().
  const StoredFile* find(qint64 mediaSfid) const {
    for (const StoredFile& media : stored) {
      if (media.mediaSfid == mediaSfid) return &media;
    }
    return nullptr;
  }

  SimReply storedReply(const StoredFile& media, bool idempotent) const {
    return json(200, {{s("success"), true},
                      {s("idempotent"), idempotent},
                      {s("media_id"), media.mediaId},
                      {s("sfid"), media.mediaSfid}});
  }

  SimReply store(qint64 mediaSfid, QList<BodyPart> pieces, bool chunked) {
    stored.append({nextMediaId++, mediaSfid, std::move(pieces), chunked});
    return storedReply(stored.last(), false);
  }

  // Uses up one planned entry per request of this kind; an empty entry means that this request is
  // served normally.
  SimReply serve(const SimServer& server, const SimRequest& request, Kind kind) {
    QList<std::optional<Failure>>& pending = failures[kind];
    const std::optional<Failure> failure = pending.isEmpty() ? std::nullopt : pending.takeFirst();
    if (failure == Failure::lostReply) {
      // The request takes full effect and only its answer is held back for ten minutes. A client
      // that gives up and sends it again meets the state the first try left behind.
      SimReply reply = serveNow(server, request, kind, std::nullopt);
      // Marks the entry serveNow() has just added, which works because each of its paths appends
      // to uploads before returning.
      uploads.last().upload.failedWith = Failure::lostReply;
      reply.delayMs = 10 * 60 * 1000;
      return reply;
    }
    SimReply reply = serveNow(server, request, kind, failure);
    // Planned delays wait for a request without a failure; failed requests do not use them up.
    if (!failure && !delays[kind].isEmpty()) reply.delayMs = delays[kind].takeFirst();
    return reply;
  }

  SimReply serveNow(const SimServer& server, const SimRequest& request, Kind kind, std::optional<Failure> failure) {
    Upload upload;
    upload.kind = kind;
    std::optional<BodyPart> file;
    const QList<Part> parts = parseMultipart(request);
    upload.fields = textFields(parts);
    for (const Part& part : parts) {
      // If several parts have a file name, the last one counts.
      if (part.fileName) {
        file = part.body;
        upload.fileName = *part.fileName;
      }
    }
    const QString payload = canonicalPayload(upload.fields);
    const std::optional<QString> credential = upload.field(s("credential"));
    upload.hasFormDigest = credential.has_value();
    // A missing credential counts as valid here; hasFormDigest says whether there was one.
    upload.formDigestValid = !credential || *credential == server.formDigest(payload);
    // The digest must arrive under both header names, with an underscore and with a hyphen.
    upload.headerDigestValid = request.header("credential_2") == server.headerDigest(payload).toLatin1() &&
                               request.header("Credential-2") == server.headerDigest(payload).toLatin1();
    // A planned failure is recorded with its digest results but returns before sessions or stored
    // files change, so a retry finds the state untouched.
    if (failure) {
      upload.failedWith = failure;
      uploads.append({upload, file});
      return failureReply(*failure);
    }
    uploads.append({upload, file});
    if (server.checksDigests() && (!upload.formDigestValid || !upload.headerDigestValid)) {
      return text(401, "Invalid credential");
    }

    // A missing or non-numeric media_sfid counts as 0, so such requests are all taken for the same
    // media.
    const qint64 mediaSfid = upload.field(s("media_sfid")).value_or(QString()).toLongLong();
    const QString sessionId = upload.field(s("upload_session_id")).value_or(QString());
    switch (kind) {
      case Kind::single: {
        // Comes before the file check: a known media_sfid is answered from the stored entry, and
        // the new bytes are not compared with it.
        if (const StoredFile* known = find(mediaSfid)) return storedReply(*known, true);
        if (!file) return json(400, {{s("success"), false}, {s("error"), s("No media file")}});
        const std::optional<QString> sha = upload.field(s("sha256"));
        // The comparison is exact and the computed digest is in lower-case hex, so an upper-case
        // value does not match. Without the field there is no check.
        if (sha && *sha != sha256Hex(file->view())) {
          return json(422, {{s("success"), false}, {s("error"), s("SHA-256 mismatch")}});
        }
        return store(mediaSfid, {*file}, false);
      }
      case Kind::init: {
        if (const StoredFile* known = find(mediaSfid)) {
          // No upload_session_id is given here, because there is nothing left to send.
          return json(200, {{s("success"), true}, {s("idempotent"), true}, {s("media_id"), known->mediaId}});
        }
        const QString id = QStringLiteral("session-%1").arg(nextSession++);
        Session session;
        session.mediaSfid = mediaSfid;
        session.totalSize = upload.field(s("total_size")).value_or(s("-1")).toLongLong();
        session.sha256 = upload.field(s("sha256")).value_or(QString());
        sessions.insert(id, session);
        return json(200, {{s("success"), true}, {s("upload_session_id"), id}});
      }
      case Kind::chunk: {
        const auto session = sessions.find(sessionId);
        // A session whose media is stored no longer takes chunks and answers as if it were
        // unknown.
        if (session == sessions.end() || find(session->mediaSfid)) return failureReply(Failure::invalidSession404);
        if (!file) return json(400, {{s("success"), false}, {s("error"), s("No chunk")}});
        // A chunk sent again replaces the first copy: a retried chunk is never counted twice.
        session->receive(upload.field(s("chunk_index")).value_or(s("-1")).toInt(), *file);
        return json(200, {{s("success"), true}});
      }
      case Kind::complete: {
        const auto session = sessions.find(sessionId);
        if (session == sessions.end()) return failureReply(Failure::invalidSession404);
        // A completion whose answer was lost is sent again: the file is stored once.
        if (const StoredFile* known = find(session->mediaSfid)) return storedReply(*known, true);
        QList<BodyPart> pieces;
        qsizetype total = 0;
        int expected = 0;
        // The keys must run 0, 1, 2 and so on. Chunks 0, 1 and 3 fail at the third step, where 2
        // is expected. A chunk missing at the end leaves no gap, so the size or the digest has to
        // reveal it.
        for (auto chunk = session->chunks.cbegin(); chunk != session->chunks.cend(); ++chunk, ++expected) {
          if (chunk.key() != expected) return json(422, {{s("success"), false}, {s("error"), s("Missing chunk")}});
          pieces.append(chunk.value());
          total += chunk.value().view().size();
        }
        if (session->totalSize >= 0 && total != session->totalSize) {
          return json(422, {{s("success"), false}, {s("error"), s("Size mismatch")}});
        }
        // Takes in the chunks the timer has not reached yet. It must come before the comparison,
        // and since the loop above found no gap, it covers all of them.
        session->hashAhead();
        if (!session->sha256.isEmpty() && session->sha256 != session->digest.hex()) {
          return json(422, {{s("success"), false}, {s("error"), s("SHA-256 mismatch")}});
        }
        // The pieces list shares the same bodies, so no bytes are lost. The session itself stays,
        // so that a repeated completion can still find its media.
        session->chunks.clear();
        return store(session->mediaSfid, std::move(pieces), true);
      }
    }
    // Reached only with a kind outside the four above.
    return text(500, "");
  }
};

MediaUploadEndpoints::MediaUploadEndpoints(SimServer& server) : state_(std::make_shared<State>()) {
  const std::shared_ptr<State> state = state_;
  const SimServer* source = &server;
  server.route("POST", s("/incidents/upload-media"), [state, source](const SimRequest& request) {
    // Chunks and whole files share this path, so the session field in the body tells them apart.
    const bool chunk = request.body.contains("name=\"upload_session_id\"");
    SimReply reply = state->serve(*source, request, chunk ? Kind::chunk : Kind::single);
    // Hashed once the answer is out, while the client prepares its next chunk, as a server that
    // answers before it writes the chunk away.
    if (chunk) {
      // The server as context drops the call if it is destroyed first, and the weak pointer keeps
      // a waiting timer from prolonging the State's life.
      QTimer::singleShot(0, source, [weak = std::weak_ptr<State>(state)] {
        if (const std::shared_ptr<State> alive = weak.lock()) {
          for (State::Session& session : alive->sessions) session.hashAhead();
        }
      });
    }
    return reply;
  });
  server.route("POST", s("/incidents/upload-media/init"),
               [state, source](const SimRequest& request) { return state->serve(*source, request, Kind::init); });
  server.route("POST", s("/incidents/upload-media/complete"),
               [state, source](const SimRequest& request) { return state->serve(*source, request, Kind::complete); });
  for (const QString& path :
       {s("/incidents/upload-media"), s("/incidents/upload-media/init"), s("/incidents/upload-media/complete")}) {
    // Gives the server the text to sign for each path. It is built with the same functions as the
    // payload in serveNow(), and the two have to stay alike for the header digests to agree.
    server.signHeaderDigests(
        path, [](const SimRequest& request) { return canonicalPayload(textFields(parseMultipart(request))); });
  }
}

// after=2 and times=1 queue two normal answers and then the failure. Entries are added behind
// those already waiting, so a second call counts its "after" from the end of the queue.
void MediaUploadEndpoints::failNext(Kind kind, Failure failure, int times, int after) {
  for (int i = 0; i < after; ++i) state_->failures[kind].append(std::nullopt);
  for (int i = 0; i < times; ++i) state_->failures[kind].append(failure);
}

void MediaUploadEndpoints::answerLate(Kind kind, int delayMs, int times) {
  for (int i = 0; i < times; ++i) state_->delays[kind].append(delayMs);
}

// Chunks and completions for the old ids now get "Upload session not found". Stored files stay, so
// a new init for one of them is still answered as idempotent.
void MediaUploadEndpoints::dropSessions() { state_->sessions.clear(); }

QList<MediaUploadEndpoints::Upload> MediaUploadEndpoints::uploads() const {
  QList<Upload> all;
  for (const State::Received& received : std::as_const(state_->uploads)) {
    Upload upload = received.upload;
    // The first call copies the file out of its request body, and later calls share that copy.
    if (received.file) upload.file = received.file->bytes();
    all.append(upload);
  }
  return all;
}

// Filters the full list, so the files of the other kinds are copied out as well.
QList<MediaUploadEndpoints::Upload> MediaUploadEndpoints::uploads(Kind kind) const {
  QList<Upload> matching;
  for (const Upload& upload : uploads()) {
    if (upload.kind == kind) matching.append(upload);
  }
  return matching;
}

QList<MediaUploadEndpoints::StoredMedia> MediaUploadEndpoints::stored() const {
  QList<StoredMedia> media;
  for (const State::StoredFile& file : std::as_const(state_->stored)) {
    QByteArray bytes;
    // A file in one piece can use the copy that piece keeps; several pieces are joined anew on
    // each call, with the size reserved first to avoid regrowing a large block.
    if (file.pieces.size() == 1) {
      bytes = file.pieces.first().bytes();
    } else {
      qsizetype total = 0;
      for (const BodyPart& piece : file.pieces) total += piece.view().size();
      bytes.reserve(total);
      for (const BodyPart& piece : file.pieces) bytes += piece.view();
    }
    media.append({file.mediaId, file.mediaSfid, bytes, file.chunked});
  }
  return media;
}

// -1 means that nothing is stored under this id, while 0 is a stored empty file. Adding up the
// views avoids joining the pieces.
qint64 MediaUploadEndpoints::storedSize(qint64 mediaSfid) const {
  const State::StoredFile* file = state_->find(mediaSfid);
  if (!file) return -1;
  qint64 total = 0;
  for (const BodyPart& piece : file->pieces) total += piece.view().size();
  return total;
}

// Takes the first matching session in order of id. The result is empty both when there is no such
// session and when its completion has handed the chunks over.
QMap<int, QByteArray> MediaUploadEndpoints::sessionChunks(qint64 mediaSfid) const {
  for (const State::Session& session : std::as_const(state_->sessions)) {
    if (session.mediaSfid != mediaSfid) continue;
    QMap<int, QByteArray> chunks;
    for (auto chunk = session.chunks.cbegin(); chunk != session.chunks.cend(); ++chunk) {
      chunks.insert(chunk.key(), chunk.value().bytes());
    }
    return chunks;
  }
  return {};
}

// Names must match exactly, including case; an unknown one gives no value, so the caller can tell
// it from a failure.
std::optional<MediaUploadEndpoints::Failure> MediaUploadEndpoints::failureFromName(const QString& name) {
  static const QMap<QString, Failure> kNames{{s("401"), Failure::unauthorized},
                                             {s("404"), Failure::notFound},
                                             {s("413"), Failure::payloadTooLarge},
                                             {s("429"), Failure::tooManyRequests},
                                             {s("500"), Failure::serverError},
                                             {s("503"), Failure::unavailable},
                                             {s("hang"), Failure::hang},
                                             {s("html"), Failure::htmlPage},
                                             {s("empty"), Failure::emptyBody},
                                             {s("lost-reply"), Failure::lostReply},
                                             {s("invalid-session"), Failure::invalidSession404},
                                             {s("invalid-session-422"), Failure::invalidSession422},
                                             {s("invalid-session-503"), Failure::invalidSession503}};
  const auto found = kNames.find(name);
  return found == kNames.end() ? std::nullopt : std::optional<Failure>(*found);
}

std::optional<MediaUploadEndpoints::Kind> MediaUploadEndpoints::kindFromName(const QString& name) {
  static const QMap<QString, Kind> kNames{
      {s("single"), Kind::single}, {s("init"), Kind::init}, {s("chunk"), Kind::chunk}, {s("complete"), Kind::complete}};
  const auto found = kNames.find(name);
  return found == kNames.end() ? std::nullopt : std::optional<Kind>(*found);
}

}  // namespace keltrin::sim
