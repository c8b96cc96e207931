// The preference store: typed values in memory, one JSON file for the ordinary ones, the secure
// store for the secret ones.
//
// The file keeps each value with its kind, so an integer 5, a text "5" and a double 5.0 are still
// three different values after a restart:
//   {"version":1,
//    "values":{"door_id":{"t":"int","v":"5"},"server_address":{"t":"text","v":"10.0.0.2"}, ...},
//    "secretKeys":["pass_admin","setup_password"]}
// Integers are written as decimal text because a JSON number is a double and holds only 53 bits;
// doubles as their shortest exact text ("0.1", "1e+21", "NaN", "-Infinity").
//
// The secure store also keeps the names of the secret keys outside the fixed list
// ("preferences.secret_keys", a JSON list): a file that has to be set aside must not take with it
// the only record of which password entries exist, or clear() could never remove them.

#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/helpers/private_permissions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <coroutine>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorofuture.h>

#include "vane/secure_store.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcPreferences, "keltrin.preferences")

constexpr int kFileVersion = 1;

// One stored value; the alternative is its kind.
using Value = std::variant<QString, qint64, bool, double, QStringList>;

// The kind tags of the file and of the secure entries, in the order of Value's alternatives.
constexpr const char* kKindTags[] = {"text", "int", "bool", "double", "list"};
static_assert(std::size(kKindTags) == std::variant_size_v<Value>);

// The secret keys besides the operator and mode passwords ("pass_..."): these values are
// passwords, credentials and keys (of the device, the cards and the boards), so they live in the
// secure store and never in the preference file. The one list of them.
// PENDING_APPROVAL_CTX is the enrolment waiting for approval, whose registration token lets a
// device register with the server.
const QStringList& explicitSecretKeys() {
  static const QStringList keys{
      QStringLiteral("setup_password"),     QStringLiteral("server_device_credentials"),
      QStringLiteral("reader_credential"),  QStringLiteral("mifare_key_a"),
      QStringLiteral("mifare_key_b"),       QStringLiteral("ondrel_key"),
      QStringLiteral("mdm_approval_token"), QStringLiteral("approval_token"),
      QStringLiteral("PENDING_APPROVAL_CTX"),
  };
  return keys;
}

// Secret keys that earlier builds kept in the preference file. Found there, such a value is
// moved to the secure store rather than dropped: it is the reader's own, not one planted.
bool keptInTheFileByEarlierBuilds(const QString& key) { return key == QLatin1String("PENDING_APPROVAL_CTX"); }

QString secureEntry(const QString& key) { return QStringLiteral("preference.") + key; }

// Not a preference's entry: those all begin "preference.".
const QString kSecretNamesEntry = QStringLiteral("preferences.secret_keys");

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// ---- Numbers as text -------------------------------------------------------------------------

// The text form of a double the reader has always shown: the shortest text that reads back
// as the same double, in fixed notation from 1e-6 up to 1e21 with at least one fraction digit
// ("1.0", "2.5", "0.000001", "100000000000000000000.0"), otherwise in exponent notation ("1e+21",
// "1.5e-7"); "NaN", "Infinity", "-Infinity".
QString doubleText(double value) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  if (value == 0.0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

  char buffer[64];
  const auto converted = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
  const QString scientific = QString::fromLatin1(buffer, converted.ptr - buffer);  // "-1.2345e+02"
  const qsizetype e = scientific.indexOf(u'e');
  QString mantissa = scientific.left(e);
  const int exponent = scientific.mid(e + 1).toInt();
  const bool negative = mantissa.startsWith(u'-');
  if (negative) mantissa.remove(0, 1);
  const QString digits = mantissa.remove(u'.');  // significant digits, no leading zero
  const qsizetype count = digits.size();
  // The decimal point sits after `point` digits: 0.d1d2d3 x 10^point.
  const int point = exponent + 1;

  QString text;
  if (point > -6 && point <= 21) {
    if (point <= 0) {
      text = QStringLiteral("0.") + QString(-point, u'0') + digits;
    } else if (point >= count) {
      text = digits + QString(point - count, u'0') + QStringLiteral(".0");
    } else {
      text = digits.left(point) + u'.' + digits.mid(point);
    }
  } else {
    text = digits.left(1);
    if (count > 1) text += u'.' + digits.mid(1);
    text += u'e';
    if (exponent >= 0) text += u'+';
    text += QString::number(exponent);
  }
  if (negative) text.prepend(u'-');
  return text;
}

