#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

#include "guard_tour_feature/core/interfaces/video_trimmer.h"

namespace gt {

// Cuts with the system's ffmpeg, run as a program with an argument list (never through a shell)
// under a time-out. The cut is re-encoded (H.264 and AAC in MPEG-4) from a seek before the input,
// which ffmpeg makes frame-exact when it decodes: a stream copy could only start on a key frame,
// up to several seconds early. Each cut is written into the private capture folder, first under a
// ".part" name that is renamed once ffmpeg has finished, so a failed or stopped cut never leaves
// a file that looks whole.
//
// Whoever starts a cut keeps the trimmer alive (a shared_ptr copy) until it completes;
// clearCache() makes a running cut end soon. UI thread only.
class FfmpegVideoTrimmer final : public VideoTrimmer {
 public:

  QCoro::Task<void> load(QString path) override;
  QCoro::Task<std::optional<QString>> trim(qint64 startMs, qint64 endMs) override;
  void clearCache() override;

  // The program run ("ffmpeg" on the search path unless set; tests stand another in).
  void setProgram(const QString& program) { program_ = program; }
  // How long a cut may take before it is stopped, given the kept length.
  void setTimeout(std::chrono::milliseconds fixed, int perKeptSecondMs) {
    fixedTimeout_ = fixed;
    perKeptSecondMs_ = perKeptSecondMs;
  }

  // ffmpeg's arguments for a cut of `input` into `output` (an MPEG-4 file whatever its name).
  static QStringList arguments(const QString& input, const QString& output, qint64 startMs, qint64 endMs);

 private:
  QString resolvedProgram() const;

  QString program_;
  QString source_;
  std::chrono::milliseconds fixedTimeout_{std::chrono::minutes(2)};
  int perKeptSecondMs_ = 2000;
  std::unique_ptr<QProcess> process_;
  QString partial_;
  bool cancelled_ = false;
};

}  // namespace gt
