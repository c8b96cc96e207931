#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace gt {

// A voice note recorded on the incident form.
struct VoiceNoteAttachment {
  // The recording's end time in milliseconds since the epoch, in decimal.
  QString id;
  // The recorded file.
  QString path;
  std::chrono::milliseconds duration{0};
  QString fileName;
};

// One medium handed to the media service with an incident's report or update.
struct IncidentMediaAttachmentPayload {
  QString fileName;
  // Empty when the medium exists only as data.
  QString localPath;
  std::optional<QString> base64Data;
  // "image/jpeg" for photos, "video/mp4" for videos, "audio/m4a" for voice notes.
  QString mimeType;
};

}  // namespace gt
