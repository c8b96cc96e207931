#pragma once

#include <QString>

#include <optional>

namespace ktr {

// The operator logged in by badge. One process-wide current instance: none, or one with user id
// -1, while nobody is logged in (as at start-up). The login replaces it; logging out clears it.
// UI thread only.
struct LoginUserModel {
  qint64 userId = -1;
  QString badgeNo{};
  qint64 gender = -1;
  bool isHandHeldAdmin = false;

  static std::optional<LoginUserModel>& current() {
    static std::optional<LoginUserModel> model;
    return model;
  }
  static bool isLoggedIn() { return current().has_value() && current()->userId != -1; }
};

}  // namespace ktr
