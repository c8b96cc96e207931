/*
 * Gives the incident form its access to camera, cropper, trimmer, file dialog, microphone and
 * sound output, and builds the form around them. The form gets callbacks, so it needs to know
 * neither the Navigator nor the routes. A callback opens a page or dialog, waits for the guard
 * without blocking the UI thread, and answers with file paths. Leaving without a result is an
 * ordinary answer, empty or nullopt, and not an error.
 */
#include "keltrin2/mode/guard_tour/incident_form_sources.h"

#include <QVariantMap>

#include "guard_tour_feature/services/incident_media_service.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/ui_kit/qml_image_capture.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

// A capture page's answer: the path of the file it made, or nothing when the guard left without
// one or the page is not part of this build.
QCoro::Task<QString> openCapturePage(QString route, QVariant argument = {}) {
  const std::shared_ptr<PageResult> page = Navigator::instance().pushNamed(route, argument);
  if (!page) co_return QString();
  QCoro::Task<QVariant> waiting = page->wait();
  const QVariant result = co_await std::move(waiting);
  // Only a text counts as a path. A page popped with true would otherwise convert to the text
  // "true" and be taken for a file.
  co_return result.typeId() == QMetaType::QString ? result.toString() : QString();
}

QCoro::Task<std::optional<QString>> trimRecordedVideo(QString path, QString languageCode) {
  QCoro::Task<QString> trimming = openCapturePage(routes::kIncidentVideoTrimmer,
                                                  QVariantMap{{s("path"), path}, {s("languageCode"), languageCode}});
  const QString kept = co_await std::move(trimming);
  // An empty answer becomes nullopt, so the form is not handed an empty path as a trimmed video.
  co_return kept.isEmpty() ? std::nullopt : std::optional<QString>(kept);
}

// The ratios depend on the picture's orientation, so its size is read before the cropper opens.
QCoro::Task<std::optional<QString>> cropPhoto(QString path, QString title) {
  QCoro::Task<std::optional<QString>> cropping = QmlImageCapture::instance().cropWith(
      path, title, incidentPhotoCropPresets(pictureSize(path)), gt::media_capture_folder::path());
  co_return co_await std::move(cropping);
}

QCoro::Task<QStringList> pickMedia() {
  // The second filter shows every file, so a picked path can have an extension the first one does
  // not list.
  QCoro::Task<QStringList> picking = QmlImageCapture::instance().pickFiles(
      AppLocalizations::translate(s("incident_pick_media")),
      {AppLocalizations::translate(s("incident_media_files")) + s(" (*.jpg *.jpeg *.png *.mp4 *.mov *.m4a)"),
       AppLocalizations::translate(s("incident_all_files")) + s(" (*)")});
  co_return co_await std::move(picking);
}

}  // namespace

QList<CropPreset> incidentPhotoCropPresets(QSize size) {
  // An invalid QSize is -1 x -1. Both sides then become 1, which keeps zero and negative numbers
  // out of the ratio and offers the upright set below.
  const double width = size.width() > 0 ? size.width() : 1;
  const double height = size.height() > 0 ? size.height() : 1;
  QList<CropPreset> presets{{s("crop_original"), width, height}, {s("crop_square"), 1, 1}};
  if (height > width) {
    presets << CropPreset{s("crop_ratio_2_3"), 2, 3} << CropPreset{s("crop_ratio_3_4"), 3, 4}
            << CropPreset{s("crop_ratio_9_16"), 9, 16};
  } else {
    presets << CropPreset{s("crop_ratio_3_2"), 3, 2} << CropPreset{s("crop_ratio_4_3"), 4, 3}
            << CropPreset{s("crop_ratio_16_9"), 16, 9};
  }
  return presets;
}

gt::IncidentMediaSources incidentMediaSources() {
  gt::IncidentMediaSources media;
  media.capturePhoto = [] { return openCapturePage(routes::kIncidentPhotoCapture); };
  media.recordVideo = [] { return openCapturePage(routes::kIncidentVideoRecording); };
  media.trimVideo = trimRecordedVideo;
  media.cropPhoto = cropPhoto;
  media.pickMedia = pickMedia;
  media.recorder = PlatformPlugins::get<vane::AudioRecorder>();
  // Voice notes play only where the result sounds can.
  media.makePlayer = [] {
    // The output is fetched through a function when the player asks for it, not when the player is
    // made.
    return std::make_unique<gt::QtVoiceNotePlayer>([] { return MediaPlayer::instance().soundOutput(); });
  };
  return media;
}

std::unique_ptr<gt::IncidentDetailsPageState> makeIncidentForm(const GuardTourScreenContext& context,
                                                               std::shared_ptr<gt::IncidentBloc> bloc,
                                                               std::optional<qint64> checkpointId, bool cameraFrame,
                                                               std::function<void(std::optional<qint64>)> onSubmitted,
                                                               QObject* parent) {
  gt::IncidentFormContext form;
  form.bloc = std::move(bloc);
  form.guardTourId = context.tourId;
  form.checkpointId = checkpointId;
  form.userId = context.config.userId;
  form.languageCode = context.config.languageCode;
  form.onSubmitted = std::move(onSubmitted);
  // Without the frame both hooks stay unset and the scanner is not switched around the camera.
  if (cameraFrame) {
    form.onBeforeCameraOpen = context.config.barcodeOff;
    form.onAfterCameraClose = context.config.barcodeRestart;
  }
  // Errors the form's own tasks do not handle go to the program's handler, where they are
  // reported.
  form.onUncaughtError = &reportUncaughtError;
  form.media = incidentMediaSources();
  return std::make_unique<gt::IncidentDetailsPageState>(std::move(form), parent);
}

}  // namespace ktr
