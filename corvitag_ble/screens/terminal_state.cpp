/*
 * Backs four parts of the BLE terminal screen: sending a command to the reader's serial port,
 * uploading a firmware file, logging what the reader reports, and showing the last tag with its
 * bytes or bits mirrored. The two sending parts are coroutines started detached from a button, so
 * after an await they check that their object still exists before touching it. The log and the tag
 * panel are driven by signals instead, connected when the provider container is set. Strict hex
 * parsing is shared by the command field and the tag transform, which differ in what bad input
 * does: the first throws, the second hands the tag back unchanged.
 */
#include "corvitag_ble/screens/terminal_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <optional>

#include "corvitag_ble/gateway/ble_gateway.h"
#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/settings/settings_service.h"
#include "corvitag_ble/utils/ble_async.h"
#include "corvitag_ble/utils/crash_logger.h"
#include "corvitag_ble/utils/text_literal.h"

namespace corvitag {

namespace {

using corvitag::s;

// Returned by reference so that the setter below writes the same string exportFolder() reads;
// while it is empty, the platform's documents folder is used.
QString& documentsFolderOverride() {
  static QString folder;
  return folder;
}

// Two hexadecimal digits as a byte; none for anything else (toUInt alone takes a sign or a blank).
std::optional<quint8> hexPair(QStringView pair) {
  // The range check comes first because toLatin1() maps characters outside Latin-1 to 0, and
  // isxdigit() is defined only for values that fit an unsigned char.
  const auto isDigit = [](QChar c) { return c.unicode() < 128 && std::isxdigit(c.toLatin1()); };
  if (pair.size() != 2 || !std::all_of(pair.begin(), pair.end(), isDigit)) return std::nullopt;
  return quint8(pair.toUInt(nullptr, 16));
}

// A picked file as a local path: file dialogs answer with URLs.
QString localPathOf(const QString& file) {
  const QUrl url(file);
  return url.isLocalFile() ? url.toLocalFile() : file;
}

}  // namespace

// Only plain spaces are dropped, wherever they stand, so "1A 2b" and "1 A2B" both give the bytes
// 1A 2B. The digit count is checked after that: "1A 2" has three digits and throws. Empty text
// gives an empty array.
QByteArray parseHexBytes(const QString& text) {
  QString digits = text;
  digits.remove(u' ');
  if (digits.size() % 2 != 0) throw HexFormatError(s("Odd number of hex digits"));
  QByteArray bytes;
  bytes.reserve(digits.size() / 2);
  for (qsizetype at = 0; at < digits.size(); at += 2) {
    const QStringView pair = QStringView(digits).mid(at, 2);
    const std::optional<quint8> byte = hexPair(pair);
    if (!byte) throw HexFormatError(s("Invalid hex byte: ") + pair.toString());
    bytes.append(char(*byte));
  }
  return bytes;
}

// --- Reader tab ----------------------------------------------------------------------------------

void ReaderTabState::setTextMode(bool textMode) {
  if (textMode_ == textMode) return;
  textMode_ = textMode;
  Q_EMIT textModeChanged();
}

// In hex mode this can throw HexFormatError, so callers need a handler; sendSerial() calls it
// inside its try block and shows the parse error like a failed send.
QByteArray ReaderTabState::commandBytes() const { return textMode_ ? command_.toUtf8() : parseHexBytes(command_); }

QCoro::Task<void> ReaderTabState::sendSerial() {
  // Set until the running send ends, so a second press meanwhile is ignored rather than queued.
  if (sending_) co_return;
  if (!isConnected()) {
    showError("ble_not_connected");
    co_return;
  }
  // The tab can be destroyed while serialTx() is awaited. The QPointer then turns null, and the
  // code after the await tests it before using any member.
  const QPointer<ReaderTabState> self(this);
  const QPointer<BleProviderContainer> scope(container());
  // The service listens afresh: the link may be new since it last did.
  scope->settingsService().start();
  sending_ = true;
  Q_EMIT sendingChanged();
  try {
    const QByteArray bytes = commandBytes();
    co_await scope->settingsService().serialTx(bytes);
  } catch (const SettingsException& rejected) {
    const std::optional<SettingsStatus> status = rejected.status();
    // A rejection that carries a status gets that status's message; one without falls back to the
    // exception's own text.
    if (self) showError("ble_serial_tx_failed", status ? settings_status::message(*status) : rejected.toString());
  } catch (...) {
    if (self) showError("ble_serial_tx_failed", errorText(std::current_exception()));
  }
  if (!self) co_return;
  sending_ = false;
  Q_EMIT sendingChanged();
}

void ReaderTabState::send() { detachTask(sendSerial(), s("ReaderTab.sendSerial")); }

// --- Firmware tab --------------------------------------------------------------------------------

bool FirmwareTabState::mayPickFile() {
  if (isConnected()) return true;
  showError("ble_connect_first");
  return false;
}

// The file name is taken by value because the coroutine outlives the call that started it, and a
// reference could dangle after the first suspension.
QCoro::Task<void> FirmwareTabState::programReader(QString file) {
  if (!mayPickFile()) co_return;
  const QString path = localPathOf(file);
  if (path.isEmpty()) co_return;
  const QPointer<FirmwareTabState> self(this);
  const QPointer<BleProviderContainer> scope(container());
  // Marks this upload as the current one. A later upload or an abort raises the counter, and a
  // pass that resumes with an older number leaves without touching the flags or showing a message.
  const quint64 upload = ++generation_;
  selectedFileName_ = QFileInfo(path).fileName();
  programming_ = true;
  Q_EMIT changed();
  try {
    const bool complete = co_await scope->fileTransferNotifier().uploadFile(path);
    if (!self || generation_ != upload) co_return;
    programming_ = false;
    selectedFileName_.clear();
    Q_EMIT changed();
    if (complete) {
      showMessage("ble_programmed");
    } else {
      showError("ble_programming_failed");
    }
  } catch (...) {
    // Recorded before the staleness check, so an error is logged even when the tab is gone or the
    // upload was aborted. The file name stays selected on this path, while an upload that returns
    // a result clears it.
    CrashLogger::instance().recordError(s("FirmwareTab.programReader"), std::current_exception());
    if (!self || generation_ != upload) co_return;
    programming_ = false;
    Q_EMIT changed();
    showError("ble_programming_error", errorText(std::current_exception()));
  }
}

void FirmwareTabState::program(const QString& file) { detachTask(programReader(file), s("FirmwareTab.programReader")); }

void FirmwareTabState::abortProgramming() {
  // The upload's own result no longer belongs to this tab.
  ++generation_;
  if (container() && !container()->isDisposed()) container()->fileTransferNotifier().cancelUpload();
  programming_ = false;
  Q_EMIT changed();
  showMessage("ble_programming_aborted");
}

void FirmwareTabState::clearSelection() {
  // The name belongs to the running upload and stays until that ends or is aborted.
  if (programming_) return;
  selectedFileName_.clear();
  Q_EMIT changed();
}

// --- Data monitor --------------------------------------------------------------------------------

void DataMonitorState::onContainerSet() {
  // Old connections are dropped first, since setting a container again would otherwise log an
  // event twice.
  for (const QMetaObject::Connection& subscription : std::exchange(subscriptions_, {})) QObject::disconnect(subscription);
  BleGateway& gateway = container()->bleGateway();
  subscriptions_ << connect(&gateway, &BleGateway::badgeEventReceived, this, &DataMonitorState::addEntry);
  subscriptions_ << connect(&gateway, &BleGateway::serialRxTextReceived, this,
                            [this](const QString& text) { addEntry(BadgeEvent{BadgeSource::serial, text}); });
  // The reader's serial text comes in settings frames, which only a listening settings service
  // turns into text: without it, what the reader said before the first command was lost.
  container()->settingsService().start();
}

QDateTime DataMonitorState::now() const {
  const qint64 ms = container() ? container()->environment().clock->nowMs() : QDateTime::currentMSecsSinceEpoch();
  return QDateTime::fromMSecsSinceEpoch(ms);
}

qint64 DataMonitorState::nowUs() const {
  return container() ? container()->environment().clock->nowUs() : BleClock::system()->nowUs();
}

// Entries are kept oldest first. Blank text is skipped, and beyond kMaxEntries the oldest entry
// goes, so the new one is still at the back when it is signalled.
void DataMonitorState::addEntry(const BadgeEvent& event) {
  const QString text = event.text.trimmed();
  if (text.isEmpty()) return;
  entries_.append(MonitorEntry{event.source, text, now()});
  if (entries_.size() > kMaxEntries) entries_.removeFirst();
  Q_EMIT entryAdded(entryForQml(entries_.back()));
  Q_EMIT entriesChanged();
}

void DataMonitorState::clearHistory() {
  entries_.clear();
  Q_EMIT entriesChanged();
  showMessage("ble_output_cleared");
}

QVariantMap DataMonitorState::entryForQml(const MonitorEntry& entry) {
  return {{s("badge"), entry.source == BadgeSource::scan}, {s("time"), formatTime(entry.time)}, {s("text"), entry.text}};
}

QVariantList DataMonitorState::entriesForQml() const {
  QVariantList list;
  list.reserve(entries_.size());
  // Walks backwards, so the view gets the newest entry first, as does the export.
  for (auto entry = entries_.crbegin(); entry != entries_.crend(); ++entry) list << entryForQml(*entry);
  return list;
}

void DataMonitorState::setDocumentsFolderForTests(const QString& folder) { documentsFolderOverride() = folder; }

QString DataMonitorState::exportFolder() {
  const QString documents = documentsFolderOverride().isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                : documentsFolderOverride();
  // Without this check the result would be "/CRVBLE/reader", a folder at the root of the file
  // system.
  if (documents.isEmpty()) return {};
  return documents + s("/CRVBLE/reader");
}

QString DataMonitorState::exportFileName(const QDateTime& time) {
  return s("reader_output_") + time.toString(s("dd-MM-yyyy-HH-mm-ss")) + s(".txt");
}

QString DataMonitorState::formatTime(const QDateTime& time) { return time.toString(s("HH:mm:ss")); }

QString DataMonitorState::exportText(const QList<MonitorEntry>& entries, const QDateTime& time, int microseconds) {
  QString text = s("CRV BLE Reader Output Export\n");
  text += s("Exported: ") + time.toString(s("yyyy-MM-dd HH:mm:ss.zzz"));
  // Extends the milliseconds to six decimals, padded with zeros: 5 after ".123" gives ".123005". A
  // zero remainder adds nothing and leaves three decimals.
  if (microseconds != 0) text += QStringLiteral("%1").arg(microseconds, 3, 10, QLatin1Char('0'));
  text += u'\n';
  text += s("Items: ") + QString::number(entries.size()) + u'\n';
  text += QString(50, u'=') + u'\n';
  text += u'\n';
  for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
    // "BADGE " carries a trailing blank to match the width of "SERIAL", which keeps the text
    // column aligned.
    text += u'[' + formatTime(entry->time) + s("] ") + (entry->source == BadgeSource::scan ? s("BADGE ") : s("SERIAL")) +
            s("  ") + entry->text + u'\n';
  }
  return text;
}

