/*
 * Looks up each board setting in one of two sources, the reader's own preferences or its
 * server-configured profile, and fills gaps with defaults. Most getters are told the source by
 * their caller, while those for the response type and success value look at the stored standalone
 * preference themselves. Validation goes through the same getters as the exchanges, so it judges
 * the values after the defaults have been applied.
 */
#include "keltrin2/mode/ondrel/ondrel_config_service.h"

#include "keltrin2/localization/app_localizations.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {
namespace {

// A profile field is read as a freshly built profile reads it: a missing text is empty, a
// missing flag is off. Reading the one key spares building the whole profile at every call.
QString profileText(const char* key) { return ReaderProfileModel::safeGetString(s(key)); }
bool profileFlag(const char* key) { return ReaderProfileModel::safeGetBool(s(key)); }

const PreferenceHelper& preferences() { return PreferenceHelper::instance(); }

// Surrounding blanks are ignored: " 8080 " gives 8080. "abc", an empty text or a number too large
// for an int gives 80. "0" and "-5" are numbers and come back unchanged, which leaves them for
// validateConfig to refuse.
int boardPortOf(const QString& text) {
  bool isNumber = false;
  const int port = text.trimmed().toInt(&isNumber, 10);
  return isNumber ? port : 80;
}

}  // namespace

QString OndrelConfigService::getOndrelIp(bool standalone) {
  if (standalone) return preferences().getStringWithDefault(s("ondrel_ip"), BuildSecrets::current().defaultBoardAddress);
  return profileText("ondrel_ip");
}

int OndrelConfigService::getOndrelPort(bool standalone) {
  return boardPortOf(standalone ? preferences().getStringWithDefault(s("ondrel_port"), s("80"))
                                : profileText("ondrel_port"));
}

QString OndrelConfigService::getOndrelPrivateKey(bool standalone) {
  const QString key = standalone ? preferences().getStringWithDefault(s("ondrel_key"), {}) : profileText("ondrel_key");
  // The preference's default is an empty text, so a missing key and an empty one meet in this
  // single test for both sources.
  return key.isEmpty() ? BuildSecrets::current().defaultBoardKey : key;
}

bool OndrelConfigService::getOndrelRelaySense(bool standalone) {
  if (standalone) return preferences().getBoolWithDefault(s("ondrel_relay_sense"), true);
  return profileFlag("ondrel_relay_sense");
}

bool OndrelConfigService::isOndrelDebugEnabled(bool standalone) {
  if (standalone) return preferences().getBoolWithDefault(s("ondrel_debug"), false);
  return profileFlag("ondrel_debug");
}

QString OndrelConfigService::getDefaultFacilityCode(bool standalone) {
  if (standalone) return preferences().getStringWithDefault(s("ondrel_default_facility_code"), s("1"));
  return s("1");
}

bool OndrelConfigService::shouldHideBadgeNumber(bool standalone) {
  // The profile has no such setting, so without the standalone flag the preference is not even
  // read.
  return standalone && preferences().getBoolWithDefault(s("ondrel_hide_badge_number"), false);
}

bool OndrelConfigService::isStandaloneEnabled() { return preferences().getBool(s("ondrel_standalone_enabled")); }

QString OndrelConfigService::getOndrelSuccessBeeps() {
  if (isStandaloneEnabled()) return preferences().getStringWithDefault(s("ondrel_success_value"), s("2"));
  const QString value = profileText("ondrel_success");
  // A profile field that is missing reads as empty, so the default has to be applied here, by
  // testing for an empty text, and not by the lookup.
  return value.isEmpty() ? s("2") : value;
}

QString OndrelConfigService::getOndrelResponseType() {
  if (isStandaloneEnabled()) return preferences().getStringWithDefault(s("ondrel_response_type"), s("result="));
  const QString value = profileText("ondrel_response_type");
  return value.isEmpty() ? s("result=") : value;
}

bool OndrelConfigService::isFingerprintEnabled() {
  return preferences().getBoolWithDefault(s("ondrel_enable_fingerprint"), true);
}

OndrelConfigValidation OndrelConfigService::validateConfig(bool standalone) {
  // The address comes first, so when both settings are unusable the operator is told about the
  // address. An unreadable port does not fail below, because it has already become 80.
  if (getOndrelIp(standalone).isEmpty()) return {false, AppLocalizations::translate("no_ip_address_configured")};
  if (getOndrelPort(standalone) <= 0) return {false, AppLocalizations::translate("no_port_configured")};
  return {true, std::nullopt};
}

}  // namespace ktr