// A decimal real number: an optional sign, then "NaN", "Infinity" or digits with an optional
// point and exponent ("12", "12.6", ".5", "5.", "1e3", "-2.5E-3"); surrounding white space is
// ignored. Nothing for any other text (hexadecimal included). Out-of-range values become an
// infinity or a zero, as a reader of such numbers expects.
std::optional<double> parseDouble(const QString& input) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^([+-]?)(?:(NaN)|(Infinity)|([0-9]*)(?:\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?)$)"));
  const QString text = input.trimmed();
  const auto match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const bool negative = match.capturedView(1) == u"-";
  if (match.hasCaptured(2)) return std::numeric_limits<double>::quiet_NaN();
  if (match.hasCaptured(3)) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  const QString whole = match.captured(4);
  const QString fraction = match.captured(5);
  if (whole.isEmpty() && fraction.isEmpty()) return std::nullopt;  // "", ".", "e5"

  const QByteArray unsigned_ = text.mid(match.capturedStart(4)).toLatin1();
  double value = 0.0;
  const auto parsed = std::from_chars(unsigned_.constData(), unsigned_.constData() + unsigned_.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: which one follows from the position of the first significant digit.
    const QString digits = whole + fraction;
    const qsizetype firstSignificant = digits.indexOf(QRegularExpression(QStringLiteral("[1-9]")));
    if (firstSignificant < 0) {
      value = 0.0;
    } else {
      const QString exponentText = match.captured(6);
      bool exponentFits = true;
      qint64 exponent = exponentText.isEmpty() ? 0 : exponentText.toLongLong(&exponentFits);
      // Beyond 64 bits only the exponent's sign matters.
      if (!exponentFits) exponent = exponentText.startsWith(u'-') ? -1'000'000'000 : 1'000'000'000;
      exponent = std::clamp<qint64>(exponent, -1'000'000'000, 1'000'000'000);
      const qint64 magnitude = qint64(whole.size()) - firstSignificant + exponent;
      value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else if (parsed.ec != std::errc() || parsed.ptr != unsigned_.constData() + unsigned_.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// An integer: an optional sign, then decimal digits or "0x" and hexadecimal digits; surrounding
// white space is ignored. Nothing for any other text or one beyond 64 bits.
std::optional<qint64> parseInteger(const QString& input, bool allowHex = true) {
  static const QRegularExpression pattern(QStringLiteral(R"(^([+-]?)(?:0[xX]([0-9a-fA-F]+)|([0-9]+))$)"));
  const auto match = pattern.match(input.trimmed());
  if (!match.hasMatch() || (!allowHex && match.hasCaptured(2))) return std::nullopt;
  const bool negative = match.capturedView(1) == u"-";
  bool ok = false;
  const quint64 magnitude =
      match.hasCaptured(2) ? match.captured(2).toULongLong(&ok, 16) : match.captured(3).toULongLong(&ok, 10);
  if (!ok) return std::nullopt;
  constexpr quint64 kMaxPositive = quint64(std::numeric_limits<qint64>::max());
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return qint64(magnitude);
}

// Halves away from zero (2.5 -> 3, -2.5 -> -3). A NaN or an infinity has no integer value and
// gives the integer fallback -1; finite values beyond 64 bits stop at the nearest limit.
qint64 roundToInteger(double value) {
  if (!std::isfinite(value)) return -1;
  const double rounded = std::round(value);
  // 2^63 is exactly representable; every double below it converts without overflow.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return qint64(rounded);
}

// ---- Conversions of the getters ---------------------------------------------------------------

bool toBool(const Value* value) {
  if (!value) return false;
  if (const auto* b = std::get_if<bool>(value)) return *b;
  if (const auto* i = std::get_if<qint64>(value)) return *i != 0;
  if (const auto* d = std::get_if<double>(value)) return *d != 0.0;  // a NaN is not 0.0
  if (const auto* s = std::get_if<QString>(value)) {
    static const QSet<QString> kTrue{QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes"),
                                     QStringLiteral("y"), QStringLiteral("on")};
    return kTrue.contains(s->trimmed().toLower());
  }
  return false;
}

qint64 toInteger(const Value* value) {
  if (!value) return -1;
  if (const auto* i = std::get_if<qint64>(value)) return *i;
  if (const auto* d = std::get_if<double>(value)) return roundToInteger(*d);
  if (const auto* s = std::get_if<QString>(value)) {
    if (const auto integer = parseInteger(*s)) return *integer;
    if (const auto real = parseDouble(*s)) return roundToInteger(*real);
    return -1;
  }
  if (const auto* b = std::get_if<bool>(value)) return *b ? 1 : 0;
  return -1;
}

double toDouble(const Value* value) {
  if (!value) return 0.0;
  if (const auto* d = std::get_if<double>(value)) return *d;
  if (const auto* i = std::get_if<qint64>(value)) return double(*i);
  if (const auto* s = std::get_if<QString>(value)) return parseDouble(*s).value_or(0.0);
  if (const auto* b = std::get_if<bool>(value)) return *b ? 1.0 : 0.0;
  return 0.0;
}

QString toText(const Value* value) {
  if (!value) return {};
  if (const auto* s = std::get_if<QString>(value)) return *s;
  if (const auto* i = std::get_if<qint64>(value)) return QString::number(*i);
  if (const auto* d = std::get_if<double>(value)) return doubleText(*d);
  if (const auto* b = std::get_if<bool>(value)) return *b ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

// ---- Tagged encoding, shared by the file and the secure entries --------------------------------

QJsonObject encode(const Value& value) {
  QJsonValue encoded;
  switch (value.index()) {
    case 0: encoded = std::get<QString>(value); break;
    case 1: encoded = QString::number(std::get<qint64>(value)); break;
    case 2: encoded = std::get<bool>(value); break;
    case 3: encoded = doubleText(std::get<double>(value)); break;
    case 4: encoded = QJsonArray::fromStringList(std::get<QStringList>(value)); break;
  }
  return {{QStringLiteral("t"), QString::fromLatin1(kKindTags[value.index()])}, {QStringLiteral("v"), encoded}};
}

// Nothing when the entry is not one this store writes.
std::optional<Value> decode(const QJsonValue& entry) {
  if (!entry.isObject()) return std::nullopt;
  const QJsonObject object = entry.toObject();
  const QString tag = object.value(QStringLiteral("t")).toString();
  const QJsonValue v = object.value(QStringLiteral("v"));
  if (tag == QLatin1String("text") && v.isString()) return Value(std::in_place_type<QString>, v.toString());
  if (tag == QLatin1String("bool") && v.isBool()) return Value(std::in_place_type<bool>, v.toBool());
  if (tag == QLatin1String("int") && v.isString()) {
    if (const auto integer = parseInteger(v.toString(), false)) return Value(std::in_place_type<qint64>, *integer);
  } else if (tag == QLatin1String("double") && v.isString()) {
    if (const auto real = parseDouble(v.toString())) return Value(std::in_place_type<double>, *real);
  } else if (tag == QLatin1String("list") && v.isArray()) {
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
      if (!item.isString()) return std::nullopt;
      list.append(item.toString());
    }
    return Value(std::in_place_type<QStringList>, std::move(list));
  }
  return std::nullopt;
}

// ---- Completion -------------------------------------------------------------------------------

// A success flag that appears once and that any number of coroutines wait for; they resume in the
// order they started waiting.
class Completion {
 public:
  void complete(bool success) {
    result_ = success;
    const auto waiters = std::exchange(waiters_, {});
    for (const auto waiter : waiters) waiter.resume();
  }

  auto operator co_await() {
    struct Awaiter {
      Completion& completion;
      bool await_ready() const noexcept { return completion.result_.has_value(); }
      void await_suspend(std::coroutine_handle<> waiter) { completion.waiters_.push_back(waiter); }
      bool await_resume() const { return *completion.result_; }
    };
    return Awaiter{*this};
  }

 private:
  std::optional<bool> result_;
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace

// ---- State ------------------------------------------------------------------------------------

// The operator and mode passwords ("pass_...") and the list of explicitSecretKeys().
bool PreferenceHelper::isSecretKey(const QString& key) {
  static const QSet<QString> kExplicit(explicitSecretKeys().cbegin(), explicitSecretKeys().cend());
  return key.startsWith(QLatin1String("pass_")) || kExplicit.contains(key);
}

struct PreferenceHelper::State : std::enable_shared_from_this<State> {
  explicit State(const Collaborators& collaborators)
      : filePath(collaborators.filePath), secureStore(collaborators.secureStore) {}

  const QString filePath;
  const std::shared_ptr<vane::SecureStore> secureStore;

  bool loaded = false;
  // reset() dropped this store: work still under way finishes without touching the file or the
  // secure store, since a new store may own them by now.
  bool detached = false;
  // Completes the init calls that arrive while the first one is loading.
  std::shared_ptr<Completion> loading;

  QHash<QString, Value> values;

  // Memory differs from the file: a write is pending or the last one failed.
  bool dirty = false;
  // Counts the writes handed to the file writer; the last one tells whether memory is in the file.
  quint64 writesStarted = 0;
  // The write every setter of this event-loop turn waits for; empty when none is scheduled.
  std::shared_ptr<Completion> pendingWrite;

  // Secure-store operations run one at a time in call order, so the entry ends as memory does.
  std::shared_ptr<Completion> secureTail;
  // Secret keys whose entry the last attempt failed to bring up to date.
  QSet<QString> unsyncedSecrets;
  // The names the secure store's list of secret keys holds, as far as known; and whether the
  // last attempt to bring it up to date failed.
  QStringList storedSecretNames;
  bool secretNamesUnsynced = false;
  // Secrets the file held in the clear that move to the secure store while loading.
  QStringList movingFromFile;

  const Value* find(const QString& key) const {
    const auto found = values.constFind(key);
    return found == values.constEnd() ? nullptr : &found.value();
  }

  QCoro::Task<void> load();
  void readFile(QStringList& secretNames);
  void setAside(const QString& reason);

  std::shared_ptr<Completion> scheduleWrite();
  void writeScheduled();
  QByteArray fileContent() const;

  QCoro::Task<bool> set(QString key, std::optional<Value> value);
  QCoro::Task<std::shared_ptr<Completion>> enterSecureQueue();
  void leaveSecureQueue(const std::shared_ptr<Completion>& turn, bool success);
  QCoro::Task<bool> syncSecret(QString key);
  QStringList wantedSecretNames() const;
  QCoro::Task<bool> syncSecretNames();
  QCoro::Task<bool> clearAll();
  QCoro::Task<bool> flushAll();
};

// ---- Loading ----------------------------------------------------------------------------------

QCoro::Task<void> PreferenceHelper::State::load() {
  auto self = shared_from_this();
  QStringList secretNames = explicitSecretKeys();
  readFile(secretNames);
  if (const std::optional<QString> listed = co_await secureStore->read(kSecretNamesEntry)) {
    const QJsonDocument document = QJsonDocument::fromJson(listed->toUtf8());
    for (const QJsonValue& name : document.array()) {
      if (name.isString() && PreferenceHelper::isSecretKey(name.toString())) storedSecretNames.append(name.toString());
    }
    if (!document.isArray()) {
      qCWarning(lcPreferences).noquote() << "The list of secret preference keys is damaged; it is written again.";
    }
    secretNames += storedSecretNames;
  }
  secretNames.removeDuplicates();
  for (const QString& key : std::as_const(secretNames)) {
    // A store that cannot be read fails the load: running on with passwords silently missing
    // would look like a reader without passwords.
    const std::optional<QString> stored = co_await secureStore->read(secureEntry(key));
    if (!stored) continue;
    const auto value = decode(QJsonDocument::fromJson(stored->toUtf8()).object());
    if (!value) {
      qCWarning(lcPreferences).noquote() << "The secure entry of the preference " + key + " is damaged; it is ignored.";
      continue;
    }
    values.insert(key, *value);
    // The secure store's entry is the newer one; the file's copy only goes.
    movingFromFile.removeAll(key);
  }
  // Into the secure store first; the file loses its copy with the write that follows the load. A
  // store that refuses keeps the value in memory, retried by flush().
  for (const QString& key : std::exchange(movingFromFile, {})) {
    qCInfo(lcPreferences).noquote() << "The preference " + key + " moves from the preference file to the secure store.";
    QCoro::Task<bool> moving = syncSecret(key);
    co_await std::move(moving);
  }
}

// Reads the file into `values` and adds the secret keys it names to `secretNames`.
void PreferenceHelper::State::readFile(QStringList& secretNames) {
  QFile file(filePath);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("The preference file " + filePath.toStdString() +
                             " cannot be read: " + file.errorString().toStdString());
  }
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
  file.close();
  if (parseError.error != QJsonParseError::NoError) return setAside(parseError.errorString());

  const QJsonObject root = document.object();
  if (!document.isObject() || root.value(QStringLiteral("version")).toInt() != kFileVersion ||
      !root.value(QStringLiteral("values")).isObject()) {
    return setAside(QStringLiteral("not a preference file of version %1").arg(kFileVersion));
  }
  const QJsonValue names = root.value(QStringLiteral("secretKeys"));
  if (!names.isUndefined() && !names.isArray()) return setAside(QStringLiteral("secretKeys is not a list"));

  QHash<QString, Value> fileValues;
  QStringList moving;
  const QJsonObject entries = root.value(QStringLiteral("values")).toObject();
  for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
    const auto value = decode(it.value());
    if (!value) return setAside(QStringLiteral("the entry of ") + it.key() + QStringLiteral(" is damaged"));
    if (PreferenceHelper::isSecretKey(it.key()) && keptInTheFileByEarlierBuilds(it.key())) {
      fileValues.insert(it.key(), *value);
      moving.append(it.key());
      dirty = true;
      continue;
    }
    if (PreferenceHelper::isSecretKey(it.key())) {
      // Never written by this store; a secret found here is not trusted and not kept.
      qCWarning(lcPreferences).noquote() << "The preference file holds the secret key " + it.key() + "; it is ignored.";
      dirty = true;
      continue;
    }
    fileValues.insert(it.key(), *value);
  }
  for (const QJsonValue& name : names.toArray()) {
    if (name.isString() && PreferenceHelper::isSecretKey(name.toString())) secretNames.append(name.toString());
  }
  values = std::move(fileValues);
  movingFromFile = std::move(moving);
}

// A file that does not parse is neither trusted nor overwritten: it is kept beside under a new
// name for whoever investigates, and the store starts empty. Losing the preferences is
// recoverable, since the reader profile comes again from the server; silently writing over the
// file would destroy the evidence, and refusing to start would take the door offline.
void PreferenceHelper::State::setAside(const QString& reason) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  const QString aside = filePath + QStringLiteral(".corrupt-") + stamp;
  if (!QFile::rename(filePath, aside)) {
    throw std::runtime_error("The preference file " + filePath.toStdString() +
                             " cannot be read and cannot be set aside.");
  }
  qCWarning(lcPreferences).noquote() << "The preference file " + filePath + " cannot be read (" + reason +
                                            "); it was moved to " + aside + " and the preferences start empty.";
}

// ---- Writing ----------------------------------------------------------------------------------

std::shared_ptr<Completion> PreferenceHelper::State::scheduleWrite() {
  dirty = true;
  if (!pendingWrite) {
    pendingWrite = std::make_shared<Completion>();
    // Every setter of this event-loop turn joins the one write.
    QTimer::singleShot(0, [self = shared_from_this()] { self->writeScheduled(); });
  }
  return pendingWrite;
}

namespace {

// The file's replacements, one at a time in the order they were asked for, on a thread of their
// own: a replacement waits for the disk, which took a tenth of a second and more on a busy
// machine, and the reader's screen must not wait with it. Destroyed at exit after the last one.
QThreadPool& fileWriter() {
  static QThreadPool pool;
  static const bool oneAtATime = [] {
    pool.setMaxThreadCount(1);
    return true;
  }();
  Q_UNUSED(oneAtATime);
  return pool;
}

bool ensureFolder(const QString& filePath) {
  const QString folder = QFileInfo(filePath).absolutePath();
  if (QFileInfo(folder).isDir()) return true;
  const QString parent = QFileInfo(folder).absolutePath();
  if (!QDir().mkpath(parent)) return false;
  // Created private from the start; set again in case the umask took more.
  return QDir().mkdir(folder, kPrivateFolder) && QFile::setPermissions(folder, kPrivateFolder);
}

// Replaces the file at `filePath` with `bytes`, atomically. On the file writer's thread.
bool replaceFile(const QString& filePath, const QByteArray& bytes) {
  const auto fail = [&filePath](const QString& why) {
    qCWarning(lcPreferences).noquote() << "The preference file " + filePath + " was not written: " + why;
    return false;
  };
  if (!ensureFolder(filePath)) return fail(QStringLiteral("its folder cannot be created"));
  QSaveFile file(filePath);
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  // Private before any content is in it; QSaveFile would otherwise copy the old file's mode.
  if (!file.setPermissions(kPrivateFile)) {
    file.cancelWriting();
    return fail(QStringLiteral("its permissions cannot be set"));
  }
  // commit() does not notice a failed last write, so each step is checked here.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    const QString why = file.errorString();
    file.cancelWriting();
    return fail(why);
  }
  if (!file.commit()) return fail(file.errorString());
  return true;
}

}  // namespace

