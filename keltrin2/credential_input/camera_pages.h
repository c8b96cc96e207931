#pragma once

#include "keltrin2/base/page_state.h"

namespace ktr {

// The camera barcode scanner ("/barcode"). This desktop has no camera: the page says so. Its
// record mode is the Mode it was opened with, the settings when none was given. Closing it
// answers "-1" to an opener that gave no Mode, and otherwise returns to the screen of its Mode.
// When it goes it switches the handheld's barcode engine back on. UI thread only.
class BarcodeScannerPageState : public PageState {
  Q_OBJECT

 public:
  explicit BarcodeScannerPageState(QObject* parent = nullptr);
  ~BarcodeScannerPageState() override;

  Mode getRecordMode() const override { return mode(); }
  void start();
  void componentComplete() override { start(); }
  bool openedWithMode() const { return openedWithMode_; }
  Q_INVOKABLE void close();

 private:
  bool openedWithMode_ = false;
};

// The camera text recognition: this desktop has no camera either; its close button closes it
// when it can. UI thread only.
class OcrScanPageState : public PageState {
  Q_OBJECT

 public:
  explicit OcrScanPageState(QObject* parent = nullptr) : PageState(Mode::none, parent) {}
  Mode getRecordMode() const override { return Mode::none; }
  Q_INVOKABLE void close();
};

}  // namespace ktr
