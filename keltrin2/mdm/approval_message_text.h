#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace ktr {

// One approval event of the server, from the approval socket or a registration reply, sent as a
// JSON object or as key=value text.
struct ApprovalMessage {
  bool approved = false;
  bool denied = false;
  std::optional<QString> credential;
  std::optional<qint64> readerId;
  std::optional<QString> guid;  // the caller's fallback when the message names none
  std::optional<QString> denialReason;

  // Approved, with a credential and a reader id above 0.
  bool isCompleteApproval() const;

  // Nothing for an empty text or one that cannot be read (with the warning "Failed to parse
  // approval message"). Never throws.
  static std::optional<ApprovalMessage> parse(const QString& text, const std::optional<QString>& fallbackGuid = {});
  // The same reading without the warning: for a text that opens as JSON but is not, nothing, and
  // the JSON parser's complaint in `unreadable` when given.
  static std::optional<ApprovalMessage> read(const QString& text, const std::optional<QString>& fallbackGuid,
                                             QString* unreadable = nullptr);

  friend bool operator==(const ApprovalMessage&, const ApprovalMessage&) = default;
};

}  // namespace ktr
