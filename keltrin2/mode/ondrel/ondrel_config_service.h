#pragma once

#include <QString>

#include <optional>

namespace ktr {

// Whether the board's address and port are usable, and why not.
struct OndrelConfigValidation {
  bool isValid = false;
  std::optional<QString> message;  // set when not valid; translated
};

// The settings of the door-controller board link. A reader that runs the board mode standalone
// (preference `ondrel_standalone_enabled`) uses the board mode's own preferences; any other
// reader uses the board settings of its reader profile, which its server configures. Each
// getter takes the source as a flag and reads it afresh at every call, so a changed setting
// takes effect at the next exchange.
//
// The default address and key of the board come from the deployment (BuildSecrets). The key is
// a secret: the preference store keeps `ondrel_key` in the secure store, and it is never logged.
// The preference store must be loaded. UI thread only.
class OndrelConfigService {
 public:
  // Standalone: `ondrel_ip`, the default address when missing. Else the profile's address.
  static QString getOndrelIp(bool standalone);
  // `ondrel_port` ("80" when missing) or the profile's port, as a decimal number; a text that is
  // not one (also an empty text) is port 80.
  static int getOndrelPort(bool standalone);
  // `ondrel_key` or the profile's key; missing or empty, the default board key.
  static QString getOndrelPrivateKey(bool standalone);
  // Standalone: `ondrel_relay_sense`, on when missing. Else the profile's flag.
  static bool getOndrelRelaySense(bool standalone);
  // Standalone: `ondrel_debug`, off when missing. Else the profile's flag.
  static bool isOndrelDebugEnabled(bool standalone);
  // Standalone: `ondrel_default_facility_code` ("1" when missing). Else "1".
  static QString getDefaultFacilityCode(bool standalone);
  // Standalone: `ondrel_hide_badge_number`, off when missing. Else off.
  static bool shouldHideBadgeNumber(bool standalone);

  // These follow the preference `ondrel_standalone_enabled`, not a caller's flag.
  static bool isStandaloneEnabled();
  // The success value: `ondrel_success_value` ("2" when missing) or the profile's, "2" when empty.
  static QString getOndrelSuccessBeeps();
  // `ondrel_response_type` ("result=" when missing) or the profile's, "result=" when empty.
  static QString getOndrelResponseType();
  // `ondrel_enable_fingerprint`, on when missing, whichever the source.
  static bool isFingerprintEnabled();

  // Not valid with "No IP Address Configured" for an empty address, "No Port Configured" for a
  // port of 0 or below. The address is not checked any further.
  static OndrelConfigValidation validateConfig(bool standalone);
};

}  // namespace ktr
