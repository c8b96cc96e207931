#pragma once

#include <QGeoPositionInfoSource>

#include <memory>

#include "guard_tour_feature/core/interfaces/guard_tour_position_source.h"

namespace ktr {

// The package's position source over the program's (PositionSources) and the platform's
// location permission. UI thread only.
class AppPositionSource final : public gt::GuardTourPositionSource {
 public:
  // Takes the program's source; none when it has none.
  AppPositionSource();
  explicit AppPositionSource(std::unique_ptr<QGeoPositionInfoSource> source);
  ~AppPositionSource() override;

  bool isLocationServiceEnabled() const override;
  bool ensurePermission() override;
  void requestCurrentPosition(std::function<void(std::optional<gt::GuardTourPosition>)> done) override;
  std::shared_ptr<void> watchPositions(PositionHandler handler, std::function<void()> lost) override;

 private:
  std::unique_ptr<QGeoPositionInfoSource> source_;
};

}  // namespace ktr
