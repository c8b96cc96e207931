#pragma once

#include <QObject>

#include "guard_tour_feature/presentation/video_trimmer_state.h"

namespace ktr {

// The video trimmer page (route "/incident/video_trimmer", argument {"path": the recorded video}):
// the package's trimmer over Qt Multimedia's player and ffmpeg, in the guard-tour language. Only
// a video in the program's private media folder is opened; any other path shows the error view,
// so a path from elsewhere never reaches the player or ffmpeg. The page closes with the trimmer's
// result: the cut's path, the video as given, or nothing.
class VideoTrimmerScreenState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* trimmer READ trimmer CONSTANT)

 public:
  explicit VideoTrimmerScreenState(QObject* parent = nullptr);

  QObject* trimmer() { return &trimmer_; }

 private:
  quint64 pageKey_ = 0;
  gt::VideoTrimmerState trimmer_;
};

}  // namespace ktr
