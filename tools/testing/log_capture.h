#pragma once

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace keltrin::testing {

// Collects the messages of the process while it lives: every line, and apart those of one
// logging category (all of them when no category is named).
class LogCapture {
 public:
  explicit LogCapture(QString category = {})
      : category_(std::move(category)), previous_(qInstallMessageHandler(&LogCapture::handle)) {
    current_ = this;
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  QStringList lines;     // of the category
  QStringList allLines;  // of every category

  void clear() {
    lines.clear();
    allLines.clear();
  }
  QStringList linesStartingWith(const QString& prefix) const {
    QStringList found;
    for (const QString& line : lines) {
      if (line.startsWith(prefix)) found << line;
    }
    return found;
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (!current_) return;
    current_->allLines << message;
    if (current_->category_.isEmpty() || (context.category && QString::fromUtf8(context.category) == current_->category_)) {
      current_->lines << message;
    }
  }

  static inline LogCapture* current_ = nullptr;
  QString category_;
  QtMessageHandler previous_;
};

// Collects, as "category message", the warnings and errors of the logging categories whose name
// starts with `prefix`, from any thread, while it lives; every message still goes on to the
// handler that was there before.
class WarningCapture {
 public:
  explicit WarningCapture(QByteArray prefix)
      : prefix_(std::move(prefix)), previous_(qInstallMessageHandler(&WarningCapture::handle)) {
    current_ = this;
  }
  ~WarningCapture() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  QString text() const {
    QMutexLocker lock(&mutex_);
    return lines_.join(u'\n');
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    WarningCapture* self = current_;
    if (!self) return;
    if (type != QtDebugMsg && type != QtInfoMsg && context.category &&
        QByteArray(context.category).startsWith(self->prefix_)) {
      QMutexLocker lock(&self->mutex_);
      self->lines_ << QString::fromLatin1(context.category) + u' ' + message;
    }
    self->previous_(type, context, message);
  }

  static inline WarningCapture* current_ = nullptr;
  QByteArray prefix_;
  QtMessageHandler previous_;
  mutable QMutex mutex_;
  QStringList lines_;
};

}  // namespace keltrin::testing