void PreferenceHelper::State::writeScheduled() {
  const auto batch = std::exchange(pendingWrite, nullptr);
  if (detached) {
    batch->complete(false);
    return;
  }
  const quint64 mine = ++writesStarted;
  QFuture<bool> replaced = QtConcurrent::run(&fileWriter(), replaceFile, filePath, fileContent());
  // Runs on when dropped, and completes the batch once the file is replaced.
  [](std::shared_ptr<State> self, std::shared_ptr<Completion> done, QFuture<bool> replacing,
     quint64 write) -> QCoro::Task<void> {
    const bool written = co_await replacing;
    // Memory is in the file unless it changed after this write was made.
    if (written && write == self->writesStarted && !self->pendingWrite) self->dirty = false;
    done->complete(written);
  }(shared_from_this(), batch, std::move(replaced), mine);
}

// The whole state in memory, as the file holds it.
QByteArray PreferenceHelper::State::fileContent() const {
  QJsonObject entries;
  QStringList secretNames;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    if (PreferenceHelper::isSecretKey(it.key())) {
      secretNames.append(it.key());
    } else {
      entries.insert(it.key(), encode(it.value()));
    }
  }
  secretNames.sort();
  const QJsonObject root{{QStringLiteral("version"), kFileVersion},
                         {QStringLiteral("values"), entries},
                         {QStringLiteral("secretKeys"), QJsonArray::fromStringList(secretNames)}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// ---- Changing values --------------------------------------------------------------------------

// `value` empty: remove the key. Memory changes before the first suspension, so the caller reads
// the new value as soon as this returns.
QCoro::Task<bool> PreferenceHelper::State::set(QString key, std::optional<Value> value) {
  auto self = shared_from_this();
  const bool secret = PreferenceHelper::isSecretKey(key);
  const bool wasPresent = values.contains(key);
  if (value) {
    values.insert(key, std::move(*value));
  } else {
    values.remove(key);
  }
  // A secret's value is not in the file, but its name is: the file changes when that appears or goes.
  std::shared_ptr<Completion> write;
  if (!secret || wasPresent != values.contains(key)) write = scheduleWrite();

  bool success = true;
  if (secret) success = co_await syncSecret(key);
  if (secret && write) {
    QCoro::Task<bool> names = syncSecretNames();
    success = (co_await names) && success;
  }
  if (write) success = (co_await *write) && success;
  co_return success;
}

// Waits for the secure-store operations that started before, so each entry ends as memory does;
// the turn ends with leaveSecureQueue.
QCoro::Task<std::shared_ptr<Completion>> PreferenceHelper::State::enterSecureQueue() {
  auto self = shared_from_this();
  const auto previous = std::exchange(secureTail, std::make_shared<Completion>());
  const auto mine = secureTail;
  if (previous) co_await *previous;
  co_return mine;
}

void PreferenceHelper::State::leaveSecureQueue(const std::shared_ptr<Completion>& turn, bool success) {
  if (secureTail == turn) secureTail.reset();
  turn->complete(success);
}

// Brings the secure entry of `key` to what memory holds at its turn: written, or removed.
QCoro::Task<bool> PreferenceHelper::State::syncSecret(QString key) {
  auto self = shared_from_this();
  QCoro::Task<std::shared_ptr<Completion>> entering = enterSecureQueue();
  const auto mine = co_await entering;

  bool success = false;
  if (!detached) {
    try {
      const Value* value = find(key);
      if (value) {
        const QString text = QString::fromUtf8(QJsonDocument(encode(*value)).toJson(QJsonDocument::Compact));
        co_await secureStore->write(secureEntry(key), text);
      } else {
        co_await secureStore->remove(secureEntry(key));
      }
      success = true;
    } catch (const std::exception& error) {
      qCWarning(lcPreferences).noquote() << "The secure entry of the preference " + key +
                                                " was not updated: " + errorText(error);
    }
  }
  if (success) {
    unsyncedSecrets.remove(key);
  } else {
    unsyncedSecrets.insert(key);
  }
  leaveSecureQueue(mine, success);
  co_return success;
}

// The secret keys outside the fixed list whose entries may exist: those in memory and those whose
// removal failed.
QStringList PreferenceHelper::State::wantedSecretNames() const {
  QStringList names;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    if (PreferenceHelper::isSecretKey(it.key())) names.append(it.key());
  }
  names += QStringList(unsyncedSecrets.cbegin(), unsyncedSecrets.cend());
  names.removeIf([](const QString& name) { return explicitSecretKeys().contains(name); });
  names.removeDuplicates();
  names.sort();
  return names;
}

