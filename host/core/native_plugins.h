#pragma once

#include <array>
#include <string_view>

namespace host {

// The native plugins in the order the host registers them. Each desktop build maps every name
// to its own service, or to a placeholder where the platform has nothing to offer.
inline constexpr std::array<std::string_view, 16> kNativePluginNames = {
    "audio_player",    // audio playback of result sounds
    "battery",         // battery state
    "connectivity",    // network connectivity
    "file_selector",   // file dialogs
    "cloud_core",      // the cloud app-services core
    "system_locale",   // the user's locale
    "secure_storage",  // the operating system's secure storage
    "text_to_speech",  // spoken results
    "device_id",       // a stable device identifier
    "volume_control",  // system volume
    "geolocation",     // position
    "permissions",     // permission requests
    "audio_recorder",  // voice notes
    "app_restart",     // restarting the application
    "share",           // sharing a file
    "url_launcher",    // opening a URL
};

}  // namespace host
