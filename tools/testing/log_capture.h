#pragma once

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

}  // namespace keltrin::testing
