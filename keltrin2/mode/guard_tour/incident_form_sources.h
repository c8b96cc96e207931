#pragma once

#include <QList>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

#include "guard_tour_feature/presentation/incident_details_page_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_session.h"
#include "keltrin2/ui_kit/image_capture.h"

namespace ktr {

// The cropper's ratios for an incident photo of `size`: the picture's own, square, 3:2, 4:3 and
// 16:9. They are turned (2:3, 3:4, 9:16) only for a portrait picture, whose orientation differs
// from theirs: a landscape picture, a desktop camera's, keeps 16:9, and so does a square one.
QList<CropPreset> incidentPhotoCropPresets(QSize size);

// The incident form's media on this program: the capture screens, the trimmer (pushed on the
// Navigator), the window's cropper and file dialog, the microphone of the platform plugins.
gt::IncidentMediaSources incidentMediaSources();

// The incident form of a guard-tour page: reporting to `bloc`, for the page's tour and user,
// in its language; `checkpointId` for the point options. `cameraFrame` adds the host's barcode
// scanner switch around the capture screens (the active tour's page).
std::unique_ptr<gt::IncidentDetailsPageState> makeIncidentForm(const GuardTourScreenContext& context,
                                                               std::shared_ptr<gt::IncidentBloc> bloc,
                                                               std::optional<qint64> checkpointId, bool cameraFrame,
                                                               std::function<void(std::optional<qint64>)> onSubmitted,
                                                               QObject* parent);

}  // namespace ktr
