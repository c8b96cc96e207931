/*
 * Describes each reader setting once in a macro table and expands that table into a typed snapshot
 * class. Data flows one way: constructing a model pulls the values from the preference store
 * through the kind-specific safe getters into the members, and after that the accessors touch the
 * members alone. A few static methods skip the snapshot and ask the store on each call. Adding a
 * setting of an existing kind means adding one row, and the store has to be loaded before a model
 * is built.
 */
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// Every reader-profile setting, once: X(field, setter, preference key, kind).
// The field name is the one screens and services know the setting by; the key is the
// preference the reader-profile synchronisation writes it under, spelt exactly as the server
// sends it (a few keys are irregular, such as `use_custom_colors_for_server_connection_Status`,
// `allow_user_set_manway` or `mustering_group_id`: they are not typos to tidy up).
// Members, accessors, loading and the field list are all generated from this table.
// clang-format off
#define KTR_READER_PROFILE_FIELDS(X) \
  /* Operating modes and start-up */ \
  X(startupMode, setStartupMode, "startup_mode", Text) \
  X(enableEntryExit, setEnableEntryExit, "enable_entry_exit", Bool) \
  X(enableAutoEntryExit, setEnableAutoEntryExit, "enable_auto_entry_exit", Bool) \
  X(enableMultiUserEntryExit, setEnableMultiUserEntryExit, "enable_multi_user_entry_exit", Bool) \
  X(enableVerification, setEnableVerification, "enable_verification", Bool) \
  X(enableEvents, setEnableEvents, "enable_events", Bool) \
  X(enableMusters, setEnableMusters, "enable_musters", Bool) \
  X(enableEnrollment, setEnableEnrollment, "enable_enrollment", Bool) \
  X(enableLiveValidation, setEnableLiveValidation, "enable_live_validation", Bool) \
  X(ondrelAccess, setOndrelAccess, "ondrel_access", Bool) \
  X(enableGuardTour, setEnableGuardTour, "enable_guard_tour", Bool) \
  X(enableCheckpoint, setEnableCheckpoint, "enable_checkpoint", Bool) \
  X(enableAutoSelectMode, setEnableAutoSelectMode, "enable_auto_select_mode", Bool) \
  X(enableDeferredEntryExit, setEnableDeferredEntryExit, "enable_deferred_entry_exit", Bool) \
  X(disableExitMode, setDisableExitMode, "disable_exit_mode", Bool) \
  X(enableVehicleMultiScan, setEnableVehicleMultiScan, "enable_vehicle_multi_scan", Bool) \
  /* Access rules */ \
  X(verificationMethods, setVerificationMethods, "verification_methods", Text) \
  X(antiPassBackEnabled, setAntiPassBackEnabled, "anti_passback_enabled", Bool) \
  X(hardAntiPassBackInterval, setHardAntiPassBackInterval, "hard_anti_passback_interval", Int) \
  X(antiPassBackIgnoreExit, setAntiPassBackIgnoreExit, "anti_passback_ignore_exit", Bool) \
  X(statusAntiPassBack, setStatusAntiPassBack, "status_anti_passback", Text) \
  X(softAntiPassBackEnabled, setSoftAntiPassBackEnabled, "soft_anti_passback_enabled", Bool) \
  X(softAntiPassBackInterval, setSoftAntiPassBackInterval, "soft_anti_passback_interval", Int) \
  X(statusSoftAntiPassBack, setStatusSoftAntiPassBack, "status_soft_anti_passback", Text) \
  X(userAccessCountValidationSettings, setUserAccessCountValidationSettings, "user_access_count_validation_settings", Text) \
  X(requireValidBadgeForAccess, setRequireValidBadgeForAccess, "require_valid_badge_for_access", Bool) \
  X(enableRandomChallenge, setEnableRandomChallenge, "enable_random_challenge", Bool) \
  X(randomChallengePct, setRandomChallengePct, "random_challenge_pct", Int) \
  X(enableBiometric, setEnableBiometric, "enable_biometric", Bool) \
  X(lookupUserByBadgeAndFacility, setLookupUserByBadgeAndFacility, "lookup_user_by_badge_and_facility", Bool) \
  X(barcodeLookupField, setBarcodeLookupField, "barcode_lookup_field", Text) \
  X(checkDateField, setCheckDateField, "check_date_field", Text) \
  X(checkDateMessage, setCheckDateMessage, "check_date_message", Text) \
  X(overrideDeniedAccessInEvents, setOverrideDeniedAccessInEvents, "override_denied_access_in_events", Bool) \
  X(disableMultiUserGroupDeny, setDisableMultiUserGroupDeny, "disable_multi_user_group_deny", Bool) \
  X(customDisplaySql1Enabled, setCustomDisplaySql1Enabled, "custom_display_sql1_enabled", Bool) \
  X(customDisplaySQL_1, setCustomDisplaySQL_1, "custom_display_sql1", Text) \
  X(customDisplaySql2Enabled, setCustomDisplaySql2Enabled, "custom_display_sql2_enabled", Bool) \
  X(customDisplaySQL_2, setCustomDisplaySQL_2, "custom_display_sql2", Text) \
  X(onlineTimeout, setOnlineTimeout, "online_timeout", Int) \
  X(pinRetryCount, setPinRetryCount, "pin_retry_count", Int) \
  X(fpMaxRetries, setFpMaxRetries, "fp_max_retries", Int) \
  /* Result display, colours, sounds and language */ \
  X(resultDisplayTime, setResultDisplayTime, "result_display_time", Int) \
  X(displayImages, setDisplayImages, "display_images", Bool) \
  X(enableGenderFilter, setEnableGenderFilter, "enable_gender_filter", Bool) \
  X(firstNameFirst, setFirstNameFirst, "first_name_first", Bool) \
  X(displayEmployeeNoInstead, setDisplayEmployeeNoInstead, "display_employee_no_instead", Bool) \
  X(hideBadgeNo, setHideBadgeNo, "hide_badge_no", Bool) \
  X(enableSmallImage, setEnableSmallImage, "enable_small_img", Bool) \
  X(smallImageSize, setSmallImageSize, "small_img_size", Int) \
  X(textSize, setTextSize, "text_size", Int) \
  X(useSelectedDoorTextSize, setUseSelectedDoorTextSize, "use_selected_door_text_size", Bool) \
  X(selectedDoorTextSize, setSelectedDoorTextSize, "selected_door_text_size", Int) \
  X(useLogoFile, setUseLogoFile, "use_logo_file", Bool) \
  X(logoFile, setLogoFile, "logo_file", Text) \
  X(logoHeight, setLogoHeight, "logo_height", Int) \
  X(customPresentBadge, setCustomPresentBadge, "custom_present_badge", Text) \
  X(statusAccessGrantedEntry, setStatusAccessGrantedEntry, "status_access_granted_entry", Text) \
  X(statusAccessGrantedExit, setStatusAccessGrantedExit, "status_access_granted_exit", Text) \
  X(statusAccessDenied, setStatusAccessDenied, "status_access_denied", Text) \
  X(statusUserNotFound, setStatusUserNotFound, "status_user_not_found", Text) \
  X(invalidColors, setInvalidColors, "invalid_colors", Text) \
  X(customColors, setCustomColors, "custom_colors", Text) \
  X(companyValidationColors, setCompanyValidationColors, "company_validation_colors", Text) \
  X(useCustomColorsForServerConnectionStatus, setUseCustomColorsForServerConnectionStatus, "use_custom_colors_for_server_connection_Status", Bool) \
  X(serverConnectionStatusColors, setServerConnectionStatusColors, "server_connection_status_colors", Text) \
  X(serverOfflineDisplayBufferTime, setServerOfflineDisplayBufferTime, "server_offline_display_buffer_time", Int) \
  X(readerValidationSounds, setReaderValidationSounds, "reader_validation_sounds", Text) \
  X(customAccessGrantedSound, setCustomAccessGrantedSound, "custom_access_granted_sound", Text) \
  X(customAccessDeniedSound, setCustomAccessDeniedSound, "custom_access_denied_sound", Text) \
  X(customUserNotFoundSound, setCustomUserNotFoundSound, "custom_user_not_found_sound", Text) \
  X(customExitGrantedSound, setCustomExitGrantedSound, "custom_exit_granted_sound", Text) \
  X(enableValidationTts, setEnableValidationTts, "enable_validation_tts", Bool) \
  X(customBadgeLayoutIds, setCustomBadgeLayoutIds, "custom_badge_layouts", Text) \
  X(cultureCode, setCultureCode, "culture_code", Text) \
  /* Look-up, scanning and credential formats */ \
  X(useOcrScan, setUseOcrScan, "use_ocr_scan", Bool) \
  X(useBarcode, setUseBarcode, "use_barcode", Bool) \
  X(useMrzScan, setUseMrzScan, "use_mrz_scan", Bool) \
  X(enableSearch, setEnableSearch, "show_search_users", Bool) \
  X(enableVisitorEntry, setEnableVisitorEntry, "visitor_name_entry", Bool) \
  X(autoSearchUsers, setAutoSearchUsers, "auto_search_users", Bool) \
  X(showSearchFilter, setShowSearchFilter, "show_search_filter", Bool) \
  X(musterEnableMissingSearch, setMusterEnableMissingSearch, "muster_enable_missing_search", Bool) \
  X(enableNameBasedLookup, setEnableNameBasedLookup, "enable_name_based_lookup", Bool) \
  X(barcodeRegex, setBarcodeRegex, "barcode_regex", Text) \
  X(barcodePreFix, setBarcodePreFix, "barcode_prefix", Text) \
  X(barcodePostFix, setBarcodePostFix, "barcode_postfix", Text) \
  X(ocrCharacterTypeRegex, setOcrCharacterTypeRegex, "ocr_character_type_regex", Text) \
  X(ocrPrefix, setOcrPrefix, "ocr_prefix", Text) \
  X(ocrPostfix, setOcrPostfix, "ocr_postfix", Text) \
  X(ocrReadSingleLine, setOcrReadSingleLine, "ocr_read_single_line", Bool) \
  X(enableGrabba, setEnableGrabba, "enable_grabba", Bool) \
  X(enableIdScanDotnet, setEnableIdScanDotnet, "enable_idscan_dotnet", Bool) \
  X(facialRecognitionEnabled, setFacialRecognitionEnabled, "zkteco_enabled", Bool) \
  X(useSmartCard, setUseSmartCard, "use_smartcard", Bool) \
  X(sWiegandFileb64, setSWiegandFileb64, "wiegand_file_b64", Text) \
  X(isWiegandFileB64Updated, setIsWiegandFileB64Updated, "wiegand_file_b64_updated", Bool) \
  X(facialRecognition1nMatchThreshold, setFacialRecognition1nMatchThreshold, "zkteco_1n_match_threshold", Int) \
  X(facialRecognitionCloseEnoughEnabled, setFacialRecognitionCloseEnoughEnabled, "close_enough_enabled", Bool) \
  X(fingerprintLookup, setFingerprintLookup, "fingerprint_lookup", Bool) \
  X(fingerprintTimeout, setFingerprintTimeout, "fingerprint_timeout", Int) \
  X(bioTimeOut, setBioTimeOut, "biometric_timeout", Int) \
  X(bioConstantScanning, setBioConstantScanning, "biometric_constant_scanning", Bool) \
  X(validateBiometricFromCard, setValidateBiometricFromCard, "validate_biometric_from_card", Bool) \
  X(requireBiometricOnExit, setRequireBiometricOnExit, "require_biometric_on_exit", Bool) \
  /* Door, zone and partition */ \
  X(defaultDoorID, setDefaultDoorID, "door_id", Int) \
  X(allowUserSetDoor, setAllowUserSetDoor, "allow_user_set_manway", Bool) \
  X(selectedPartitionId, setSelectedPartitionId, "selected_partition_id", Int) \
  X(partitionIdChanged, setPartitionIdChanged, "partition_id_changed", Bool) \
  /* Server link, intervals and device */ \
  X(enableReaderStream, setEnableReaderStream, "enable_reader_stream", Bool) \
  X(webSocketSsl, setWebSocketSsl, "websocket_ssl", Bool) \
  X(dataUpdateFrequency, setDataUpdateFrequency, "data_update_freq", Double) \
  X(serverConnectionCheckTimeInterval, setServerConnectionCheckTimeInterval, "server_connection_check_time_interval", Int) \
  X(deviceTimeSyncMaxDifference, setDeviceTimeSyncMaxDifference, "device_time_sync_max_difference", Int) \
  X(sendOnlySHA256Credential, setSendOnlySHA256Credential, "send_only_sha256_credential", Bool) \
  X(disableManualServerSync, setDisableManualServerSync, "disable_manual_server_sync", Bool) \
  X(disableActivityLogView, setDisableActivityLogView, "disable_activity_log_view", Bool) \
  X(maxScanHistoryCount, setMaxScanHistoryCount, "max_scan_history_count", Int) \
  X(lockDeviceAfterMinutesNotConnectedToServer, setLockDeviceAfterMinutesNotConnectedToServer, "lock_device_after_minutes_not_connected_to_server", Int) \
  X(notifyLastSyncMins, setNotifyLastSyncMins, "notify_last_sync_mins", Int) \
  X(disableScanMins, setDisableScanMins, "disable_scan_mins", Int) \
  X(wipeHandheldMins, setWipeHandheldMins, "wipe_handheld_mins", Int) \
  X(activityWipeTime, setActivityWipeTime, "activity_wipe_time", Int) \
  X(keepDeviceScreenOn, setKeepDeviceScreenOn, "keep_device_screen_on", Bool) \
  X(enableLocationTracking, setEnableLocationTracking, "enable_location_tracking", Bool) \
  X(enableBatteryLevelUpdate, setEnableBatteryLevelUpdate, "enable_battery_level_update", Bool) \
  X(batteryLevelUpdateSettings, setBatteryLevelUpdateSettings, "battery_level_update_settings", Text) \
  X(errorReportingSettings, setErrorReportingSettings, "error_reporting_settings", Text) \
  X(enablePanicAlert, setEnablePanicAlert, "enable_panic_alert", Bool) \
  X(panicAlertSettings, setPanicAlertSettings, "panic_alert_settings", Text) \
  X(enableExternalDevicesSetup, setEnableExternalDevicesSetup, "enable_external_devices_setup", Bool) \
  X(unknownMessageDelayMs, setUnknownMessageDelayMs, "unknown_message_delay_ms", Int) \
  X(unknownActivityDelayMs, setUnknownActivityDelayMs, "unknown_activity_delay_ms", Int) \
  X(enableEntryExitItem, setEnableEntryExitItem, "enable_entry_exit_item", Bool) \
  X(disableLauncher, setDisableLauncher, "disable_launcher", Bool) \
  /* Passwords per action; an empty one stands for setupPassword */ \
  X(needPassSetDoor, setNeedPassSetDoor, "need_pass_set_door", Bool) \
  X(passSetDoor, setPassSetDoor, "pass_set_door", Text) \
  X(needPassSetZone, setNeedPassSetZone, "need_pass_set_zone", Bool) \
  X(passSetZone, setPassSetZone, "pass_set_zone", Text) \
  X(needPassOccupancy, setNeedPassOccupancy, "need_pass_occupancy", Bool) \
  X(passOccupancy, setPassOccupancy, "pass_occupancy", Text) \
  X(needPassActivity, setNeedPassActivity, "need_pass_activity", Bool) \
  X(passActivity, setPassActivity, "pass_activity", Text) \
  X(needPassSearchUsers, setNeedPassSearchUsers, "need_pass_search_users", Bool) \
  X(passSearchUsers, setPassSearchUsers, "pass_search_users", Text) \
  X(needPassSettings, setNeedPassSettings, "need_pass_settings", Bool) \
  X(passSettings, setPassSettings, "pass_settings", Text) \
  X(needPassExitApp, setNeedPassExitApp, "need_pass_exit_app", Bool) \
  X(passExitApp, setPassExitApp, "pass_exit_app", Text) \
  X(needPassLockscreen, setNeedPassLockscreen, "need_pass_lockscreen", Bool) \
  X(passLockScreen, setPassLockScreen, "pass_lockscreen", Text) \
  X(needPassLockMode, setNeedPassLockMode, "need_pass_lock_mode", Bool) \
  X(passLockMode, setPassLockMode, "pass_lock_mode", Text) \
  X(needPassMuster, setNeedPassMuster, "need_pass_muster", Bool) \
  X(passMuster, setPassMuster, "pass_muster", Text) \
  X(needPassVerification, setNeedPassVerification, "need_pass_verification", Bool) \
  X(passVerification, setPassVerification, "pass_verification", Text) \
  X(needPassEnroll, setNeedPassEnroll, "need_pass_enroll", Bool) \
  X(passEnroll, setPassEnroll, "pass_enroll", Text) \
  X(needPassOndrel, setNeedPassOndrel, "need_pass_ondrel", Bool) \
  X(passOndrel, setPassOndrel, "pass_ondrel", Text) \
  X(needPassEntryExit, setNeedPassEntryExit, "need_pass_entry_exit", Bool) \
  X(passEntryExit, setPassEntryExit, "pass_entry_exit", Text) \
  X(setupPassword, setSetupPassword, "setup_password", Text) \
  /* Door-controller board link */ \
  X(ondrelIp, setOndrelIp, "ondrel_ip", Text) \
  X(ondrelPort, setOndrelPort, "ondrel_port", Text) \
  X(ondrelKey, setOndrelKey, "ondrel_key", Text) \
  X(ondrelSuccess, setOndrelSuccess, "ondrel_success", Text) \
  X(ondrelResponseType, setOndrelResponseType, "ondrel_response_type", Text) \
  X(ondrelRelaySense, setOndrelRelaySense, "ondrel_relay_sense", Bool) \
  X(ondrelDebug, setOndrelDebug, "ondrel_debug", Bool) \
  /* Muster */ \
  X(musterSiteID, setMusterSiteID, "mustering_group_id", Int) \
  X(musteringSiteZoneName, setMusteringSiteZoneName, "mustering_site_zone_name", Text) \
  X(musteringSiteZones, setMusteringSiteZones, "mustering_site_zones", Text) \
  X(allowFinishingMuster, setAllowFinishingMuster, "allow_finishing_muster", Bool) \
  X(allowChangeMusterSite, setAllowChangeMusterSite, "allow_change_muster_site", Bool) \
  X(swipeToMuster, setSwipeToMuster, "swipe_to_muster", Bool) \
  X(showAndSortByLastReaderScan, setShowAndSortByLastReaderScan, "show_and_sort_by_last_reader_scan", Bool) \
  X(musterRemainInZone, setMusterRemainInZone, "muster_remain_in_zone", Bool) \
  X(musterAutoLogoutEnabled, setMusterAutoLogoutEnabled, "muster_auto_logout_enabled", Bool) \
  X(disableMusterZoneSetting, setDisableMusterZoneSetting, "disable_muster_zone_setting", Bool) \
  X(musterCustomListSql, setMusterCustomListSql, "muster_custom_list_sql", Text) \
  X(musterCustomListSqlUpdated, setMusterCustomListSqlUpdated, "muster_custom_list_sql_updated", Bool) \
  X(musterCustomDisplaySql, setMusterCustomDisplaySql, "muster_custom_display_sql", Text) \
  X(musterCustomListAlignment, setMusterCustomListAlignment, "muster_custom_list_alignment", Text) \
  X(musterCustomListSize, setMusterCustomListSize, "muster_custom_list_size", Text) \
  /* Operator log-in, drawer and exit */ \
  X(disableLogin, setDisableLogin, "disable_login", Bool) \
  X(readerLoginByGroup, setReaderLoginByGroup, "reader_login_by_group", Bool) \
  X(activityOnGuardLogInOut, setActivityOnGuardLogInOut, "activity_on_guard_log_in_out", Bool) \
  X(confirmReaderLogout, setConfirmReaderLogout, "confirm_reader_logout", Bool) \
  X(enableQuitting, setEnableQuitting, "enable_quitting", Bool) \
  X(occupancyView, setOccupancyView, "occupancy_view", Bool) \
  X(activityView, setActivityView, "activity_view", Bool) \
  /* Questionnaire and enrolment */ \
  X(enableFormFieldOnEntry, setEnableFormFieldOnEntry, "enable_form_field_on_entry", Bool) \
  X(enableFormFieldOnExit, setEnableFormFieldOnExit, "enable_form_field_on_exit", Bool) \
  X(promptFormFieldOnceDaily, setPromptFormFieldOnceDaily, "prompt_form_field_once_daily", Bool) \
  X(disableFormFieldPromptHours, setDisableFormFieldPromptHours, "disable_form_field_prompt_hours", Int) \
  X(formFieldsDisplayed, setFormFieldsDisplayed, "form_fields_displayed", Text) \
  X(formFieldTitle, setFormFieldTitle, "form_field_title", Text) \
  X(extendedVisitorFields, setExtendedVisitorFields, "extended_visitor_fields", Bool) \
  X(requireBadgeOnEnroll, setRequireBadgeOnEnroll, "require_badge_on_enroll", Bool)
