/*
 * Takes an HTTP answer apart step by step as its bytes arrive, however they are cut into pieces.
 * New bytes join a pending buffer, and a loop runs the current phase until it needs more input or
 * the answer is decided. The head chooses how the body is delimited: by length, by chunks or by
 * the close. A step that finds its line unfinished consumes nothing, so it can simply be tried
 * again when more arrives. Every decided outcome goes through one method, which leaves a malformed
 * answer without a body.
 */
#include "keltrin2/mode/ondrel/ondrel_http_answer.h"

#include <QList>

#include <algorithm>
#include <optional>

namespace ktr {
namespace {

// The line at the front of `text` up to its line feed, without the line end; none while the line
// feed has not arrived. `next` is where the following line starts.
std::optional<QByteArrayView> firstLine(QByteArrayView text, qsizetype from, qsizetype& next) {
  // A bare line feed ends a line as well as CR LF does, and a single CR is cut off. The result is
  // a view into `text`, so it must not be used once the buffer behind it changes.
  const qsizetype feed = text.indexOf('\n', from);
  if (feed < 0) return std::nullopt;
  next = feed + 1;
  QByteArrayView line = text.sliced(from, feed - from);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

// "HTTP/1.x nnn" with an optional reason: the status, or none.
std::optional<int> statusOf(QByteArrayView line) {
  // In "HTTP/1.1 200 OK" the space is at index 8, the status at 9 to 11 and the next space at 12.
  // "HTTP/1.1 2000" is refused because index 12 holds a digit.
  if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[8] != ' ') return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  int status = 0;
  for (qsizetype i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    status = status * 10 + (line[i] - '0');
  }
  if (status < 100 || status > 599) return std::nullopt;
  return status;
}

bool allDigits(QByteArrayView text) {
  // all_of is true for an empty range, so the empty text needs its own test.
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

OndrelHttpAnswer::State OndrelHttpAnswer::add(QByteArrayView bytes) {
  if (state_ != State::reading) return state_;
  pending_.append(bytes);
  bool progressed = true;
  // One call can pass through several phases, for example when head and body arrive together. A
  // step returns true when the next one may run at once, and false when it waits for bytes or has
  // finished.
  while (state_ == State::reading && progressed) {
    switch (phase_) {
      case Phase::head:
        progressed = readHead();
        break;
      case Phase::sized: {
        // Takes no more than the body still lacks: with 10 remaining and 14 pending, 10 are moved
        // and the other 4 are discarded by finish.
        const qint64 taken = std::min<qint64>(remaining_, pending_.size());
        body_.append(pending_.first(taken));
        pending_.remove(0, taken);
        remaining_ -= taken;
        if (remaining_ == 0) finish(State::complete);
        progressed = false;
        break;
      }
      case Phase::toClose:
        body_.append(pending_);
        pending_.clear();
        progressed = false;
        break;
      case Phase::chunkSize:
      case Phase::chunkData:
      case Phase::chunkEnd:
      case Phase::trailers:
        progressed = readChunked();
        break;
    }
  }
  return state_;
}

OndrelHttpAnswer::State OndrelHttpAnswer::close() {
  if (state_ != State::reading) return state_;
  // A sized or chunked body that is still reading here was cut short, and so was an unfinished
  // head.
  return finish(phase_ == Phase::toClose ? State::complete : State::malformed);
}

OndrelHttpAnswer::State OndrelHttpAnswer::finish(State state) {
  state_ = state;
  pending_.clear();
  // Part of the body may already have been gathered when the fault shows, and callers must not see
  // it as an answer.
  if (state == State::malformed) body_.clear();
  return state_;
}

// Nothing is removed from the buffer until the whole head is there, so each call starts again from
// its first byte. The collected lines are views into that buffer and hold only until the removal
// further down.
bool OndrelHttpAnswer::readHead() {
  // The header block ends at the first empty line after the status line; empty lines before the
  // status line are passed over.
  QList<QByteArrayView> lines;
  qsizetype at = 0;
  for (;;) {
    qsizetype next = 0;
    const std::optional<QByteArrayView> line = firstLine(pending_, at, next);
    if (!line) return false;
    at = next;
    if (line->isEmpty()) {
      if (lines.isEmpty()) continue;
      break;
    }
    lines << *line;
  }

  const std::optional<int> status = statusOf(lines.first());
  if (!status) {
    finish(State::malformed);
    return false;
  }
  bool chunked = false;
  std::optional<qint64> length;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    // A line without a colon, or with nothing before it, is passed over and does not spoil the
    // answer.
    if (colon <= 0) continue;
    const QByteArray name = lines[i].first(colon).trimmed().toByteArray().toLower();
    const QByteArrayView value = lines[i].sliced(colon + 1).trimmed();
    if (name == "transfer-encoding") {
      // Only the last coding decides where the body ends: "gzip, chunked" is read as chunked, and
      // the gzip layer stays in the body.
      const QByteArray last = value.toByteArray().split(',').last().trimmed().toLower();
      chunked = last == "chunked";
    } else if (name == "content-length") {
      // Two lengths that disagree leave the body's end unknown.
      if (!allDigits(value) || value.size() > 15 || (length && *length != value.toLongLong())) {
        finish(State::malformed);
        return false;
      }
      // At most 15 digits get this far, so the conversion cannot overflow. The same length given
      // twice is accepted.
      length = value.toLongLong();
    }
  }
  // Removes the head with its closing empty line; body bytes that came along stay for the next
  // phase.
  pending_.remove(0, at);

  // The phase is still the head and the status still 0, so the loop goes on to read the next head.
  if (*status < 200) return true;  // an interim answer: the final one follows
  status_ = *status;
  // These two statuses carry no body, so they complete whatever the header says. After them,
  // chunked takes precedence over a length.
  if (status_ == 204 || status_ == 304) {
    finish(State::complete);
  } else if (chunked) {
    phase_ = Phase::chunkSize;
  } else if (length) {
    phase_ = Phase::sized;
    remaining_ = *length;
    if (remaining_ == 0) finish(State::complete);
  } else {
    phase_ = Phase::toClose;
  }
  return true;
}

bool OndrelHttpAnswer::readChunked() {
  qsizetype next = 0;
  switch (phase_) {
    case Phase::chunkSize: {
      const std::optional<QByteArrayView> line = firstLine(pending_, 0, next);
      if (!line) return false;
      const qsizetype extension = line->indexOf(';');
      const QByteArrayView digits = (extension < 0 ? *line : line->first(extension)).trimmed();
      bool isNumber = false;
      // Fifteen hex digits stay below 2^60 and fit; a longer text leaves `isNumber` false and is
      // refused. "1A;x=y" gives 26. Signs are refused separately because the conversion accepts
      // them.
      const qint64 size = digits.size() <= 15 ? digits.toLongLong(&isNumber, 16) : 0;
      if (!isNumber || size < 0 || digits.startsWith('-') || digits.startsWith('+')) {
        finish(State::malformed);
        return false;
      }
      pending_.remove(0, next);
      remaining_ = size;
      phase_ = size == 0 ? Phase::trailers : Phase::chunkData;
      return true;
    }
    case Phase::chunkData: {
      const qint64 taken = std::min<qint64>(remaining_, pending_.size());
      body_.append(pending_.first(taken));
      pending_.remove(0, taken);
      remaining_ -= taken;
      // The rest of the chunk is still to come: of 10 bytes with 4 received, 6 remain for the next
      // call.
      if (remaining_ > 0) return false;
      phase_ = Phase::chunkEnd;
      return true;
    }
    case Phase::chunkEnd: {
      const std::optional<QByteArrayView> line = firstLine(pending_, 0, next);
      if (!line) {
        // Only the start of a line end may be waiting here.
        if (pending_.size() > 1 || (pending_.size() == 1 && pending_[0] != '\r')) finish(State::malformed);
        return false;
      }
      // The data must be followed directly by a line end; anything else means that the chunk's
      // size and its data disagree.
      if (!line->isEmpty()) {
        finish(State::malformed);
        return false;
      }
      pending_.remove(0, next);
      phase_ = Phase::chunkSize;
      return true;
    }
    case Phase::trailers: {
      const std::optional<QByteArrayView> line = firstLine(pending_, 0, next);
      if (!line) return false;
      if (line->isEmpty()) {
        finish(State::complete);
        return false;
      }
      // Trailer lines are dropped unread; only the empty line after them matters, since it
      // completes the answer.
      pending_.remove(0, next);
      return true;
    }
    case Phase::head:
    case Phase::sized:
    case Phase::toClose:
      break;
  }
  return false;
}

}  // namespace ktr