// Brings the secure store's list of secret keys to what memory holds at its turn.
QCoro::Task<bool> PreferenceHelper::State::syncSecretNames() {
  auto self = shared_from_this();
  QCoro::Task<std::shared_ptr<Completion>> entering = enterSecureQueue();
  const auto mine = co_await entering;

  bool success = false;
  if (!detached) {
    const QStringList wanted = wantedSecretNames();
    try {
      if (wanted != storedSecretNames) {
        if (wanted.isEmpty()) {
          co_await secureStore->remove(kSecretNamesEntry);
        } else {
          co_await secureStore->write(
              kSecretNamesEntry,
              QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(wanted)).toJson(QJsonDocument::Compact)));
        }
        storedSecretNames = wanted;
      }
      success = true;
    } catch (const std::exception& error) {
      qCWarning(lcPreferences).noquote() << "The list of secret preference keys was not updated: " + errorText(error);
    }
  }
  secretNamesUnsynced = !success;
  leaveSecureQueue(mine, success);
  co_return success;
}

QCoro::Task<bool> PreferenceHelper::State::clearAll() {
  auto self = shared_from_this();
  QStringList secrets = explicitSecretKeys();
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    if (PreferenceHelper::isSecretKey(it.key())) secrets.append(it.key());
  }
  secrets += QStringList(unsyncedSecrets.cbegin(), unsyncedSecrets.cend());
  secrets += storedSecretNames;
  secrets.removeDuplicates();
  values.clear();
  const auto write = scheduleWrite();

  std::vector<QCoro::Task<bool>> removals;
  for (const QString& key : std::as_const(secrets)) removals.push_back(syncSecret(key));
  QCoro::Task<bool> names = syncSecretNames();
  bool success = true;
  for (auto& removal : removals) success = (co_await removal) && success;
  success = (co_await names) && success;
  success = (co_await *write) && success;
  co_return success;
}

