#include "keltrin2/ui_kit/volume_controller.h"

#include <qcoro/qcorotask.h>

#include <algorithm>

#include "keltrin2/helpers/platform_plugins.h"
#include "vane/system_volume.h"

namespace ktr {

VolumeControllerState::VolumeControllerState(QObject* parent)
    : VolumeControllerState(PlatformPlugins::get<vane::SystemVolume>(), parent) {}

VolumeControllerState::VolumeControllerState(std::shared_ptr<vane::SystemVolume> volume, QObject* parent)
    : QObject(parent), volume_(std::move(volume)) {
  if (!volume_) return;
  // The answer is dropped when the slider has gone meanwhile, and also when the operator has
  // already moved it: their value is the one that was set.
  QCoro::connect(volume_->volume(), this, [this](std::optional<double> current) {
    if (!current || moved_) return;
    value_ = std::clamp(*current, 0.0, 1.0);
    Q_EMIT valueChanged();
  });
}

void VolumeControllerState::moveTo(double value) {
  moved_ = true;
  const double clamped = std::clamp(value, 0.0, 1.0);
  if (clamped != value_) {
    value_ = clamped;
    Q_EMIT valueChanged();
  }
  if (volume_) QCoro::connect(volume_->setVolume(clamped), this, [](bool) {});
}

}  // namespace ktr
