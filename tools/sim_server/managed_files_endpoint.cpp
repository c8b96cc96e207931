/*
 * Serves files by id under one GET route and keeps a record of each request with the result of its
 * digest checks. The route's handler parses the raw query, rebuilds the text the form digest
 * should sign, records the request, and then answers 401, the missing reply or the file. The
 * endpoint object and the handler share one State, so files and settings changed later apply from
 * the next request on, and the handler keeps that State alive by itself.
 */
#include "tools/sim_server/managed_files_endpoint.h"
#include "ktr_server_sync/helpers/text_literal.h"

#include <QUrl>

namespace keltrin::sim {
namespace {

using ktr::s;

SimReply plainText(int status, const QByteArray& body) {
  SimReply reply;
  reply.status = status;
  reply.body = body;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  return reply;
}

// The plus signs must go first: "a%2Bb+c" becomes "a+b c", while decoding %2B first would turn
// that plus into a blank too.
QString formDecoded(QByteArray value) {
  value.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

}  // namespace

struct ManagedFilesEndpoint::State {
  struct File {
    QString name;
    QByteArray content;
  };
  QHash<QString, File> files;
  SimReply missing = plainText(404, "not found");
  std::optional<bool> checkCredential;  // none: whether the server checks digests
  QList<Record> records;
};

ManagedFilesEndpoint::ManagedFilesEndpoint(SimServer& server) : state_(std::make_shared<State>()) {
  SimServer* owner = &server;
  std::shared_ptr<State> state = state_;
  server.route("GET", s("/managed-devices/file"), [owner, state](const SimRequest& request) {
    Record record;
    record.request = request;
    // The server reads the values form-decoded and signs them as they are, unencoded.
    const QByteArray target = request.rawTarget;
    const qsizetype mark = target.indexOf('?');
    QString id;
    QString readerId;
    QString readerGuid;
    std::optional<QString> credential;
    // Without a "?" the rest is empty and splits into one empty piece, which the check for "="
    // skips.
    for (const QByteArray& pair : target.mid(mark < 0 ? target.size() : mark + 1).split('&')) {
      const qsizetype equals = pair.indexOf('=');
      if (equals < 0) continue;
      const QByteArray key = pair.left(equals);
      const QString value = formDecoded(pair.mid(equals + 1));
      if (key == "id") id = value;
      if (key == "reader_id") readerId = value;
      if (key == "reader_guid") readerGuid = value;
      if (key == "credential") credential = value;
    }
    // The order is fixed here, not taken from the request: "?reader_id=7&id=a%20b" gives
    // "/managed-devices/file?id=a b&reader_id=7". A reader_guid counts when reader_id is empty.
    record.signedText = s("/managed-devices/file?id=") + id;
    if (!readerId.isEmpty()) {
      record.signedText += s("&reader_id=") + readerId;
    } else if (!readerGuid.isEmpty()) {
      record.signedText += s("&reader_guid=") + readerGuid;
    }
    record.formDigestPresent = credential.has_value();
    record.formDigestValid = credential && *credential == owner->formDigest(record.signedText);
    record.headerDigestValid = request.header("credential_2") == owner->headerDigest(QString()).toLatin1();
    // Appended before any refusal, so records() also shows requests answered with 401 or 404.
    state->records.append(record);

    const bool check = state->checkCredential.value_or(owner->checksDigests());
    // The header digest is required, but a request without a credential parameter passes;
    // formDigestPresent tells the two cases apart.
    if (check && (!record.headerDigestValid || (credential && !record.formDigestValid))) {
      return plainText(401, "invalid credential");
    }
    const auto file = state->files.constFind(id);
    if (file == state->files.constEnd()) return state->missing;
    SimReply reply;
    reply.body = file->content;
    reply.headers = {{"Content-Type", "application/octet-stream"},
                     {"Content-Disposition", "attachment; filename=\"" + file->name.toUtf8() + "\""}};
    return reply;
  });
}

// An id added twice keeps the later name and content.
void ManagedFilesEndpoint::addFile(const QString& id, const QString& name, const QByteArray& content) {
  state_->files.insert(id, {name, content});
}

void ManagedFilesEndpoint::setMissingReply(SimReply reply) { state_->missing = std::move(reply); }

void ManagedFilesEndpoint::setCheckCredential(bool check) { state_->checkCredential = check; }

QList<ManagedFilesEndpoint::Record> ManagedFilesEndpoint::records() const { return state_->records; }

SimReply ManagedFilesEndpoint::redirect(const QString& location) {
  SimReply reply;
  reply.status = 302;
  reply.headers = {{"Location", location.toUtf8()}};
  return reply;
}

}  // namespace keltrin::sim
