#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace ktr {

// The board's answer to a request of the link's HTTP/1.1 client, read as it arrives: the status
// line, the header and the body. The body ends at its Content-Length, at the last chunk of a
// chunked body, or where the board closes the connection when the header says neither. Interim
// answers (1xx) are passed over. Any status line counts: a 400 or a 418 is an answer like a 200.
class OndrelHttpAnswer {
 public:
  enum class State {
    reading,    // more is to come
    complete,   // status and whole body are there
    malformed,  // not an HTTP answer, or cut short by the close
  };

  // Takes the next bytes received. Once complete or malformed, nothing changes any more.
  State add(QByteArrayView bytes);
  // The board closed the connection: an answer whose body runs to the close is complete then,
  // anything else that was still reading is malformed.
  State close();

  State state() const { return state_; }
  // The final answer's status; 0 until its status line has been read.
  int status() const { return status_; }
  // The body, without the chunked encoding.
  const QByteArray& body() const { return body_; }

 private:
  enum class Phase { head, sized, chunkSize, chunkData, chunkEnd, trailers, toClose };

  bool readHead();
  bool readChunked();
  State finish(State state);

  State state_ = State::reading;
  Phase phase_ = Phase::head;
  QByteArray pending_;  // received, not yet taken apart
  int status_ = 0;
  qint64 remaining_ = 0;  // of the sized body or of the current chunk
  QByteArray body_;
};

}  // namespace ktr