// clang-format on

namespace ktr {

// The reader's behaviour as the server configured it: a typed snapshot of the reader-profile
// preferences. Building one reads every setting from the preference store anew, so a holder
// never sees a later synchronisation; build a new one (or take the one the reader-profile change
// stream carries) whenever current values are needed. Setters change this snapshot only,
// never the store.
//
// Several text settings hold structured values (JSON objects such as
// `errorReportingSettings`, "&"- or ";"-separated lists such as `customColors`); they are kept
// verbatim and parsed by whoever uses them, so a malformed one does not spoil the rest.
//
// Reads never fail: an absent key gives false, -1, 0.0 or an empty text; a store that is not
// loaded yet gives false, 0, 0.0 or an empty text and one console line per key.
// UI thread only.
class ReaderProfileModel {
 public:
  // The order matters: ValueOf turns the enumerator's number into a position in its tuple, so Bool
  // is 0 and bool, Int is 1 and qint64, Double is 2 and double, Text is 3 and QString. Moving an
  // enumerator without moving the tuple entry gives the affected settings the wrong C++ type. A
  // new kind also needs its own branch in safeGet, whose last branch takes whatever is not Bool,
  // Int or Double as text.
  enum class Kind { Bool, Int, Double, Text };
  // Maps a kind to the C++ type that holds it, at compile time. For the door_id row the kind is
  // Int, the cast gives 1, and the second tuple entry makes it qint64. That is the width of the
  // store's getInt, so a value passes from store to member without narrowing. A kind numbered past
  // the tuple's end does not compile.
  template <Kind K>
  using ValueOf = std::tuple_element_t<static_cast<std::size_t>(K), std::tuple<bool, qint64, double, QString>>;

