/*
 * Builds a table from plugin name to a registration function, then walks the shared name list and
 * runs the matching function with the registrar the engine gives for that name. A registration
 * either publishes a service object on its registrar or just logs why this desktop has none. The
 * table lives only for the duration of the call, so its functions may refer to the caller's
 * arguments.
 */
#include "host/linux/native_plugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QSysInfo>

#include <functional>
#include <map>
#include <string_view>

#include "host/core/native_plugins.h"
#include "host/linux/desktop_services.h"
#include "host/linux/host_app.h"
#include "host/linux/pulse_system_volume.h"
#include "host/linux/secure_store_selection.h"
#include "vane/engine.h"

namespace host {

Q_LOGGING_CATEGORY(lcPlugins, "keltrin.host.plugins")

namespace {

using Registration = std::function<void(vane::PluginRegistrar&)>;

// Service is named explicitly because the object is published under its interface; Args are
// deduced by value, so the returned function owns copies and must be given copyable arguments.
template <class Service, class Implementation, class... Args>
Registration serve(Args... args) {
  return [=](vane::PluginRegistrar& registrar) {
    registrar.publish<Service>(std::make_shared<Implementation>(args...));
  };
}

// This desktop has nothing that stands for the plugin: the name is registered so the order and
// the set stay those of every build, and the application, finding no service, reports the
// feature as not supported.
Registration unsupported(const char* why) {
  // Only the pointer is kept, so `why` must outlive the registration; the callers pass string
  // literals.
  return [why](vane::PluginRegistrar& registrar) {
    qCInfo(lcPlugins).noquote() << registrar.pluginName() << "is not supported on this desktop:" << why;
  };
}

}  // namespace

void registerNativePlugins(vane::Engine& engine, const QString& stateFolder) {
  // Arguments to serve() are evaluated here, before any plugin registers, while the service
  // objects themselves are made in the loop below.
  const std::map<std::string_view, Registration> registrations = {
      {"audio_player", serve<vane::AudioPlayer, DesktopAudioPlayer>()},
      {"battery", serve<vane::Battery, DesktopBattery>()},
      {"connectivity",
       [](vane::PluginRegistrar& registrar) { registrar.publish<vane::Connectivity>(std::make_shared<DesktopConnectivity>()); }},
      {"file_selector", unsupported("screens choose files with the toolkit's own file dialog")},
      {"cloud_core", unsupported("crash reporting and analytics are disabled in desktop builds")},
      {"system_locale", serve<vane::SystemLocale, DesktopSystemLocale>()},
      {"secure_storage",
       [&stateFolder](vane::PluginRegistrar& registrar) {
         // Evaluated when the entry runs: a state folder /a/b gives /a/b/secure.
         registrar.publish<vane::SecureStore>(makeDesktopSecureStore(QDir(stateFolder).filePath(QStringLiteral("secure"))));
       }},
      {"text_to_speech", serve<vane::TextToSpeech, DesktopTextToSpeech>()},
      {"device_id", serve<vane::DeviceIdentifier, DesktopDeviceIdentifier>(QSysInfo::machineUniqueId(), stateFolder)},
      {"volume_control", serve<vane::SystemVolume, PulseSystemVolume>()},
      {"geolocation", serve<vane::Geolocation, DesktopGeolocation>()},
      {"permissions", serve<vane::Permissions, DesktopPermissions>()},
      {"audio_recorder", serve<vane::AudioRecorder, DesktopAudioRecorder>()},
      {"app_restart", serve<vane::AppRestart, DesktopAppRestart>(QCoreApplication::applicationFilePath(),
                                                                  qtArguments(engine.arguments()))},
      {"share", unsupported("the desktop has no share sheet")},
      {"url_launcher", serve<vane::UrlLauncher, DesktopUrlLauncher>()},
  };
  // The list sets the order, since the map is sorted by name; an entry missing from the list would
  // never run.
  for (const std::string_view name : kNativePluginNames) {
    vane::PluginRegistrar& registrar =
        engine.registrarForPlugin(QString::fromLatin1(name.data(), qsizetype(name.size())));
    // A listed name without an entry throws std::out_of_range, so both must change together.
    registrations.at(name)(registrar);
  }
}

}  // namespace host
