#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace gt {

// Why a cut failed, as the screen words it; the detail is for the log.
class VideoTrimFailure : public std::runtime_error {
 public:
  enum class Reason { failed, timedOut, toolMissing };
  VideoTrimFailure(Reason reason, const QString& detail)
      : std::runtime_error(detail.toStdString()), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// Cuts a part out of a video, keeping its sound. UI thread only.
class VideoTrimmer {
 public:
  virtual ~VideoTrimmer() = default;
  // Takes the video to cut; throws VideoFailure when it cannot be read.
  virtual QCoro::Task<void> load(QString path) = 0;
  // A new file holding the loaded video from `startMs` to `endMs`; none when nothing was made.
  // Throws VideoTrimFailure. The file outlives clearCache().
  virtual QCoro::Task<std::optional<QString>> trim(qint64 startMs, qint64 endMs) = 0;
  // Stops a cut under way and removes what it left behind; returns at once.
  virtual void clearCache() = 0;
};

}  // namespace gt