  // Describes one table row at run time, for code that walks the settings instead of naming them.
  // The online_timeout row gives the name onlineTimeout, the key online_timeout, Kind::Int and a
  // reader for that member. It describes the field, not a model, so one list serves all snapshots,
  // and it offers no way to write a value.
  struct FieldInfo {
    // Made from the table's first column by stringising, so renaming a field there also changes
    // this text; the trailing underscore of the member is not part of it.
    QString name;  // the field, as in the accessor
    // Differs from the name in more than spelling style for some rows: defaultDoorID is kept under
    // door_id and musterSiteID under mustering_group_id. Look settings up in the store by this
    // text, not by the name.
    QString key;   // its preference key
    // Tells which type the variant from read holds: bool, qint64, double or QString for Bool, Int,
    // Double and Text.
    Kind kind;
    // A plain function pointer that takes the model as its argument, so it works on whichever
    // snapshot is passed. It returns a copy of the member as it stands, changes made by setters
    // included, and does not go to the preference store. The value can be a password, as with
    // setupPassword, so a loop over the list must not print what it reads without checking the
    // key.
    QVariant (*read)(const ReaderProfileModel& model);  // the field's current value in `model`
  };

  // Reads every setting from the preference store.
  ReaderProfileModel();
  // Calls the default constructor and returns the result, so each call is a full read of the store
  // as it is now, not a fixed set of starting values. The change stream's setStatus builds the
  // model it announces through it.
  static ReaderProfileModel initialData();