QCoro::Task<bool> PreferenceHelper::State::flushAll() {
  auto self = shared_from_this();
  std::vector<QCoro::Task<bool>> retries;
  for (const QString& key : QStringList(unsyncedSecrets.cbegin(), unsyncedSecrets.cend())) {
    retries.push_back(syncSecret(key));
  }
  if (secretNamesUnsynced) retries.push_back(syncSecretNames());
  bool success = true;
  if (const auto tail = secureTail) co_await *tail;  // earlier operations report to their own callers
  for (auto& retry : retries) success = (co_await retry) && success;
  if (dirty || pendingWrite) {
    const auto write = pendingWrite ? pendingWrite : scheduleWrite();
    success = (co_await *write) && success;
  }
  co_return success && unsyncedSecrets.isEmpty() && !secretNamesUnsynced;
}

// ---- PreferenceHelper -------------------------------------------------------------------------

PreferenceHelper& PreferenceHelper::instance() {
  static PreferenceHelper helper;
  return helper;
}

void PreferenceHelper::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

void PreferenceHelper::reset() {
  if (state_) state_->detached = true;
  state_.reset();
  collaborators_ = {};
}

bool PreferenceHelper::isInitialized() const { return state_ && state_->loaded; }

QCoro::Task<void> PreferenceHelper::init() {
  if (state_) {
    if (state_->loaded) co_return;
    // Another call is loading: share its result.
    const auto loading = state_->loading;
    if (!co_await *loading) throw std::runtime_error("The preference store could not be loaded.");
    co_return;
  }
  if (collaborators_.filePath.isEmpty() || !collaborators_.secureStore) {
    throw std::logic_error("The preference store has no file or no secure store.");
  }
  const auto state = std::make_shared<State>(collaborators_);
  const auto loading = std::make_shared<Completion>();
  state->loading = loading;
  state_ = state;

  std::exception_ptr failure;
  try {
    co_await state->load();
  } catch (const std::exception& error) {
    qCWarning(lcPreferences).noquote() << "The preferences could not be loaded: " + errorText(error);
    failure = std::current_exception();
  }
  if (failure) {
    if (state_ == state) state_.reset();
  } else {
    state->loaded = true;
    // A secret found in the file is dropped from it by the next write.
    if (state->dirty && !state->detached) state->scheduleWrite();
    // Files of earlier builds name their secret keys only in themselves. Nobody waits for the
    // list to be written (a started task runs on when dropped); a failure is retried by flush().
    if (state->wantedSecretNames() != state->storedSecretNames && !state->detached) {
      QCoro::Task<bool> names = state->syncSecretNames();
    }
  }
  state->loading.reset();
  loading->complete(!failure);
  if (failure) std::rethrow_exception(failure);
}

