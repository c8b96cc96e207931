// The board link's settings: each getter from the board mode's own preferences (standalone) or
// from the reader profile's keys, for a key that is missing, empty, garbage or valid.

#include "keltrin2/mode/ondrel/ondrel_config_service.h"
#include "keltrin2/mode/ondrel/tests/board_test_world.h"

namespace ktr {
namespace {

using namespace board_testing;

class OndrelConfigServiceTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    run(prefs().clear());
  }
  // Stores a text; none removes the key.
  void store(const char* key, const std::optional<QString>& value) {
    if (value) {
      run(prefs().setString(s(key), *value));
    } else {
      run(prefs().remove(s(key)));
    }
  }
};

TEST_F(OndrelConfigServiceTest, TextGettersByStateOfTheirKey) {
  const std::optional<QString> missing;
  struct Case {
    const char* name;
    bool standalone;
    std::optional<QString> stored;
    QString ip;
    int port;
    QString key;
  };
  // The profile and the standalone settings share the keys `ondrel_ip`, `ondrel_port`, `ondrel_key`.
  const Case cases[] = {
      {"standalone, missing", true, missing, kDefaultTestAddress, 80, kDefaultTestKey},
      {"standalone, empty", true, s(""), s(""), 80, kDefaultTestKey},
      {"standalone, garbage", true, s("8080x"), s("8080x"), 80, s("8080x")},
      {"standalone, valid", true, s("8081"), s("8081"), 8081, s("8081")},
      {"profile, missing", false, missing, s(""), 80, kDefaultTestKey},
      {"profile, empty", false, s(""), s(""), 80, kDefaultTestKey},
      {"profile, garbage", false, s("8080x"), s("8080x"), 80, s("8080x")},
      {"profile, valid", false, s("8081"), s("8081"), 8081, s("8081")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* key : {"ondrel_ip", "ondrel_port", "ondrel_key"}) store(key, c.stored);
    EXPECT_EQ(OndrelConfigService::getOndrelIp(c.standalone), c.ip);
    EXPECT_EQ(OndrelConfigService::getOndrelPort(c.standalone), c.port);
    EXPECT_EQ(OndrelConfigService::getOndrelPrivateKey(c.standalone), c.key);
  }
}

TEST_F(OndrelConfigServiceTest, FlagAndTextDefaultsDependOnTheSource) {
  // Nothing stored: a standalone board mode's own defaults; a profile's missing keys read empty
  // or off.
  EXPECT_TRUE(OndrelConfigService::getOndrelRelaySense(true));
  EXPECT_FALSE(OndrelConfigService::getOndrelRelaySense(false));
  EXPECT_FALSE(OndrelConfigService::isOndrelDebugEnabled(true));
  EXPECT_FALSE(OndrelConfigService::isOndrelDebugEnabled(false));
  EXPECT_TRUE(OndrelConfigService::isFingerprintEnabled());
  EXPECT_EQ(OndrelConfigService::getDefaultFacilityCode(true), s("1"));
  EXPECT_FALSE(OndrelConfigService::shouldHideBadgeNumber(true));
  EXPECT_EQ(OndrelConfigService::getOndrelSuccessBeeps(), s("2"));
  EXPECT_EQ(OndrelConfigService::getOndrelResponseType(), s("result="));
  EXPECT_TRUE(OndrelConfigService::validateConfig(true).isValid);

  // Stored values; in the profile's mode the facility code and the badge-number switch are fixed.
  run(prefs().setBool(s("ondrel_relay_sense"), false));
  run(prefs().setString(s("ondrel_debug"), s("true")));
  run(prefs().setBool(s("ondrel_enable_fingerprint"), false));
  run(prefs().setString(s("ondrel_default_facility_code"), s("42")));
  run(prefs().setBool(s("ondrel_hide_badge_number"), true));
  EXPECT_FALSE(OndrelConfigService::getOndrelRelaySense(true));
  EXPECT_TRUE(OndrelConfigService::isOndrelDebugEnabled(true));
  EXPECT_TRUE(OndrelConfigService::isOndrelDebugEnabled(false));
  EXPECT_FALSE(OndrelConfigService::isFingerprintEnabled());
  EXPECT_EQ(OndrelConfigService::getDefaultFacilityCode(true), s("42"));
  EXPECT_EQ(OndrelConfigService::getDefaultFacilityCode(false), s("1"));
  EXPECT_TRUE(OndrelConfigService::shouldHideBadgeNumber(true));
  EXPECT_FALSE(OndrelConfigService::shouldHideBadgeNumber(false));
}

TEST_F(OndrelConfigServiceTest, SuccessValueAndResponseTypeFollowThePreferenceNotTheFlag) {
  run(prefs().setString(s("ondrel_success_value"), s("7")));
  run(prefs().setString(s("ondrel_success"), s("9")));
  run(prefs().setString(s("ondrel_response_type"), s("ok=")));
  // Standalone off: the profile's success value; its response type is the shared key.
  EXPECT_EQ(OndrelConfigService::getOndrelSuccessBeeps(), s("9"));
  EXPECT_EQ(OndrelConfigService::getOndrelResponseType(), s("ok="));
  run(prefs().setString(s("ondrel_success"), s("")));
  run(prefs().setString(s("ondrel_response_type"), s("")));
  EXPECT_EQ(OndrelConfigService::getOndrelSuccessBeeps(), s("2"));
  EXPECT_EQ(OndrelConfigService::getOndrelResponseType(), s("result="));

  // Standalone on: the board mode's own, an empty text used as it is.
  run(prefs().setBool(s("ondrel_standalone_enabled"), true));
  EXPECT_EQ(OndrelConfigService::getOndrelSuccessBeeps(), s("7"));
  EXPECT_EQ(OndrelConfigService::getOndrelResponseType(), s(""));
}

TEST_F(OndrelConfigServiceTest, ValidationRefusesAnEmptyAddressAndAPortOfZeroOrBelow) {
  const struct {
    const char* ip;
    const char* port;
    const char* message;
  } cases[] = {
      {"192.168.4.9", "80", nullptr},
      {"not an address", "8080x", nullptr},
      {"", "80", "No IP Address Configured"},
      {"192.168.4.9", "0", "No Port Configured"},
      {"192.168.4.9", "-5", "No Port Configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + ":" + c.port);
    run(prefs().setString(s("ondrel_ip"), s(c.ip)));
    run(prefs().setString(s("ondrel_port"), s(c.port)));
    for (const bool standalone : {true, false}) {
      const OndrelConfigValidation validation = OndrelConfigService::validateConfig(standalone);
      EXPECT_EQ(validation.isValid, c.message == nullptr);
      EXPECT_EQ(validation.message, c.message ? std::optional<QString>(s(c.message)) : std::nullopt);
    }
  }
  // A profile without a board address; standalone, the default address.
  run(prefs().remove(s("ondrel_ip")));
  run(prefs().setString(s("ondrel_port"), s("80")));
  EXPECT_EQ(OndrelConfigService::validateConfig(false).message, s("No IP Address Configured"));
  EXPECT_TRUE(OndrelConfigService::validateConfig(true).isValid);
}

}  // namespace
}  // namespace ktr
