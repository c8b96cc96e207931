#include "host/linux/keychain_secure_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace host {

namespace {

void prepare(QKeychain::Job& job, const QString& key) {
  // The job lives in the coroutine's frame; deleting itself would free it twice.
  job.setAutoDelete(false);
  // QKeychain's fallback writes an unprotected settings file without saying so.
  job.setInsecureFallback(false);
  job.setKey(key);
}

// Starts the job and waits for its end. A backend may finish the job before start() returns,
// so the end is noted by a connection made before the start as well.
QCoro::Task<void> run(QKeychain::Job& job) {
  bool finished = false;
  const auto noted = QObject::connect(&job, &QKeychain::Job::finished, &job, [&finished] { finished = true; });
  job.start();
  if (!finished) co_await qCoro(&job, &QKeychain::Job::finished);
  QObject::disconnect(noted);
}

// The job's own description of what went wrong; QKeychain never puts a value into it.
[[noreturn]] void fail(const char* what, const QKeychain::Job& job) {
  throw vane::SecureStoreError(QStringLiteral("The keychain cannot %1 the entry %2: %3")
                                   .arg(QString::fromLatin1(what), job.key(), job.errorString())
                                   .toStdString());
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
  QKeychain::ReadPasswordJob job(service_);
  prepare(job, key);
  co_await run(job);
  switch (job.error()) {
    case QKeychain::NoError:
      co_return job.textData();
    case QKeychain::EntryNotFound:
      co_return std::nullopt;
    default:
      fail("read", job);
  }
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
  QKeychain::WritePasswordJob job(service_);
  prepare(job, key);
  job.setTextData(value);
  co_await run(job);
  if (job.error() != QKeychain::NoError) fail("write", job);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
  QKeychain::DeletePasswordJob job(service_);
  prepare(job, key);
  co_await run(job);
  if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) fail("remove", job);
}

}  // namespace host
