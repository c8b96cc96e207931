/*
 * Holds the English wording of the package's texts in one list and answers three questions from
 * it: the wording of a key, the list of keys, and the finished sentence with its argument filled
 * in. A hash for look-up by key is derived from the list on first use. englishText() reads the
 * hash, allTextKeys() walks the list, and OperatorText::english() goes through englishText()
 * before it puts the argument in. Neither table changes once built, and a new entry in the list
 * reaches both look-ups by itself.
 */
#include "corvitag_ble/utils/ble_texts.h"

#include <QHash>

#include <utility>

namespace corvitag {

namespace {

// Built once on the first call and kept until the program ends, so the reference it returns stays
// good for callers. A list rather than a hash keeps the order written here, which is the order
// allTextKeys() returns. A wording may carry one argument, marked %1, since OperatorText holds a
// single one; a percent sign with no digit after it, as in "(26-50%)", is plain text.
const QList<std::pair<QString, QString>>& table() {
  static const QList<std::pair<QString, QString>> texts = {
      // The connection's status line.
      {textKey("ble_status_disconnected"), QStringLiteral("Disconnected")},
      {textKey("ble_status_connecting_to"), QStringLiteral("Connecting to %1...")},
      {textKey("ble_status_connected_to"), QStringLiteral("Connected to %1")},
      {textKey("ble_status_failed_to_connect_to"), QStringLiteral("Failed to connect to %1")},
      {textKey("ble_status_connection_cancelled"), QStringLiteral("Connection cancelled")},
      {textKey("ble_status_connection_error"), QStringLiteral("Connection error: %1")},
      {textKey("ble_status_permission_required"), QStringLiteral("Bluetooth permission required")},
      {textKey("ble_status_disconnecting"), QStringLiteral("Disconnecting...")},
      {textKey("ble_status_disconnect_error"), QStringLiteral("Disconnect error")},
      {textKey("ble_status_device_disconnected"), QStringLiteral("BLE device disconnected")},
      {textKey("ble_status_reconnecting_to"), QStringLiteral("Reconnecting to %1...")},
      {textKey("ble_status_could_not_reach"), QStringLiteral("Could not reach %1")},
      // The device picker, where it cannot search.
      {textKey("ble_no_bluetooth_service"), QStringLiteral("No Bluetooth service runs on this computer: no reader can be found")},
      {textKey("ble_bluetooth_off"), QStringLiteral("Bluetooth is switched off: switch it on to find a reader")},
      {textKey("ble_search_failed"), QStringLiteral("The search for readers failed: %1")},
      // The firmware transfer.
      {textKey("ble_upload_preparing"), QStringLiteral("Preparing upload...")},
      {textKey("ble_upload_progress"), QStringLiteral("Uploading... %1%")},
      {textKey("ble_upload_completed"), QStringLiteral("Upload completed successfully")},
      {textKey("ble_upload_failed"), QStringLiteral("Upload failed")},
      {textKey("ble_upload_failed_with"), QStringLiteral("Upload failed: %1")},
      // The reader's colour slots.
      {textKey("ble_color_slot_gatt"), QStringLiteral("GATT mode")},
      {textKey("ble_color_slot_ble_keyboard"), QStringLiteral("BLE keyboard mode")},
      {textKey("ble_color_slot_usb_keyboard"), QStringLiteral("USB keyboard mode")},
      {textKey("ble_color_slot_battery_low"), QStringLiteral("Battery low (<=25%)")},
      {textKey("ble_color_slot_battery_medium"), QStringLiteral("Battery medium (26-50%)")},
      {textKey("ble_color_slot_battery_high"), QStringLiteral("Battery high (>50%)")},
      {textKey("ble_color_slot_data_transfer"), QStringLiteral("Data transfer activity")},
      {textKey("ble_color_slot_error"), QStringLiteral("Error indication")},
      {textKey("ble_color_slot_success"), QStringLiteral("Success indication")},
      {textKey("ble_color_slot_custom_1"), QStringLiteral("Custom 1")},
      {textKey("ble_color_slot_custom_2"), QStringLiteral("Custom 2")},
      {textKey("ble_color_slot_custom_3"), QStringLiteral("Custom 3")},
      {textKey("ble_color_slot_custom_4"), QStringLiteral("Custom 4")},
      {textKey("ble_color_slot_custom_5"), QStringLiteral("Custom 5")},
      {textKey("ble_color_slot_custom_6"), QStringLiteral("Custom 6")},
      {textKey("ble_color_slot_custom_7"), QStringLiteral("Custom 7")},
      // The serial port's settings.
      {textKey("ble_parity_none"), QStringLiteral("None")},
      {textKey("ble_parity_odd"), QStringLiteral("Odd")},
      {textKey("ble_parity_even"), QStringLiteral("Even")},
      {textKey("ble_parity_unknown"), QStringLiteral("Unknown")},
      {textKey("ble_flow_control_none"), QStringLiteral("None")},
      {textKey("ble_flow_control_rts_cts"), QStringLiteral("RTS/CTS")},
      {textKey("ble_flow_control_unknown"), QStringLiteral("Unknown")},
      // The tool's messages and the battery bar.
      {textKey("ble_battery_level"), QStringLiteral("Battery: %1%")},
      {textKey("ble_battery_unknown"), QStringLiteral("Battery: --")},
      {textKey("ble_failed_with"), QStringLiteral("Failed: %1")},
      {textKey("ble_settings_unsupported"), QStringLiteral("Device does not support settings protocol")},
      {textKey("ble_feedback_applied"), QStringLiteral("Feedback settings applied")},
      {textKey("ble_sleep_applied"), QStringLiteral("Sleep settings applied")},
      {textKey("ble_device_sleeping"), QStringLiteral("Device sleeping\u2026")},
      {textKey("ble_serial_config_updated"), QStringLiteral("Serial config updated")},
      {textKey("ble_name_updated"), QStringLiteral("Name updated")},
      {textKey("ble_color_updated"), QStringLiteral("Color updated")},
      {textKey("ble_settings_saved"), QStringLiteral("Settings saved to flash")},
      {textKey("ble_defaults_loaded"), QStringLiteral("Defaults loaded")},
      {textKey("ble_factory_reset_complete"), QStringLiteral("Factory reset complete")},
      {textKey("ble_not_connected"), QStringLiteral("Not connected")},
      {textKey("ble_serial_tx_failed"), QStringLiteral("Serial TX: %1")},
      {textKey("ble_connect_first"), QStringLiteral("Connect to a device first")},
      {textKey("ble_programmed"), QStringLiteral("Reader programmed successfully")},
      {textKey("ble_programming_failed"), QStringLiteral("Programming failed \u2014 check connection and retry")},
      {textKey("ble_programming_error"), QStringLiteral("Programming error: %1")},
      {textKey("ble_programming_aborted"), QStringLiteral("Programming aborted")},
      {textKey("ble_output_cleared"), QStringLiteral("Reader output cleared")},
      {textKey("ble_saved_to"), QStringLiteral("Saved to %1")},
      {textKey("ble_export_failed"), QStringLiteral("Export failed: %1")},
  };
  return texts;
}

// Copies the list into a hash inside the initialiser, so the filling runs a single time and later
// calls just return the result. Keys must be unique in the list: insert() replaces, so of two
// entries with the same key the later wording wins here, while allTextKeys() would name the key
// twice.
const QHash<QString, QString>& byKey() {
  static const QHash<QString, QString> texts = [] {
    QHash<QString, QString> map;
    for (const auto& [key, text] : table()) map.insert(key, text);
    return map;
  }();
  return texts;
}

}  // namespace

// value() falls back to its second argument, so a misspelt or foreign key shows up as its own name
// instead of an empty text; nothing reports it.
QString englishText(const QString& key) { return byKey().value(key, key); }

// Reads the list and not the hash, whose order is not defined.
QStringList allTextKeys() {
  QStringList keys;
  for (const auto& entry : table()) keys << entry.first;
  return keys;
}

QString OperatorText::english() const {
  const QString text = englishText(key);
  // arg() puts the argument in the place of %1: "Uploading... %1%" with "40" gives "Uploading...
  // 40%", the last percent sign staying as it is. The test comes first because arg() on a text
  // without a marker prints a Qt warning; for such a text the argument is ignored. An empty
  // argument still replaces the marker, so "Failed: %1" ends after the colon and space.
  return text.contains(QLatin1String("%1")) ? text.arg(argument) : text;
}

}  // namespace corvitag
