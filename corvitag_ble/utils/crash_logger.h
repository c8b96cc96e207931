#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace corvitag {

// Where the package's failures go once they have been turned into a status text, false, nothing
// or an empty list. The desktop has no crash reporting, so a report is taken and dropped; tests
// watch the reports through an observer.
class CrashLogger {
 public:
  static CrashLogger& instance();

  // Takes one failure under the label of the operation it ended ("BleGateway.disconnect").
  void recordError(const QString& context, std::exception_ptr error);

  // Tests see every report; an empty observer stops watching.
  using Observer = std::function<void(const QString& context, const QString& errorText)>;
  void setObserverForTests(Observer observer);

 private:
  CrashLogger() = default;
  // Whether reports are sent on: never on this platform.
  bool collecting_ = false;
  Observer observer_;
};

// The text of a failure: an exception's message, or a word for what carries none.
QString errorText(std::exception_ptr error);

}  // namespace corvitag