namespace {
// The store of a helper whose init has completed.
template <class Store>
Store& requireLoaded(const std::shared_ptr<Store>& state) {
  if (!state || !state->loaded) throw PreferencesNotInitialized();
  return *state;
}
}  // namespace

QString PreferenceHelper::peekString(const QString& filePath, const QString& key) {
  if (isSecretKey(key)) return {};
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  if (root.value(QStringLiteral("version")).toInt() != kFileVersion) return {};
  const auto value = decode(root.value(QStringLiteral("values")).toObject().value(key));
  return value ? toText(&*value) : QString();
}

bool PreferenceHelper::contains(const QString& key) const { return requireLoaded(state_).values.contains(key); }

QString PreferenceHelper::getString(const QString& key) const { return toText(requireLoaded(state_).find(key)); }

QString PreferenceHelper::getStringWithDefault(const QString& key, const QString& defaultValue) const {
  const Value* value = requireLoaded(state_).find(key);
  return value ? toText(value) : defaultValue;
}

bool PreferenceHelper::getBool(const QString& key) const { return toBool(requireLoaded(state_).find(key)); }

bool PreferenceHelper::getBoolWithDefault(const QString& key, bool defaultValue) const {
  const Value* value = requireLoaded(state_).find(key);
  return value ? toBool(value) : defaultValue;
}

