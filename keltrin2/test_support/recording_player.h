#pragma once

#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "vane/platform_services.h"

namespace ktr::app_testing {

// The platform's player in tests: the sounds it was asked to play, by file name, and how often
// it was made ready.
class RecordingPlayer : public vane::AudioPlayer {
 public:
  QCoro::Task<vane::MediaStart> play(QUrl source) override {
    played << QFileInfo(source.toLocalFile()).fileName();
    co_return vane::MediaStart{true, QString()};
  }
  vane::MediaStart prepare() override {
    ++prepared;
    return {true, QString()};
  }
  void stop() override {}
  void setVolume(double) override {}
  QStringList played;
  int prepared = 0;
};

}  // namespace ktr::app_testing
