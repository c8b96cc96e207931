// Run-time permissions through the host's permissions plugin.

#include <gtest/gtest.h>

#include "keltrin2/helpers/device/permission_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using vane::PermissionStatus;

// Answers with a fixed status until asked, then with the answer to the request.
class ScriptedPermissions : public vane::Permissions {
 public:
  // The first status is what status() reports until request() is called; the second is both the
  // answer to the request and the status from then on.
  ScriptedPermissions(PermissionStatus before, PermissionStatus afterRequest)
      : status_(before), afterRequest_(afterRequest) {}
  PermissionStatus status(vane::Permission) override { return status_; }
  PermissionStatus request(vane::Permission permission) override {
    ++requests;
    lastRequested = permission;
    // The answer replaces the status before it is returned, so a status() call after a request
    // agrees with what the request said.
    status_ = afterRequest_;
    return status_;
  }
  int requests = 0;
  // Starts at a permission these tests do not expect, so finding Location here proves that
  // request() received it.
  vane::Permission lastRequested = vane::Permission::Camera;

 private:
  PermissionStatus status_;
  PermissionStatus afterRequest_;
};

class PermissionHelperTest : public ::testing::Test {
 protected:
  // Replacements live in a process-wide map, so a scripted service left there would answer in
  // later tests too.
  void TearDown() override { PlatformPlugins::resetReplacements(); }
};

TEST_F(PermissionHelperTest, LocationIsAskedForOnlyWhenNotYetGranted) {
  struct Case {
    PermissionStatus before;
    PermissionStatus afterRequest;
    bool granted;
    int requests;
  };
  // In the first row a request would turn Granted into Denied, so a needless one shows both in the
  // result and in the count. The last row shows that even a permanent refusal is asked once more
  // and stays a refusal.
  for (const Case& c : {Case{PermissionStatus::Granted, PermissionStatus::Denied, true, 0},
                        Case{PermissionStatus::Denied, PermissionStatus::Granted, true, 1},
                        Case{PermissionStatus::Denied, PermissionStatus::Denied, false, 1},
                        Case{PermissionStatus::PermanentlyDenied, PermissionStatus::PermanentlyDenied, false, 1}}) {
    auto permissions = std::make_shared<ScriptedPermissions>(c.before, c.afterRequest);
    PlatformPlugins::replace<vane::Permissions>(permissions);
    // Has to come before the request, which changes the scripted status; the count of 0 after it
    // shows that the check only reads.
    EXPECT_EQ(PermissionHelper::instance().isLocationPermissionGranted(), c.before == PermissionStatus::Granted);
    EXPECT_EQ(permissions->requests, 0);
    EXPECT_EQ(PermissionHelper::instance().requestLocationPermission(), c.granted);
    EXPECT_EQ(permissions->requests, c.requests);
    if (c.requests > 0) {
      EXPECT_EQ(permissions->lastRequested, vane::Permission::Location);
    }
  }
}

TEST_F(PermissionHelperTest, APlatformWithoutPermissionsGrantsNoLocationButNotificationsNeedNone) {
  // The null entry is found in the replacement map and returned as it is, so the engine's own
  // plugin is not consulted.
  PlatformPlugins::replace<vane::Permissions>(nullptr);
  EXPECT_FALSE(PermissionHelper::instance().requestLocationPermission());
  EXPECT_FALSE(PermissionHelper::instance().isLocationPermissionGranted());
  EXPECT_TRUE(PermissionHelper::instance().ensureNotificationPermissionSilently());
  EXPECT_TRUE(PermissionHelper::instance().ensureNotificationPermission());
}

}  // namespace
}  // namespace ktr
