#include "ktr_server_sync/sync/sync_reader_profile.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>
#include <coroutine>
#include <deque>
#include <stdexcept>
#include <utility>

#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {
namespace {

// Lines of the profile copy. They name keys and columns, never a setting's value.
Q_LOGGING_CATEGORY(lcReaderProfile, "keltrin.reader_profile")

// A problem that ends a copy; its text names keys and columns, never a value.
class CopyError : public std::runtime_error {
 public:
  explicit CopyError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The store has a value the moment its setter returns; the write to disk finishes on its own.
// Most of a copy's writes go this way, so a profile of some hundred settings costs one write to
// disk rather than one each.
void handOver(QCoro::Task<bool> write) { (void)write; }

bool isMissingValue(const DbValue& value) { return !value.isValid() || value.isNull(); }

// A double's text as the rest of the reader writes it: the shortest text that reads back as the
// same double, in fixed notation from 1e-6 up to 1e21 with at least one fraction digit (15.0, not
// 15), otherwise in exponent notation (1e+21, 1.5e-7).
QString profileDoubleText(double value) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.')) text += QStringLiteral(".0");
    return text;
  }
  static const QRegularExpression paddedExponent(QStringLiteral("e([+-])0+(?=\\d)"));
  return QString::number(value, 'e', QLocale::FloatingPointShortest).replace(paddedExponent, QStringLiteral("e\\1"));
}

// A column's value as text; NULL gives the empty text.
QString textForm(const DbValue& value) {
  if (isMissingValue(value)) return {};
  switch (value.typeId()) {
    case QMetaType::LongLong:
      return QString::number(value.toLongLong());
    case QMetaType::Double:
      return profileDoubleText(value.toDouble());
    case QMetaType::QByteArray:
      return QString::fromUtf8(value.toByteArray());
    default:
      return value.toString();
  }
}

// The text form of a JSON value inside a list: texts without quotes, lists and objects with
// their elements separated by ", ".
QString jsonText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      const QVariant number = value.toVariant();
      return number.typeId() == QMetaType::LongLong ? QString::number(number.toLongLong())
                                                    : profileDoubleText(value.toDouble());
    }
    case QJsonValue::Array: {
      QStringList elements;
      for (const QJsonValue& element : value.toArray()) elements << jsonText(element);
      return QStringLiteral("[") + elements.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    case QJsonValue::Object: {
      QStringList members;
      const QJsonObject object = value.toObject();
      for (auto it = object.begin(); it != object.end(); ++it) members << it.key() + QStringLiteral(": ") + jsonText(*it);
      return QStringLiteral("{") + members.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      break;
  }
  return QStringLiteral("null");
}

QString typeName(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Object:
      return QStringLiteral("object");
    default:
      return QStringLiteral("undefined");
  }
}

