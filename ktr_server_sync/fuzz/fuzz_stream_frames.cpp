// Any text the server could send on the reader stream, through the classification the stream
// applies to every message and the command frame's parse. The classifier's promises are checked,
// so a wrong result fails as surely as a crash.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ktr_server_sync/server/reader_frames.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  using ktr::reader_frames::MessageKind;
  const ktr::reader_frames::StreamMessage message = ktr::reader_frames::classifyStreamMessage(text);
  const std::optional<ktr::ReaderCommandFrame> parsed = ktr::reader_frames::parseReaderCommandFrame(text.trimmed());
  switch (message.kind) {
    case MessageKind::command:
      require(message.frame.has_value() && message.hash.isEmpty());
      require(!message.frame->command.isEmpty() && message.frame->command == message.frame->command.trimmed());
      require(parsed == message.frame);
      break;
    case MessageKind::version: {
      require(!message.frame && !message.hash.isEmpty());
      const QString word = message.hash.toLower();
      require(word != QLatin1String("connected") && word != QLatin1String("closed") && word != QLatin1String("failure"));
      const QString trimmed = text.trimmed();
      require(trimmed.endsWith(message.hash));
      require(trimmed.startsWith(QLatin1String("&versions_hash=")) || trimmed.startsWith(QLatin1String("&version_hash=")));
      break;
    }
    case MessageKind::statusWord:
    case MessageKind::ignored:
      require(!message.frame && message.hash.isEmpty());
      break;
  }
  // A command frame is only ever one that begins with "{".
  if (parsed) require(text.trimmed().startsWith(u'{'));
  return 0;
}
