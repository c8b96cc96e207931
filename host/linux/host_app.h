#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <string>
#include <vector>

namespace host {

// The engine's UTF-8 argument list as Qt strings, for handing on to a new instance.
QStringList qtArguments(const std::vector<std::string>& arguments);

// Whether a window system is named at all; if not, `explanation` says so and how to run anyway.
bool displayAvailable(std::string* explanation);

// While it lives, Qt failing to start its platform (a display that is named but cannot be
// reached, a platform that does not exist) ends the program with this program's message and
// exit status 1, where Qt would abort. Meant to live exactly as long as the application
// object's construction.
class PlatformStartGuard {
 public:
  PlatformStartGuard();
  ~PlatformStartGuard();
  PlatformStartGuard(const PlatformStartGuard&) = delete;
  PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

 private:
  QtMessageHandler previous_;
};

}  // namespace host