  // Every field in declaration order.
  static const QList<FieldInfo>& fields();

  // Read from the store on every call rather than held.
  // The credential re-authentication period in minutes (`reauthentication_time`).
  static qint64 reAuthenticationTime();
  // The profile's `websocket_port` when above 0, else the server edition's default port.
  static qint64 webSocketPort();
  // Whether result texts are drawn at `textSize` (`use_text_size`).
  static bool useTextSize();

  // The store's getters with the read failure turned into false, 0, 0.0 or an empty text.
  static bool safeGetBool(const QString& key);
  // A failed read gives 0 and an absent key -1, so testing for 0 alone misses one of them.
  // webSocketPort tests for above 0 and so treats both, and a stored 0, as no port set.
  static qint64 safeGetInt(const QString& key);
  // Serves the table's one Double row, data_update_freq. An absent key and a failed read both give
  // 0.0, so the result alone does not tell them apart from a stored zero, and a caller that
  // divides by it has to deal with zero first.
  static double safeGetDouble(const QString& key);
  // Secret keys come through here as well, since the store serves them behind the same getters, so
  // the returned text must not go into a log. An empty result can mean a failed read, an absent
  // key or a text that was stored empty.
  static QString safeGetString(const QString& key);

 private:
  // The return type of a getter: a const reference for Text, so reading a long text copies
  // nothing, and a plain value for the three small kinds. The reference points into the snapshot,
  // so it ends with the model and shows a later setter's change. Copy the text when it must
  // outlive either, and do not keep a reference taken from a temporary model, as in
  // ReaderProfileModel().logoFile().
  template <Kind K>
  using Get = std::conditional_t<K == Kind::Text, const ValueOf<K>&, ValueOf<K>>;

