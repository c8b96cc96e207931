#pragma once

#include <QString>
#include <QtGlobal>

namespace ktr {

// One activity for the server: what happened at the reader. A caller builds one of the kinds
// (server_requests.h) and hands it to ServerEnqueueRequests, which queues and uploads it.
// Plain data: the kinds only fill these fields in their constructors.
struct ServerRequest {
  // Every member has an initializer, so callers can name only the fields they set
  // (`{.badgeNo = ..., .userId = ...}`) without -Wmissing-field-initializers.
  struct Fields {
    QString badgeNo{};
    qint64 doorId = -1;
    QString hostName{};
    QString sActivityFormData{};
    bool search = false;
    QString status{};
    qint64 userId = -1;
  };

  // `readerId` is this reader's stored server_device_id at the time of the call (-1 when none).
  // Two constructors rather than a default argument: GCC cannot use the default member
  // initializers of a nested type in a default argument of its enclosing class.
  explicit ServerRequest(QString requestText);
  explicit ServerRequest(QString requestText, Fields fields);

  QString request;        // upper case, such as "ACCESS"
  qint64 userId = -1;     // -1: none
  qint64 doorId = -1;     // -1: none
  qint64 readerId = -1;   // -1: none
  QString badgeNo;
  QString messageContent;
  bool search = false;    // the user was picked by a search rather than a badge read
  QString hostName;
  QString status;         // the access status's name, or "99" for a door change
  qint64 enterExit = -1;  // -1: not set
  QString sActivityFormData;
};

}  // namespace ktr
