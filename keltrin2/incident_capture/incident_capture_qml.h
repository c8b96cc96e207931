#pragma once

namespace ktr {

// The capture screens' QML types and their screens "PhotoCaptureScreen" and
// "VideoRecordingScreen" (the routes routes::kIncidentPhotoCapture and kIncidentVideoRecording).
void registerIncidentCaptureScreens();

}  // namespace ktr
