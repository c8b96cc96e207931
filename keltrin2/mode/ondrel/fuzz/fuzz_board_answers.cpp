// The door-controller board's answers, of any length and content, through every reader of them:
// the raw HTTP/1.0 answer's split, the HTTP client's answer reader, the challenge's parse and the
// verdict's. The first byte picks the verdict rule's flags and where the answer arrives split in
// two; the rest of the input is the answer. Each reader's promises are
// checked, so a wrong result fails as surely as a crash.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "keltrin2/mode/ondrel/ondrel_auth_service.h"
#include "keltrin2/mode/ondrel/ondrel_http_answer.h"
#include "keltrin2/mode/ondrel/ondrel_raw_answer.h"
#include "keltrin2/mode/ondrel/ondrel_response_service.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void checkRawAnswer(const QByteArray& received) {
  const ktr::OndrelRawAnswer answer = ktr::OndrelRawAnswer::split(received);
  const QString text = QString::fromLatin1(received);
  const QString blank = QStringLiteral("\r\n\r\n");
  require(text.startsWith(answer.header));
  require(!answer.header.contains(blank));
  require(!answer.body.contains(blank));
  require(answer.ok == answer.header.contains(QLatin1String("200 OK")));
  if (!text.contains(blank)) {
    require(answer.header == text && answer.body.isEmpty() && !answer.complete);
  } else {
    require(text.indexOf(answer.body, answer.header.size() + blank.size()) == answer.header.size() + blank.size());
  }
}

// Read whole or in two pieces, the answer reads the same; once the connection closed it is
// decided.
void checkHttpAnswer(const QByteArray& received, qsizetype split) {
  using State = ktr::OndrelHttpAnswer::State;
  ktr::OndrelHttpAnswer whole;
  whole.add(received);
  whole.close();
  ktr::OndrelHttpAnswer pieces;
  pieces.add(received.first(split));
  pieces.add(received.sliced(split));
  pieces.close();
  require(whole.state() == pieces.state() && whole.status() == pieces.status() && whole.body() == pieces.body());
  require(whole.state() != State::reading);
  if (whole.state() == State::complete) {
    require(whole.status() >= 200 && whole.status() <= 599);
    require(whole.body().size() <= received.size());
    require(received.startsWith("HTTP/1.") || received.startsWith('\r') || received.startsWith('\n'));
  } else {
    require(whole.body().isEmpty());
  }
}

void checkChallenge(const QString& text) {
  const ktr::OndrelRandomResult result = ktr::OndrelAuthService::parseRandomNumber(text);
  require(result.success == result.number.has_value());
  require(result.success != result.error.has_value());
  if (result.success) {
    require(*result.number > 0);
    require(!text.contains(QLatin1String("error"), Qt::CaseInsensitive));
  }
}

void checkVerdict(std::uint8_t flags, const QString& text) {
  const bool relaySense = flags & 1;
  const bool fingerFailure = flags & 2;
  // The settings: the response type and success value are the text's first two lines, as an
  // operator could have typed anything there.
  const QString responseType = text.section(u'\n', 0, 0).left(16);
  const QString successValue = text.section(u'\n', 1, 1).left(8);
  const ktr::OndrelResponseResult result =
      ktr::OndrelResponseService::parseResponse(fingerFailure, text, responseType, successValue, relaySense);
  if (relaySense) {
    require(result.fullResponse.startsWith(fingerFailure ? QLatin1String("Finger:false\n") : QLatin1String("Finger:true\n")));
    require(result.fullResponse.endsWith(text));
    if (fingerFailure) require(!result.success);
    if (result.success) require(text.contains(QLatin1String("relay=1"), Qt::CaseInsensitive));
  } else {
    require(result.fullResponse == text);
    if (result.success) require(text.contains(responseType + successValue, Qt::CaseInsensitive));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray answer(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  checkRawAnswer(answer);
  checkHttpAnswer(answer, qsizetype(data[0]) % (answer.size() + 1));
  const QString text = QString::fromUtf8(answer);
  checkChallenge(text);
  checkVerdict(data[0], text);
  return 0;
}
