#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace ktr {

// One device-management command from the server, from the reader stream or from a command poll.
struct ReaderCommandFrame {
  QString command;                   // trimmed, never empty, case as received
  std::optional<QString> id;         // "id" in its text form (a number as its decimal text)
  std::optional<QString> batchId;    // "batch_id" in its text form
  std::optional<QString> parameters; // a text unchanged, any other JSON value as JSON text

  bool operator==(const ReaderCommandFrame&) const = default;
};

// A JSON object whose members keep the order they were given in (QJsonObject sorts its keys):
// the frames whose peers name the order of their keys.
using OrderedJson = QList<QPair<QString, QJsonValue>>;

namespace reader_frames {

// The object as compact JSON text, its members in their order.
QString orderedJsonText(const OrderedJson& members);

// true, 1, "1" or "true" (any case, blanks around ignored); anything else is false.
bool isTruthy(const QJsonValue& value);
// The frame a command object describes; none without a command (or, with `requireMdmCommand`,
// without a true "mdm_command").
std::optional<ReaderCommandFrame> frameFromPayload(const QJsonObject& payload, bool requireMdmCommand);
// A stream text that is a JSON object with a true "mdm_command" and a command; none for anything
// else, malformed JSON included. Never throws.
std::optional<ReaderCommandFrame> parseReaderCommandFrame(const QString& text);
// Whether a frame the reader sends is a command acknowledgement or result.
bool isCommandStatusPayload(const OrderedJson& payload);

// The command-poll interval for a data-update frequency in minutes: 3 to 300 seconds, 15 when
// the frequency is missing, not a number or not above zero.
int pollingIntervalSeconds(std::optional<double> minutes);

// The text form of a JSON value as the server's peers write it: a text as it is, a whole number
// without a fraction, anything else as compact JSON; empty for null.
QString textOf(const QJsonValue& value);

// What one text message of the reader stream is.
enum class MessageKind {
  command,     // a device-management command frame
  version,     // "&versions_hash=" (or the older "&version_hash=") and a hash
  statusWord,  // "&versions_hash=" and connected, closed or failure, in any case
  ignored,     // anything else
};
struct StreamMessage {
  MessageKind kind = MessageKind::ignored;
  std::optional<ReaderCommandFrame> frame;  // for a command
  QString hash;                             // for a version
};
// Classifies a message as the stream receives it (blanks around it ignored). Never throws.
StreamMessage classifyStreamMessage(QString text);

}  // namespace reader_frames

}  // namespace ktr
