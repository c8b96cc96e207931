/*
 * Turns stored preferences into the fields of a reader-profile snapshot. The constructor walks the
 * settings table and calls safeGet for each row, which picks the getter for the row's kind; each
 * getter goes through readOr, where a throwing store read becomes a warning and a fallback value.
 * The preference store must therefore be loaded before a model is built, or the snapshot holds
 * nothing but fallbacks. The field list comes from the same table, so its entries match the
 * members.
 */
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

#include <QLoggingCategory>

#include <exception>

#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcProfileModel, "keltrin.reader_profile")

// The line names the key and the store's complaint, never a value: several settings are
// passwords or keys.
void reportReadFailure(const char* typeName, const QString& key, const QString& error) {
  // With a store that is not loaded, reading door_id gives: Error reading int for key 'door_id':
  // The preference store has not been initialized.
  const QString line = QStringLiteral("Error reading ") + QLatin1StringView(typeName) + QStringLiteral(" for key '") +
                       key + QStringLiteral("': ") + error;
  qCWarning(lcProfileModel).noquote() << line;
}

// Runs one store read; any failure (in practice: the store is not loaded yet) is reported and
// answered with `fallback`.
template <class T, class Read>
T readOr(const char* typeName, const QString& key, T fallback, Read read) {
  try {
    return read(PreferenceHelper::instance(), key);
  } catch (const std::exception& error) {
    reportReadFailure(typeName, key, QString::fromUtf8(error.what()));
  } catch (...) {
    reportReadFailure(typeName, key, QStringLiteral("unknown error"));
  }
  return fallback;
}

}  // namespace

template <ReaderProfileModel::Kind K>
ReaderProfileModel::ValueOf<K> ReaderProfileModel::safeGet(const QString& key) {
  if constexpr (K == Kind::Bool) {
    return safeGetBool(key);
  } else if constexpr (K == Kind::Int) {
    return safeGetInt(key);
  } else if constexpr (K == Kind::Double) {
    return safeGetDouble(key);
  } else {
    return safeGetString(key);
  }
}

ReaderProfileModel::ReaderProfileModel() {
#define KTR_READER_PROFILE_LOAD(name, setter, key, kind) name##_ = safeGet<Kind::kind>(QStringLiteral(key));
  KTR_READER_PROFILE_FIELDS(KTR_READER_PROFILE_LOAD)
#undef KTR_READER_PROFILE_LOAD
}

ReaderProfileModel ReaderProfileModel::initialData() { return ReaderProfileModel(); }

const QList<ReaderProfileModel::FieldInfo>& ReaderProfileModel::fields() {
  // Built on the first call and kept for the process, so the returned reference stays valid. The
  // lambdas capture nothing, which lets them convert to plain function pointers.
  static const QList<FieldInfo> all = {
#define KTR_READER_PROFILE_INFO(name, setter, key, kind)            \
  FieldInfo{QStringLiteral(#name), QStringLiteral(key), Kind::kind, \
            [](const ReaderProfileModel& model) { return QVariant::fromValue(model.name##_); }},
      KTR_READER_PROFILE_FIELDS(KTR_READER_PROFILE_INFO)
#undef KTR_READER_PROFILE_INFO
  };
  return all;
}

qint64 ReaderProfileModel::reAuthenticationTime() { return safeGetInt(QStringLiteral("reauthentication_time")); }

qint64 ReaderProfileModel::webSocketPort() {
  const qint64 port = safeGetInt(QStringLiteral("websocket_port"));
  // Port 8443 is returned as it is; 0 or below, which includes the 0 readOr gives after a failed
  // read, goes on to the edition default.
  if (port > 0) return port;
  // `server_type` is the server details' setting, kept in the same store; reading the key here
  // spares the profile a dependency on the server details.
  return safeGetString(QStringLiteral("server_type")) == QLatin1StringView("MERIDOX") ? 6001 : 30001;
}

bool ReaderProfileModel::useTextSize() { return safeGetBool(QStringLiteral("use_text_size")); }

bool ReaderProfileModel::safeGetBool(const QString& key) {
  return readOr("bool", key, false, [](const PreferenceHelper& store, const QString& k) { return store.getBool(k); });
}

qint64 ReaderProfileModel::safeGetInt(const QString& key) {
  // The fallback is written qint64{0} because it sets T: a plain 0 would make T an int and cut a
  // stored 5000000000 to 705032704.
  return readOr("int", key, qint64{0}, [](const PreferenceHelper& store, const QString& k) { return store.getInt(k); });
}

double ReaderProfileModel::safeGetDouble(const QString& key) {
  return readOr("double", key, 0.0, [](const PreferenceHelper& store, const QString& k) { return store.getDouble(k); });
}

QString ReaderProfileModel::safeGetString(const QString& key) {
  return readOr("string", key, QString(),
                [](const PreferenceHelper& store, const QString& k) { return store.getString(k); });
}

}  // namespace ktr