 public:
// Expands one table row into a getter and a setter. The logoFile row becomes logoFile(), returning
// const QString&, and setLogoFile(QString), which takes its text by value and moves it into
// logoFile_, so passing a temporary costs no copy. The setter checks no range and announces
// nothing: other snapshots and the change stream stay as they were. The public label before this
// is needed, since the alias above it is private and the accessors would be too.
#define KTR_READER_PROFILE_ACCESSORS(name, setter, key, kind)      \
  Get<Kind::kind> name() const { return name##_; }                 \
  void setter(ValueOf<Kind::kind> value) { name##_ = std::move(value); }
  // Two rows with the same field name clash here and fail to compile. Two rows with the same key
  // do compile: both members would then load the same preference.
  KTR_READER_PROFILE_FIELDS(KTR_READER_PROFILE_ACCESSORS)
#undef KTR_READER_PROFILE_ACCESSORS

 private:
  // Picks the safe getter for a kind while compiling, so the constructor's macro can use one form
  // for all rows. It is only declared here and defined in the .cpp, ahead of the constructor that
  // uses it; a call from an inline method in this header could fail to link. The choice there has
  // to be made with if constexpr, because a QString cannot be returned where a bool or a number is
  // expected.
  template <Kind K>
  static ValueOf<K> safeGet(const QString& key);

// Expands one table row into a data member with a trailing underscore, as qint64 defaultDoorID_{}
// for the door_id row. The empty braces matter: bool, qint64 and double would otherwise start out
// indeterminate, and the constructor fills the members in its body, one after another, rather than
// in an initialiser list. The members are plain values, so copying a model yields an independent
// snapshot whose setters leave the first untouched.
#define KTR_READER_PROFILE_MEMBER(name, setter, key, kind) ValueOf<Kind::kind> name##_{};
  // Members are declared and loaded in table order, which is also the order of fields(). No row's
  // load depends on another's, so rows can move without changing a loaded value. Notes between
  // rows must stay block comments: the backslashes join the table into one line, and a line
  // comment would swallow the rows after it.
  KTR_READER_PROFILE_FIELDS(KTR_READER_PROFILE_MEMBER)
#undef KTR_READER_PROFILE_MEMBER
};

}  // namespace ktr
