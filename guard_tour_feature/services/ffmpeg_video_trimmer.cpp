/*
 * Turns a millisecond range of one video into a new file by running an external program and
 * waiting for it inside a coroutine. load() has to succeed first: it checks the program and the
 * source and remembers the absolute path that trim() reads. While a cut runs, process_ holds its
 * process and also serves as the busy mark. clearCache() may be called while trim() is suspended;
 * it only flags and kills, and trim() does the tidying up and reports the outcome once it resumes.
 */
#include "guard_tour_feature/services/ffmpeg_video_trimmer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <qcoro/qcoroprocess.h>

#include "guard_tour_feature/core/interfaces/video_player.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"
#include "guard_tour_feature/services/incident_media_service.h"

namespace gt {
namespace {

using Reason = VideoTrimFailure::Reason;

// Three decimals keep whole milliseconds exact: 1234 becomes "1.234".
QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 3); }

}  // namespace

// "-t" takes a length, not an end time: a range of 2000 to 5500 gives "-ss 2.000" and "-t 3.500".
// The "?" in "0:a?" lets a video without sound through, and "-f mp4" is needed because a ".part"
// name tells ffmpeg nothing about the format.
QStringList FfmpegVideoTrimmer::arguments(const QString& input, const QString& output, qint64 startMs, qint64 endMs) {
  // "file:" keeps a name with a colon from being read as one of ffmpeg's protocols.
  return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
          QStringLiteral("error"), QStringLiteral("-y"),
          QStringLiteral("-ss"), seconds(startMs), QStringLiteral("-i"), QStringLiteral("file:") + input,
          QStringLiteral("-t"), seconds(endMs - startMs),
          QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("0:a?"),
          QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
          QStringLiteral("-crf"), QStringLiteral("23"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
          QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"),
          QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-f"), QStringLiteral("mp4"),
          QStringLiteral("file:") + output};
}

QString FfmpegVideoTrimmer::resolvedProgram() const {
  // A program that was set never falls back to the search path: if it is not executable the result
  // is empty, which load() and trim() report as a missing tool.
  if (!program_.isEmpty()) return QFileInfo(program_).isExecutable() ? program_ : QString();
  return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QCoro::Task<void> FfmpegVideoTrimmer::load(QString path) {
  if (resolvedProgram().isEmpty()) throw VideoTrimFailure(Reason::toolMissing, QStringLiteral("ffmpeg is not installed"));
  const QFileInfo file(path);
  if (!file.isFile() || !file.isReadable()) throw VideoFailure("the video file cannot be read: " + path.toStdString());
  // Set only after both checks, so a load() that throws leaves the previous source in place.
  source_ = file.absoluteFilePath();
  co_return;
}

QCoro::Task<std::optional<QString>> FfmpegVideoTrimmer::trim(qint64 startMs, qint64 endMs) {
  if (source_.isEmpty()) throw VideoTrimFailure(Reason::failed, QStringLiteral("no video is loaded"));
  if (endMs <= startMs) throw VideoTrimFailure(Reason::failed, QStringLiteral("the kept range is empty"));
  // process_ stays set across the waits below, so a second call made while the first is suspended
  // ends here.
  if (process_) throw VideoTrimFailure(Reason::failed, QStringLiteral("a cut is already under way"));
  const QString program = resolvedProgram();
  if (program.isEmpty()) throw VideoTrimFailure(Reason::toolMissing, QStringLiteral("ffmpeg is not installed"));

  const QString output = media_capture_folder::newFilePath(QStringLiteral("trimmed_"), QStringLiteral(".mp4"),
                                                           QDateTime::currentMSecsSinceEpoch());
  partial_ = output + QStringLiteral(".part");
  process_ = std::make_unique<QProcess>();
  QProcess* process = process_.get();
  process->setProgram(program);
  process->setArguments(arguments(source_, partial_, startMs, endMs));
  process->setProcessChannelMode(QProcess::MergedChannels);
  // With the default limits, a kept range of 3500 ms counts as 3500 / 1000 + 1 = 4 seconds, so the
  // cut may take 120 s + 4 * 2 s = 128 s.
  const auto timeout = fixedTimeout_ + std::chrono::milliseconds(perKeptSecondMs_ * ((endMs - startMs) / 1000 + 1));
  qCDebug(lcGuardTour).noquote() << QStringLiteral("Trimming ") + source_ + QStringLiteral(" from ") + seconds(startMs) +
                                        QStringLiteral(" s to ") + seconds(endMs) + QStringLiteral(" s");

  // The process runs on its own; the UI thread only waits for its end.
  cancelled_ = false;
  process->start(QIODevice::ReadOnly);
  const bool finished = co_await qCoro(process).waitForFinished(timeout);
  if (!finished && process->state() != QProcess::NotRunning) {
    process->kill();
    co_await qCoro(process).waitForFinished(std::chrono::seconds(10));
  }
  // Output, exit status and error are read before process_.reset(), which destroys the process
  // they come from.
  const QString log = QString::fromLocal8Bit(process->readAll()).trimmed();
  const bool ok = finished && !cancelled_ && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
  const QProcess::ProcessError error = process->error();
  const int exitCode = process->exitCode();
  process_.reset();
  const QString partial = std::exchange(partial_, QString());
  if (!ok) {
    QFile::remove(partial);
    // The order matters: a killed process also looks like a crash, so a stop is tested first, and
    // a failed start can also leave `finished` false, so it is tested before the time-out.
    if (cancelled_) throw VideoTrimFailure(Reason::failed, QStringLiteral("the cut was stopped"));
    if (error == QProcess::FailedToStart) throw VideoTrimFailure(Reason::toolMissing, QStringLiteral("ffmpeg did not start"));
    if (!finished) throw VideoTrimFailure(Reason::timedOut, QStringLiteral("ffmpeg took too long"));
    qCWarning(lcGuardTour).noquote() << QStringLiteral("ffmpeg failed with ") + QString::number(exitCode) +
                                            QStringLiteral(": ") + log.right(2000);
    throw VideoTrimFailure(Reason::failed, QStringLiteral("ffmpeg exited with ") + QString::number(exitCode));
  }
  // QFile::rename() does not overwrite, so an existing file under the final name ends here as
  // well.
  if (QFileInfo(partial).size() <= 0 || !QFile::rename(partial, output)) {
    QFile::remove(partial);
    throw VideoTrimFailure(Reason::failed, QStringLiteral("ffmpeg wrote no video"));
  }
  QFile::setPermissions(output, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  co_return output;
}

void FfmpegVideoTrimmer::clearCache() {
  // The waiting cut sees the flag once its process has ended, and removes its ".part" file.
  if (process_ && process_->state() != QProcess::NotRunning) {
    cancelled_ = true;
    process_->kill();
  }
}

}  // namespace gt