// Returns the path written, or an empty string when there is nothing to export or a step fails.
// The exceptions thrown here are caught below, where they are logged and shown.
QString DataMonitorState::saveToFile() {
  if (entries_.isEmpty()) return {};
  try {
    // One reading of the clock for the name and the text, to the microsecond.
    const qint64 us = nowUs();
    // 1234567 microseconds split into 1234 ms for the date and 567 for the extra digits.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(us / 1000);
    const int microseconds = int(us % 1000);
    const QString folder = exportFolder();
    if (folder.isEmpty()) throw std::runtime_error("No documents folder");
    if (!QDir().mkpath(folder)) throw std::runtime_error(QString(s("Cannot create ") + folder).toStdString());
    const QString name = exportFileName(time);
    QFile file(folder + u'/' + name);
    // Badge ids: for the owner only, also when an older export of the same second is replaced.
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) || !file.setPermissions(ownerOnly)) {
      throw std::runtime_error(file.errorString().toStdString());
    }
    const QByteArray bytes = exportText(entries_, time, microseconds).toUtf8();
    // QFile buffers writes, so a full disk may show only at the flush; both must succeed before
    // the file is reported as saved.
    if (file.write(bytes) != bytes.size() || !file.flush()) throw std::runtime_error(file.errorString().toStdString());
    file.close();
    showMessage("ble_saved_to", name);
    return file.fileName();
  } catch (...) {
    CrashLogger::instance().recordError(s("DataMonitor.saveToFile"), std::current_exception());
    showError("ble_export_failed", errorText(std::current_exception()));
    return {};
  }
}

