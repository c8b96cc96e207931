/*
 * Converts between video times in milliseconds and x positions on the track, and limits how far a
 * drag can go. Drags are clamped in pixels first and turned into a time by msAt last. Nothing is
 * stored, so callers pass the current range, length and width each time.
 */
#include "guard_tour_feature/presentation/video_trim_timeline.h"

#include <algorithm>
#include <cmath>

namespace gt::trim_timeline {

qint64 roundToMs(double ms) { return std::llround(ms); }

double xOf(qint64 ms, qint64 totalMs, double width) {
  return totalMs > 0 ? double(ms) / double(totalMs) * width : 0.0;
}

qint64 msAt(double x, qint64 totalMs, double width) {
  return width > 0 ? roundToMs(x / width * double(totalMs)) : 0;
}

// With endX 100, a 200 px track and 10000 ms, dragging from 90 by 15 stops at 80, which is 4000
// ms.
qint64 dragStart(double startX, double endX, double dx, qint64 totalMs, double width) {
  // std::clamp's bounds may cross on a narrow track; the track's edge wins then.
  return msAt(std::max(0.0, std::min(startX + dx, endX - kMinHandleGapPx)), totalMs, width);
}

qint64 dragEnd(double startX, double endX, double dx, qint64 totalMs, double width) {
  return msAt(std::min(width, std::max(endX + dx, startX + kMinHandleGapPx)), totalMs, width);
}

qint64 dragPlayhead(double playheadX, double startX, double endX, double dx, qint64 totalMs, double width) {
  return msAt(std::max(startX, std::min(playheadX + dx, endX)), totalMs, width);
}

double playheadX(qint64 positionMs, qint64 startMs, qint64 endMs, qint64 totalMs, double width) {
  if (totalMs <= 0) return 0.0;
  const double lo = double(startMs) / double(totalMs);
  const double hi = double(endMs) / double(totalMs);
  return std::max(lo, std::min(double(positionMs) / double(totalMs), hi)) * width;
}

qint64 skipToEndTarget(qint64 startMs, qint64 endMs) { return std::max(endMs - kSkipBeforeEndMs, startMs); }

// For a range of 2000 to 5000, position 6000 gives 3000.
qint64 timeInRange(qint64 positionMs, qint64 startMs, qint64 endMs) {
  if (positionMs < startMs) return 0;
  if (positionMs <= endMs) return positionMs - startMs;
  return endMs - startMs;
}

QString formatTime(qint64 ms) {
  const qint64 totalSeconds = std::max<qint64>(ms, 0) / 1000;
  const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  // Hours are dropped: 3725000 ms is 62 minutes 5 seconds and reads "02:05".
  return two(totalSeconds / 60 % 60) + u':' + two(totalSeconds % 60);
}

}  // namespace gt::trim_timeline
