#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <memory>

#include "guard_tour_feature/core/interfaces/guard_tour_clock.h"
#include "guard_tour_feature/core/interfaces/video_player.h"
#include "guard_tour_feature/core/interfaces/video_trimmer.h"

namespace gt {

// The video trimmer screen's state: plays the video, loops the kept range, moves the handles and
// the playhead, cuts the range or hands the video back. The host opens it (open(), or fail() for a
// video it refuses) and closes its page with the result of `closed`: the cut's path, the video as
// given, or nothing. Times are whole milliseconds; positions on the track are logical pixels of a
// track `trackWidth` wide. UI thread only.
class VideoTrimmerState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
  Q_PROPERTY(bool playing READ playing NOTIFY changed)
  // The body: "loading", "trimmer" or "error".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
  Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY changed)
  Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY changed)
  Q_PROPERTY(qint64 trimStartMs READ trimStartMs NOTIFY changed)
  Q_PROPERTY(qint64 trimEndMs READ trimEndMs NOTIFY changed)
  Q_PROPERTY(double aspectRatio READ aspectRatio NOTIFY changed)
  Q_PROPERTY(double trackWidth READ trackWidth WRITE setTrackWidth NOTIFY changed)
  Q_PROPERTY(double startX READ startX NOTIFY changed)
  Q_PROPERTY(double endX READ endX NOTIFY changed)
  Q_PROPERTY(double playheadX READ playheadX NOTIFY changed)
  Q_PROPERTY(bool playheadShown READ playheadShown NOTIFY changed)
  Q_PROPERTY(QString startLabel READ startLabel NOTIFY changed)
  Q_PROPERTY(QString endLabel READ endLabel NOTIFY changed)
  Q_PROPERTY(QString elapsedLabel READ elapsedLabel NOTIFY changed)
  Q_PROPERTY(QString keptLabel READ keptLabel NOTIFY changed)
  Q_PROPERTY(QString totalLabel READ totalLabel NOTIFY changed)
  // The screen's texts in its language, by key.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  // Where the player draws: the QVideoSink of the page's picture.
  Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY changed)

 public:
  struct Collaborators {
    std::shared_ptr<VideoPlayer> player;
    std::shared_ptr<VideoTrimmer> trimmer;
    std::shared_ptr<GuardTourClock> clock;
  };

  explicit VideoTrimmerState(Collaborators collaborators, QObject* parent = nullptr);
  ~VideoTrimmerState() override;

  // Opens the video and selects the whole of it; the error view shows what failed.
  void open(const QString& videoPath, const QString& languageCode);
  // Shows the error view with `message` (a video the host will not open).
  void fail(const QString& message, const QString& languageCode);

  bool loading() const { return loading_; }
  bool exporting() const { return exporting_; }
  bool playing() const { return playing_; }
  QString view() const;
  QString loadError() const { return loadError_; }
  qint64 durationMs() const { return durationMs_; }
  qint64 positionMs() const { return positionMs_; }
  qint64 trimStartMs() const { return trimStartMs_; }
  qint64 trimEndMs() const { return trimEndMs_; }
  double aspectRatio() const;
  double trackWidth() const { return trackWidth_; }
  void setTrackWidth(double width);
  double startX() const;
  double endX() const;
  double playheadX() const;
  bool playheadShown() const;
  QString startLabel() const;
  QString endLabel() const;
  QString elapsedLabel() const;
  QString keptLabel() const;
  QString totalLabel() const;
  QVariantMap texts() const;
  QObject* videoOutput() const { return videoOutput_; }
  void setVideoOutput(QObject* output);

  Q_INVOKABLE void togglePlayback();
  Q_INVOKABLE void skipToStart();
  Q_INVOKABLE void skipToEnd();
  // A movement of a handle by `dx` pixels, and the end of its drag.
  Q_INVOKABLE void moveStartHandle(double dx);
  Q_INVOKABLE void moveEndHandle(double dx);
  Q_INVOKABLE void handleDragEnded();
  Q_INVOKABLE void beginScrub();
  Q_INVOKABLE void moveScrub(double dx);
  Q_INVOKABLE void endScrub();
  // "Save": cuts the range and closes with the new file.
  Q_INVOKABLE void exportTrim();
  // "Skip trimming": closes with the video as given; no action while a cut runs.
  Q_INVOKABLE void useOriginal();
  // The close button: closes with the video as given, also while a cut runs, which it stops.
  Q_INVOKABLE void closeTrimmer();
  // The error view's "Go Back": closes with nothing.
  Q_INVOKABLE void goBack();

  // The 100 ms tick: follows the player and loops the range.
  void syncPosition();

 Q_SIGNALS:
  void changed();
  // The page closes with `result`: a path, or an invalid QVariant for none. Emitted once.
  void closed(const QVariant& result);
  // A transient message at the bottom of the screen.
  void messageRequested(const QString& message);

 private:
  QCoro::Task<void> initialize(QString path);
  QCoro::Task<void> runExport();
  static QCoro::Task<void> followPlayer(QPointer<VideoTrimmerState> self, std::shared_ptr<GuardTourClock> clock);
  void onPlayerStateChanged();
  void close(const QVariant& result);
  QString text(const char* key) const;
  QString trimFailureText(const std::exception_ptr& failure) const;

  Collaborators collaborators_;
  QString videoPath_;
  QString languageCode_;
  bool opened_ = false;  // the player is there
  bool loading_ = false;
  bool exporting_ = false;
  bool playing_ = false;
  bool closed_ = false;
  QString loadError_;
  qint64 durationMs_ = 0;
  qint64 positionMs_ = 0;
  qint64 trimStartMs_ = 0;
  qint64 trimEndMs_ = 0;
  double trackWidth_ = 0;
  bool scrubbing_ = false;
  bool wasPlayingBeforeScrub_ = false;
  QPointer<QObject> videoOutput_;
};

}  // namespace gt