// --- Last tag ------------------------------------------------------------------------------------

void LastTagPanelState::onContainerSet() {
  QObject::disconnect(subscription_);
  // Replaces the link to the previous container's notifier. The signal after it makes the view
  // read the tag again, as the new container may hold another one.
  subscription_ = connect(&container()->tagDataNotifier(), &TagDataNotifier::stateChanged, this, &LastTagPanelState::changed);
  Q_EMIT changed();
}

void LastTagPanelState::setReverseBytes(bool on) {
  if (reverseBytes_ == on) return;
  reverseBytes_ = on;
  Q_EMIT changed();
}

void LastTagPanelState::setReverseBits(bool on) {
  if (reverseBits_ == on) return;
  reverseBits_ = on;
  Q_EMIT changed();
}

// Worked out from the notifier's text on each read, so nothing stored here can go stale; a
// disposed container gives an empty string.
QString LastTagPanelState::transformedTag() const {
  if (!container() || container()->isDisposed()) return {};
  return transformTag(container()->tagDataNotifier().text(), reverseBytes_, reverseBits_);
}

quint8 LastTagPanelState::reverseBitsOf(quint8 byte) {
  quint8 mirrored = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // Bit 0 moves to bit 7, bit 1 to bit 6 and so on: A2 (10100010) becomes 45 (01000101).
    if (byte & (1 << bit)) mirrored |= quint8(1 << (7 - bit));
  }
  return mirrored;
}

// The two options are independent. "01A2" gives "A201" with the bytes reversed, "8045" with the
// bits reversed, and "4580" with both. A tag with a pair that isn't hex is returned untouched,
// while a converted one comes out in upper case even with both options off.
QString LastTagPanelState::transformTag(const QString& tag, bool reverseBytes, bool reverseBits) {
  if (tag.isEmpty()) return tag;
  QByteArray bytes;
  for (qsizetype at = 0; at + 1 < tag.size(); at += 2) {
    const std::optional<quint8> byte = hexPair(QStringView(tag).mid(at, 2));
    if (!byte) return tag;
    bytes.append(char(*byte));
  }
  if (reverseBytes) std::reverse(bytes.begin(), bytes.end());
  if (reverseBits) {
    for (char& byte : bytes) byte = char(reverseBitsOf(quint8(byte)));
  }
  return QString::fromLatin1(bytes.toHex()).toUpper();
}

}  // namespace corvitag