qint64 PreferenceHelper::getInt(const QString& key) const { return toInteger(requireLoaded(state_).find(key)); }

double PreferenceHelper::getDouble(const QString& key) const { return toDouble(requireLoaded(state_).find(key)); }

QStringList PreferenceHelper::getStringList(const QString& key) const {
  const Value* value = requireLoaded(state_).find(key);
  const auto* list = value ? std::get_if<QStringList>(value) : nullptr;
  return list ? *list : QStringList();
}

// The setters check the store at once, so a use before init fails in the caller, not in a task
// nobody awaits.
QCoro::Task<bool> PreferenceHelper::setString(QString key, QString value) {
  return requireLoaded(state_).set(std::move(key), Value(std::in_place_type<QString>, std::move(value)));
}

QCoro::Task<bool> PreferenceHelper::setBool(QString key, bool value) {
  return requireLoaded(state_).set(std::move(key), Value(std::in_place_type<bool>, value));
}

QCoro::Task<bool> PreferenceHelper::setInt(QString key, qint64 value) {
  return requireLoaded(state_).set(std::move(key), Value(std::in_place_type<qint64>, value));
}

QCoro::Task<bool> PreferenceHelper::setDouble(QString key, double value) {
  return requireLoaded(state_).set(std::move(key), Value(std::in_place_type<double>, value));
}

QCoro::Task<bool> PreferenceHelper::setStringList(QString key, QStringList value) {
  return requireLoaded(state_).set(std::move(key), Value(std::in_place_type<QStringList>, std::move(value)));
}

QCoro::Task<bool> PreferenceHelper::remove(QString key) {
  return requireLoaded(state_).set(std::move(key), std::nullopt);
}

QCoro::Task<bool> PreferenceHelper::clear() { return requireLoaded(state_).clearAll(); }

QCoro::Task<bool> PreferenceHelper::flush() { return requireLoaded(state_).flushAll(); }

}  // namespace ktr