// A member of the settings object, in the order the server wrote them.
struct Member {
  QString name;
  // Written with a fraction or an exponent (15.0, 1e3): a double, although Qt's JSON reads such
  // a whole number back as an integer.
  bool writtenAsDouble = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The members of a JSON object text (already known to be valid) in document order. QJsonObject
// only offers its members sorted by name, and the server's order decides which of two members
// writing the same key (a setting and a flag the copy derives) is stored last. A name written
// twice keeps its first place and, as in QJsonObject, its last value.
QList<Member> membersInDocumentOrder(const QByteArray& json) {
  QList<Member> members;
  QHash<QString, qsizetype> places;
  const qsizetype size = json.size();
  const auto stringEnd = [&](qsizetype quote) {
    qsizetype at = quote + 1;
    while (at < size && json[at] != '"') at += json[at] == '\\' ? 2 : 1;
    return at;
  };
  int depth = 0;
  bool expectName = false;
  for (qsizetype at = 0; at < size; ++at) {
    const char c = json[at];
    if (c == '"') {
      const qsizetype end = stringEnd(at);
      if (depth == 1 && expectName) {
        expectName = false;
        // Let the JSON parser undo the escapes of the name.
        QByteArray token("[");
        token += json.mid(at, end - at + 1);
        token += ']';
        const QString name = QJsonDocument::fromJson(token).array().at(0).toString();
        qsizetype value = end + 1;
        while (value < size && (isJsonSpace(json[value]) || json[value] == ':')) ++value;
        bool writtenAsDouble = false;
        for (qsizetype digit = value; digit < size; ++digit) {
          const char d = json[digit];
          if (d == '.' || d == 'e' || d == 'E') {
            writtenAsDouble = true;
          } else if (!isDigit(d) && d != '-' && d != '+') {
            break;
          }
        }
        if (const auto place = places.constFind(name); place != places.constEnd()) {
          members[*place].writtenAsDouble = writtenAsDouble;
        } else {
          places.insert(name, members.size());
          members.append({name, writtenAsDouble});
        }
      }
      at = end;
    } else if (c == '{' || c == '[') {
      ++depth;
      if (depth == 1) expectName = c == '{';
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expectName = true;
    }
  }
  return members;
}

struct Settings {
  QJsonObject object;
  QList<Member> members;
};

// json_settings: Base64 of the UTF-8 of a JSON object. Each step is strict: a text that is not
// all of it ends the copy rather than being read as something else.
Settings decodeSettings(const QString& encoded) {
  const QByteArray base64 = encoded.toUtf8();
  const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
  // Qt also accepts a text without its padding; the server always pads.
  if (!decoded || base64.size() % 4 != 0) throw CopyError(QStringLiteral("json_settings is not valid Base64"));
  const QByteArray& bytes = *decoded;

  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString text = utf8(bytes);
  if (utf8.hasError()) throw CopyError(QStringLiteral("json_settings is not valid UTF-8"));

  QJsonParseError error;
  const QByteArray json = text.toUtf8();
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) {
    throw CopyError(QStringLiteral("json_settings is not valid JSON: %1 at offset %2")
                        .arg(error.errorString())
                        .arg(error.offset));
  }
  if (!document.isObject()) throw CopyError(QStringLiteral("json_settings is not a JSON object"));

  Settings settings{document.object(), membersInDocumentOrder(json)};
  // The scan and the parser agree on every valid text; should they not, the parser's members
  // (sorted by name) are still all stored.
  bool agree = settings.members.size() == settings.object.size();
  for (const Member& member : settings.members) agree = agree && settings.object.contains(member.name);
  if (!agree) {
    settings.members.clear();
    for (const QString& name : settings.object.keys()) settings.members.append({name, false});
  }
  return settings;
}

// A LIKE pattern matching texts that contain `text`, with LIKE's own characters escaped by `\`.
QString containsPattern(QString text) {
  text.replace(u'\\', QStringLiteral("\\\\"));
  text.replace(u'%', QStringLiteral("\\%"));
  text.replace(u'_', QStringLiteral("\\_"));
  return QStringLiteral("%") + text + QStringLiteral("%");
}

void logInfo(const QString& line) { qCInfo(lcReaderProfile).noquote() << line; }
void logWarning(const QString& line) { qCWarning(lcReaderProfile).noquote() << line; }

// The stores every operation uses; loading them again costs nothing.
QCoro::Task<void> initStores() {
  co_await PreferenceHelper::instance().init();
  co_await ServerDetails::instance().init();
}

}  // namespace

// Lets one copy run at a time: the others wait in the order they arrived, without blocking the
// thread. A turn ends when the Turn a waiter received is destroyed, however its copy ends.
class SyncReaderProfile::SerialGate : public std::enable_shared_from_this<SerialGate> {
 public:
  class Turn {
   public:
    explicit Turn(std::shared_ptr<SerialGate> gate) : gate_(std::move(gate)) {}
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (gate_) gate_->leave();
    }

