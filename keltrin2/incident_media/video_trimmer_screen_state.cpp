/*
 * Builds the trimmer page's state from the navigator's current page: its key and its argument map.
 * The trimmer's messages become toasts, and its closed signal becomes a pop that carries the
 * result back to the opener. Both connections are made before the clip is opened or refused, so
 * nothing signalled by that step is missed.
 */
#include "keltrin2/incident_media/video_trimmer_screen_state.h"

#include <QTimer>

#include <memory>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/toast_helper.h"
#include "guard_tour_feature/services/ffmpeg_video_trimmer.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "guard_tour_feature/services/qt_video_player.h"
#include "keltrin2/incident_media/incident_media_uploads.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/sounds/media_player.h"

namespace ktr {

VideoTrimmerScreenState::VideoTrimmerScreenState(QObject* parent)
    : QObject(parent),
      pageKey_(Navigator::instance().currentPageKey()),
      // The video's sound plays only where the result sounds can.
      trimmer_({std::make_shared<gt::QtVideoPlayer>([] { return MediaPlayer::instance().soundOutput(); }),
                std::make_shared<gt::FfmpegVideoTrimmer>(), nullptr}) {
  const QVariantMap argument = Navigator::instance().currentArgument().toMap();
  const QString path = argument.value(QStringLiteral("path")).toString();
  QString language = argument.value(QStringLiteral("languageCode")).toString();
  // A caller's "ar" is kept; only a missing or empty code falls back to the uploads' language.
  if (language.isEmpty()) language = IncidentMediaUploads::instance().languageCode();

  connect(&trimmer_, &gt::VideoTrimmerState::messageRequested, this,
          [](const QString& message) { gt::ToastHelper::instance().showToast(message); });
  // The page goes after the signal has returned: the state is not deleted inside its own handler.
  connect(&trimmer_, &gt::VideoTrimmerState::closed, this, [key = pageKey_](const QVariant& result) {
    // The lambda holds copies and its context is the navigator, so it does not depend on this
    // object still existing.
    QTimer::singleShot(0, &Navigator::instance(), [key, result] {
      // If another page is current by then, the keys differ and that page is not popped by
      // mistake.
      if (Navigator::instance().currentPageKey() == key) Navigator::instance().pop(result);
    });
  });

  if (gt::media_capture_folder::contains(path)) {
    trimmer_.open(path, language);
  } else {
    trimmer_.fail(gt::GuardTourStrings::get(language, QStringLiteral("gt_trim_not_allowed")), language);
  }
}

}  // namespace ktr
