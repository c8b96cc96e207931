#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <stdexcept>

#include "corvitag_ble/models/ble_models.h"
#include "corvitag_ble/screens/screen_support.h"

// The terminal's two tabs (the reader's serial port, the firmware upload) and the data monitor
// above the command line.
namespace corvitag {

// Hexadecimal text that is not whole bytes.
class HexFormatError : public std::runtime_error {
 public:
  explicit HexFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The bytes of hexadecimal text: spaces anywhere are dropped, then each pair is one byte.
// Throws HexFormatError for an odd number of digits or a pair that is not hexadecimal.
QByteArray parseHexBytes(const QString& text);

// The Reader tab's command line.
class ReaderTabState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(QString command MEMBER command_ NOTIFY commandChanged)
  Q_PROPERTY(bool textMode READ textMode WRITE setTextMode NOTIFY textModeChanged)
  Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)

 public:
  explicit ReaderTabState(QObject* parent = nullptr) : BleScreenState(parent) {}

  bool textMode() const { return textMode_; }
  void setTextMode(bool textMode);
  bool sending() const { return sending_; }
  void setCommand(const QString& command) { command_ = command; }

  // The command as bytes: UTF-8 as written in text mode, else parseHexBytes.
  QByteArray commandBytes() const;
  QCoro::Task<void> sendSerial();
  Q_INVOKABLE void send();

 Q_SIGNALS:
  void commandChanged();
  void textModeChanged();
  void sendingChanged();

 private:
  QString command_ = QStringLiteral("?");
  bool textMode_ = true;
  bool sending_ = false;
};

// The Firmware tab: one image uploaded at a time, with Abort that stops the transfer.
class FirmwareTabState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(bool programming READ programming NOTIFY changed)
  Q_PROPERTY(QString selectedFileName READ selectedFileName NOTIFY changed)

 public:
  explicit FirmwareTabState(QObject* parent = nullptr) : BleScreenState(parent) {}

  bool programming() const { return programming_; }
  QString selectedFileName() const { return selectedFileName_; }

  // Before the file picker: false, with the message, while no reader is connected.
  Q_INVOKABLE bool mayPickFile();
  // Uploads the picked image (a local file's path or URL) and tells how it ended.
  QCoro::Task<void> programReader(QString file);
  Q_INVOKABLE void program(const QString& file);
  // Stops the upload between two chunks and leaves the waiting state.
  Q_INVOKABLE void abortProgramming();
  Q_INVOKABLE void clearSelection();

 Q_SIGNALS:
  void changed();

 private:
  bool programming_ = false;
  QString selectedFileName_;
  // Counts uploads started here: the result of an aborted one is not reported.
  quint64 generation_ = 0;
};

// One line of the data monitor.
struct MonitorEntry {
  BadgeSource source = BadgeSource::scan;
  // Trimmed, never empty.
  QString text;
  QDateTime time;
};

// The reader's output, newest first, at most 200 lines; exported to a text file.
class DataMonitorState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(QVariantList entries READ entriesForQml NOTIFY entriesChanged)
  Q_PROPERTY(int count READ count NOTIFY entriesChanged)

 public:
  static constexpr int kMaxEntries = 200;

  explicit DataMonitorState(QObject* parent = nullptr) : BleScreenState(parent) {}

  // Oldest first.
  const QList<MonitorEntry>& entries() const { return entries_; }
  int count() const { return int(entries_.size()); }
  void addEntry(const BadgeEvent& event);
  Q_INVOKABLE void clearHistory();
  // Writes the export; the path written, or empty after a failure (which is shown).
  QString saveToFile();
  Q_INVOKABLE void exportEntries() { saveToFile(); }

  // Where exports go: the documents folder; tests put it elsewhere.
  static void setDocumentsFolderForTests(const QString& folder);
  static QString exportFolder();
  // "reader_output_07-03-2026-09-05-03.txt"
  static QString exportFileName(const QDateTime& time);
  // `microseconds` (0 to 999) follow `time`'s milliseconds on the "Exported:" line unless 0.
  static QString exportText(const QList<MonitorEntry>& entries, const QDateTime& time, int microseconds);
  // "09:05:03"
  static QString formatTime(const QDateTime& time);

 Q_SIGNALS:
  void entriesChanged();
  // A line came, as entries shows it; entriesChanged follows.
  void entryAdded(const QVariantMap& entry);

 protected:
  void onContainerSet() override;

 private:
  QVariantList entriesForQml() const;
  static QVariantMap entryForQml(const MonitorEntry& entry);
  QDateTime now() const;
  // Microseconds since the epoch.
  qint64 nowUs() const;

  QList<MonitorEntry> entries_;
  QList<QMetaObject::Connection> subscriptions_;
};

// The last tag panel's display options and the tag as they show it.
class LastTagPanelState : public BleScreenState {
  Q_OBJECT
  Q_PROPERTY(bool reverseBytes READ reverseBytes WRITE setReverseBytes NOTIFY changed)
  Q_PROPERTY(bool reverseBits READ reverseBits WRITE setReverseBits NOTIFY changed)
  Q_PROPERTY(QString transformedTag READ transformedTag NOTIFY changed)

 public:
  explicit LastTagPanelState(QObject* parent = nullptr) : BleScreenState(parent) {}

  bool reverseBytes() const { return reverseBytes_; }
  void setReverseBytes(bool on);
  bool reverseBits() const { return reverseBits_; }
  void setReverseBits(bool on);
  QString transformedTag() const;

  // The tag's whole hexadecimal pairs in the chosen order, upper case; a tag with a pair that is
  // not hexadecimal comes back unchanged.
  static QString transformTag(const QString& tag, bool reverseBytes, bool reverseBits);
  static quint8 reverseBitsOf(quint8 byte);

 Q_SIGNALS:
  void changed();

 protected:
  void onContainerSet() override;

 private:
  bool reverseBytes_ = false;
  bool reverseBits_ = false;
  QMetaObject::Connection subscription_;
};

}  // namespace corvitag