   private:
    std::shared_ptr<SerialGate> gate_;
  };

  class Entry {
   public:
    explicit Entry(std::shared_ptr<SerialGate> gate) : gate_(std::move(gate)) {}
    bool await_ready() noexcept {
      if (gate_->busy_) return false;
      gate_->busy_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { gate_->waiters_.push_back(waiter); }
    Turn await_resume() { return Turn(gate_); }

   private:
    std::shared_ptr<SerialGate> gate_;
  };

  Entry enter() { return Entry(shared_from_this()); }

 private:
  void leave() {
    if (waiters_.empty()) {
      busy_ = false;
      return;
    }
    // The gate stays busy: the turn passes straight to the next waiter, which resumes from the
    // event loop rather than inside the copy that is finishing.
    const std::coroutine_handle<> next = waiters_.front();
    waiters_.pop_front();
    if (QCoreApplication* application = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(application, [next] { next.resume(); }, Qt::QueuedConnection);
    } else {
      next.resume();
    }
  }

  bool busy_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

SyncReaderProfile::SyncReaderProfile()
    : boolKeys_{QStringLiteral("first_name_first"), QStringLiteral("last_name_first")},
      intKeys_{QStringLiteral("result_display_time"),
               QStringLiteral("inactivity_time"),
               QStringLiteral("soft_anti_passback_interval"),
               QStringLiteral("notify_last_sync_mins"),
               QStringLiteral("disable_scan_mins"),
               QStringLiteral("wipe_handheld_mins"),
               QStringLiteral("reauthentication_time"),
               QStringLiteral("device_time_sync_max_difference"),
               QStringLiteral("websocket_port"),
               QStringLiteral("logo_height"),
               QStringLiteral("mustering_group_id"),
               QStringLiteral("lock_device_after_minutes_not_connected_to_server"),
               QStringLiteral("event_duration_hours"),
               QStringLiteral("visitor_role_id"),
               QStringLiteral("trend_evaluation_method"),
               QStringLiteral("minimum_seconds_between_activities")},
      doubleKeys_{QStringLiteral("data_update_freq"), QStringLiteral("rfid_same_side_entry_check_under"),
                  QStringLiteral("rfid_smoothing_coefficient"), QStringLiteral("difference_required_to_process")},
      gate_(std::make_shared<SerialGate>()) {}

SyncReaderProfile& SyncReaderProfile::instance() {
  static SyncReaderProfile sync;
  return sync;
}

void SyncReaderProfile::reset() { gate_ = std::make_shared<SerialGate>(); }

const QString& SyncReaderProfile::profileQuery() {
  static const QString query = QStringLiteral(
      "SELECT r.id As reader_id, r.name As reader_name, r.guid As reader_guid, r.profile_id, r.door_id, "
      "r.mdm_profile_id, rp.name As rp_name, rp.mifare_key_a, rp.mifare_key_b, rp.mifare_settings, "
      "rp.json_settings, rp.muster_site_id, rp.mustering_site_zone_name, rp.mustering_site_zones, "
      "rp.websocket_port, rp.websocket_ssl, rp.wiegand_file_b64, r.ondrel_ip, r.ondrel_port, r.ondrel_key, "
      "r.ondrel_success, r.ondrel_response_type, r.ondrel_relay_sense, r.ondrel_debug, "
      "r.ondrel_enqueue_requests FROM reader_profiles As rp LEFT JOIN readers As r On rp.id = r.profile_id "
      "WHERE r.guid LIKE ? ESCAPE '\\' LIMIT 1");
  return query;
}

QCoro::Task<void> SyncReaderProfile::extractReaderProfileSettings(std::function<bool()> stillWanted) {
  const std::shared_ptr<SerialGate> gate = gate_;
  const SerialGate::Turn turn = co_await gate->enter();
  logInfo(QStringLiteral("Extracting ReaderProfile Settings......."));
  DatabaseInterface& database = DatabaseUtils::instance().server();
  co_await initStores();
  if (stillWanted && !stillWanted()) {
    logInfo(QStringLiteral("The reader profile copy is no longer wanted"));
    co_return;
  }
  const QString guid = ServerDetails::instance().getDeviceId().trimmed();
  DbRows rows;
  if (guid.isEmpty()) {
    // An empty pattern would match every reader, and this reader would take on another's door,
    // passwords and board key.
    logWarning(QStringLiteral("The stored device GUID is empty: no reader profile is copied"));
  } else {
    rows = database.rawQuery(profileQuery(), {containsPattern(guid)});
  }
  co_await copyProfile(std::move(rows), std::move(stillWanted));
}

QCoro::Task<void> SyncReaderProfile::extractDemoModeReaderProfile(DatabaseInterface& database) {
  const std::shared_ptr<SerialGate> gate = gate_;
  const SerialGate::Turn turn = co_await gate->enter();
  co_await initStores();
  const QString guid = BuildSecrets::current().demoReaderGuid.trimmed();
  DbRows rows;
  if (!guid.isEmpty()) rows = database.rawQuery(profileQuery(), {containsPattern(guid)});
  if (rows.isEmpty()) {
    logWarning(QStringLiteral("error in extractDemoModeReaderProfile - empty query result"));
    co_return;
  }
  const DbValue readerId = rows.first().value(QStringLiteral("reader_id"));
  const DbValue readerGuid = rows.first().value(QStringLiteral("reader_guid"));
  if (readerId.typeId() != QMetaType::LongLong) throw std::runtime_error("The demo reader's id is not an integer.");
  if (readerGuid.typeId() != QMetaType::QString) throw std::runtime_error("The demo reader's GUID is not a text.");
  ServerDetails& details = ServerDetails::instance();
  co_await details.setServerDeviceId(readerId.toLongLong());
  co_await details.setServerDeviceGUID(readerGuid.toString());
  logInfo(QStringLiteral("Extracting Demo Mode Reader Profile Data........"));
  co_await copyProfile(std::move(rows));
}

QCoro::Task<void> SyncReaderProfile::extractReaderProfileData(DbRows rows) {
  const std::shared_ptr<SerialGate> gate = gate_;
  const SerialGate::Turn turn = co_await gate->enter();
  co_await initStores();
  co_await copyProfile(std::move(rows));
}

QCoro::Task<bool> SyncReaderProfile::checkWiegandFileB64(const QString& wiegandFileB64, PreferenceHelper& preferences) {
  const bool updated = preferences.getString(QStringLiteral("wiegand_file_b64")) != wiegandFileB64;
  return preferences.setBool(QStringLiteral("wiegand_file_b64_updated"), updated);
}

QCoro::Task<void> SyncReaderProfile::copyProfile(DbRows rows, std::function<bool()> stillWanted) {
  if (rows.isEmpty()) {
    logWarning(QStringLiteral("error in extractReaderProfile- empty query result"));
    co_return;
  }
  const DbRow row = rows.first();
  PreferenceHelper& preferences = PreferenceHelper::instance();

  try {
    // The card keys first, each on disk before the next: a reader that stops here still reads
    // its cards.
    static const char* const cardKeys[] = {"mifare_key_a", "mifare_key_b", "mifare_settings"};
    for (const char* cardKey : cardKeys) {
      const QString key = QString::fromLatin1(cardKey);
      // A named task: GCC 12 can resume a freed frame when a temporary task is awaited in a
      // condition inside a try block.
      QCoro::Task<bool> write = preferences.setString(key, textForm(row.value(key)));
      if (!co_await std::move(write)) {
        throw CopyError(QStringLiteral("%1 could not be stored").arg(key));
      }
      if (stillWanted && !stillWanted()) {
        logInfo(QStringLiteral("The reader profile copy is no longer wanted"));
        co_return;
      }
    }

    const DbValue encoded = row.value(QStringLiteral("json_settings"));
    if (encoded.typeId() != QMetaType::QString) throw CopyError(QStringLiteral("json_settings is not a text"));
    if (encoded.toString().isEmpty()) {
      logInfo(QStringLiteral("json_settings is empty"));
      co_return;
    }
    const Settings settings = decodeSettings(encoded.toString());
    const QJsonObject& json = settings.object;

    bool isNumber = false;
    const qint64 mdmProfileId = textForm(row.value(QStringLiteral("mdm_profile_id"))).toLongLong(&isNumber);
    handOver(preferences.setInt(QStringLiteral("mdm_profile_id"), isNumber ? mdmProfileId : -1));

    // The reader's own settings, unless the profile object carries them.
    enum class Kind { Text, Integer, IsOne, TextForm, WiegandFile };
    static const std::pair<const char*, Kind> columns[] = {
        {"reader_name", Kind::Text},
        {"rp_name", Kind::Text},
        {"profile_id", Kind::Integer},
        {"muster_site_id", Kind::Integer},
        {"mustering_site_zone_name", Kind::Text},
        {"mustering_site_zones", Kind::Text},
        {"websocket_port", Kind::Integer},
        {"websocket_ssl", Kind::IsOne},
        {"door_id", Kind::Integer},
        {"wiegand_file_b64", Kind::WiegandFile},
        {"ondrel_ip", Kind::TextForm},
        {"ondrel_port", Kind::TextForm},
        {"ondrel_key", Kind::TextForm},
        {"ondrel_success", Kind::TextForm},
        {"ondrel_response_type", Kind::TextForm},
        {"ondrel_relay_sense", Kind::IsOne},
        {"ondrel_debug", Kind::IsOne},
        {"ondrel_enqueue_requests", Kind::IsOne},
    };
    for (const auto& [name, kind] : columns) {
      const QString key = QString::fromLatin1(name);
      if (json.contains(key)) continue;
      const DbValue value = row.value(key);
      switch (kind) {
        case Kind::Text:
        case Kind::WiegandFile:
          if (value.typeId() != QMetaType::QString) throw CopyError(QStringLiteral("column %1 is not a text").arg(key));
          if (kind == Kind::WiegandFile) handOver(checkWiegandFileB64(value.toString(), preferences));
          handOver(preferences.setString(key, value.toString()));
          break;
        case Kind::Integer:
          if (value.typeId() != QMetaType::LongLong) {
            throw CopyError(QStringLiteral("column %1 is not an integer").arg(key));
          }
          handOver(preferences.setInt(key, value.toLongLong()));
          break;
        case Kind::IsOne: {
          const bool one = (value.typeId() == QMetaType::LongLong && value.toLongLong() == 1) ||
                           (value.typeId() == QMetaType::Double && value.toDouble() == 1.0);
          handOver(preferences.setBool(key, one));
          break;
        }
        case Kind::TextForm:
          handOver(preferences.setString(key, textForm(value)));
          break;
      }
    }

    // Every member of the profile object under its own name, in the server's order.
    for (const Member& member : settings.members) {
      const QString& name = member.name;
      const QJsonValue value = json.value(name);
      switch (value.type()) {
        case QJsonValue::String: {
          const QString text = value.toString();
          if (name == QLatin1String("wiegand_file_b64") || name == QLatin1String("muster_custom_list_sql")) {
            const bool updated = preferences.getString(name) != text;
            handOver(preferences.setBool(name + QStringLiteral("_updated"), updated));
          }
          bool parsed = false;
          if (boolKeys_.contains(name)) {
            const qint64 number = text.toLongLong(&parsed);
            handOver(preferences.setBool(name, parsed && number == 1));
          } else if (intKeys_.contains(name)) {
            const qint64 number = text.toLongLong(&parsed);
            handOver(preferences.setInt(name, parsed ? number : -1));
          } else if (doubleKeys_.contains(name)) {
            const double number = text.toDouble(&parsed);
            // The store keeps numbers as JSON, which has no NaN or infinity.
            handOver(preferences.setDouble(name, parsed && std::isfinite(number) ? number : 0.0));
          } else {
            handOver(preferences.setString(name, text));
          }
          break;
        }
        case QJsonValue::Double: {
          const QVariant number = value.toVariant();
          if (member.writtenAsDouble || number.typeId() != QMetaType::LongLong || doubleKeys_.contains(name)) {
            handOver(preferences.setDouble(name, value.toDouble()));
          } else {
            if (name == QLatin1String("selected_partition_id")) {
              const bool changed = preferences.getInt(name) != number.toLongLong();
              handOver(preferences.setBool(QStringLiteral("partition_id_changed"), changed));
            }
            handOver(preferences.setInt(name, number.toLongLong()));
          }
          break;
        }
        case QJsonValue::Bool:
          handOver(preferences.setBool(name, value.toBool()));
          break;
        case QJsonValue::Array:
          try {
            handOver(preferences.setString(name, jsonText(value)));
          } catch (const std::exception& error) {
            logWarning(QStringLiteral("Saving list error in list ") + name + QStringLiteral(" as string Exception: ") +
                       QString::fromUtf8(error.what()));
          }
          break;
        case QJsonValue::Null:
        case QJsonValue::Object:
        case QJsonValue::Undefined:
          logInfo(QStringLiteral("Unsaved value ") + name + QStringLiteral(" ") + typeName(value));
          break;
      }
    }

    handOver(ServerDetails::instance().setMaxActivitySyncSize(
        preferences.getInt(QStringLiteral("max_activity_size"))));

    logInfo(QStringLiteral("ReaderProfileChangeStream....."));
    ReaderProfileChangeStream::instance().setStatus();
  } catch (const std::exception& error) {
    logWarning(QStringLiteral("getJsonSettings Exception: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace ktr
