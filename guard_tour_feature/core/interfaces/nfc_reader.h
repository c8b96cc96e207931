#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stdexcept>

namespace gt {

// One tag held to the reader.
struct NfcTag {
  // The tag's identifier text: what a checkpoint's scan code holds for an NFC checkpoint.
  QString id;
};

// A poll that ended without a tag: the reader's error, or its time-out.
class NfcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The device's NFC tag reader, as the guard-tour scan manager uses it.
class NfcReader {
 public:
  virtual ~NfcReader() = default;
  virtual QCoro::Task<bool> isAvailable() = 0;
  // Waits for one tag of any technology, for at most `timeout`; `prompt` is shown where the
  // platform shows one. Throws NfcError when the poll ends without a tag.
  virtual QCoro::Task<NfcTag> poll(std::chrono::milliseconds timeout, QString prompt) = 0;
  // Ends the reader's session after a poll.
  virtual QCoro::Task<void> finish() = 0;
};

// The reader of a machine without one, as every desktop is: never available.
class NullNfcReader final : public NfcReader {
 public:
  QCoro::Task<bool> isAvailable() override { co_return false; }
  QCoro::Task<NfcTag> poll(std::chrono::milliseconds, QString) override {
    throw NfcError("NFC is not available on this device");
    co_return NfcTag{};
  }
  QCoro::Task<void> finish() override { co_return; }
};

}  // namespace gt
