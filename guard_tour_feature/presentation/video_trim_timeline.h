#pragma once

#include <QString>

#include <QtGlobal>

// The trimmer's timeline: where the handles and the playhead stand for a range of a video of
// length T milliseconds on a track W logical pixels wide, and what a drag makes of them.
namespace gt::trim_timeline {

// The handles never come closer than this.
inline constexpr double kMinHandleGapPx = 20.0;
// The skip-to-end button stops this far before the end.
inline constexpr qint64 kSkipBeforeEndMs = 100;

// Nearest whole millisecond, halves away from zero.
qint64 roundToMs(double ms);
// x of a time on the track; 0 for a video without length.
double xOf(qint64 ms, qint64 totalMs, double width);
// The time at x, rounded; 0 on a track without width.
qint64 msAt(double x, qint64 totalMs, double width);

// The start handle moved by `dx` from `startX`: kept between 0 and 20 pixels before the end
// handle (at 0 when the track is narrower than that), as a time.
qint64 dragStart(double startX, double endX, double dx, qint64 totalMs, double width);
// The end handle moved by `dx` from `endX`: kept between 20 pixels after the start handle and the
// track's end (at the end when the track is narrower than that), as a time.
qint64 dragEnd(double startX, double endX, double dx, qint64 totalMs, double width);
// The playhead moved by `dx` from `playheadX`, kept inside the range, as a time.
qint64 dragPlayhead(double playheadX, double startX, double endX, double dx, qint64 totalMs, double width);
// The playhead's x: the position's share of the video held inside the range.
double playheadX(qint64 positionMs, qint64 startMs, qint64 endMs, qint64 totalMs, double width);

// Where the skip-to-end button goes: 100 ms before the end, never before the start.
qint64 skipToEndTarget(qint64 startMs, qint64 endMs);
// The time played within the range: 0 before it, the whole range after it.
qint64 timeInRange(qint64 positionMs, qint64 startMs, qint64 endMs);
// "mm:ss": whole minutes and seconds, each modulo 60.
QString formatTime(qint64 ms);

}  // namespace gt::trim_timeline
