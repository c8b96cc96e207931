#pragma once

#include <QList>

#include "keltrin2/base/page_mixins.h"
#include "keltrin2/base/page_state.h"

namespace ktr::page_testing {

// A page built on the page base the way the mode pages build theirs, for the tests and for
// looking at the frame: its page mode, its record mode (the page mode unless set) and its way of
// taking reads are chosen when it is made, and it mixes in the entry/exit drawer entries and
// toggle. The reads it takes itself and the partitions it hears of are kept for the tests.
class SamplePageState : public PageState, protected EntryExitMixin {
  Q_OBJECT
  // Set before the state starts (QML sets them before the object is complete).
  Q_PROPERTY(int samplePageMode READ pageModeValue WRITE setSamplePageMode)
  Q_PROPERTY(int sampleRecordMode READ recordModeValue WRITE setSampleRecordMode)
  Q_PROPERTY(int handling READ handlingValue WRITE setHandling)

 public:
  explicit SamplePageState(QObject* parent = nullptr);
  SamplePageState(Mode mode, BadgeScanHandlingMode handling, std::optional<Mode> recordMode = std::nullopt);

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return handling_; }
  Mode getRecordMode() const override { return recordMode_.value_or(mode()); }
  void onBadgeScan(const BadgeScanData& scan) override { childScans << scan; }
  void onPartitionChanged(qint64 partitionId) override { partitions << partitionId; }
  QList<DrawerTile> getDrawerTiles() const override { return EntryExitMixin::getDrawerTiles(readerProfile()); }
  void tapDrawerTile(const QString& id) override { EntryExitMixin::tapDrawerTile(id); }

  // The entry/exit toggle of the entry/exit page.
  Q_INVOKABLE void toggleDirection() { tryToggleMode(); }
  using EntryExitMixin::tryToggleMode;

  void setSamplePageMode(int mode) { setMode(Mode(mode)); }
  void setSampleRecordMode(int mode) { recordMode_ = mode < 0 ? std::nullopt : std::optional<Mode>(Mode(mode)); }
  int handlingValue() const { return int(handling_); }
  void setHandling(int handling) { handling_ = BadgeScanHandlingMode(handling); }

  QList<BadgeScanData> childScans;
  QList<qint64> partitions;

 private:
  BadgeScanHandlingMode handling_ = BadgeScanHandlingMode::handleInBase;
  std::optional<Mode> recordMode_;
};

// The sample page's QML ("FrameSamplePage": a PageFrame over SamplePageState with the mode
// banner) and its state type, made known to QML and the Navigator. Idempotent.
void registerFrameSampleScreen();

}  // namespace ktr::page_testing
