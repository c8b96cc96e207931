/*
 * Holds the four banner colours in one shared object that starts on built-in defaults. loadColors
 * splits the profile's colour text into keyed pieces and sets all four colours from them. An empty
 * text returns before that, so colours loaded earlier stay until reset() or a later load.
 */
#include "keltrin2/ui_kit/custom_colors_helper.h"

#include "keltrin2/ui_kit/setting_values.h"
#include "keltrin2/ui_kit/validation_colors.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

namespace {

constexpr QRgb kEntryForeground = 0xFFFFFFFF;  // white
constexpr QRgb kEntryBackground = 0xFF2E7D32;  // Material green 800
constexpr QRgb kExitForeground = 0xFF000000;   // black
constexpr QRgb kExitBackground = 0xFFFFF176;   // Material yellow 300

}  // namespace

CustomColorsHelper& CustomColorsHelper::instance() {
  static CustomColorsHelper helper;
  return helper;
}

CustomColorsHelper::CustomColorsHelper() { reset(); }

void CustomColorsHelper::reset() {
  // fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores.
  entryForeground_ = QColor::fromRgba(kEntryForeground);
  entryBackground_ = QColor::fromRgba(kEntryBackground);
  exitForeground_ = QColor::fromRgba(kExitForeground);
  exitBackground_ = QColor::fromRgba(kExitBackground);
}

void CustomColorsHelper::loadColors() {
  const ReaderProfileModel profile;
  if (profile.customColors().isEmpty()) return;
  const auto values = settingPieces(profile.customColors());
  // The fallback is the built-in default, not the colour held now, so a key dropped from the
  // profile does not leave its earlier colour behind.
  const auto colour = [&values](const char* key, QRgb fallback) {
    const auto value = parseSettingInteger(values.value(QString::fromLatin1(key)));
    return value ? argbColor(*value) : QColor::fromRgba(fallback);
  };
  entryForeground_ = colour("custom_entry_fore", kEntryForeground);
  entryBackground_ = colour("custom_entry_back", kEntryBackground);
  exitForeground_ = colour("custom_exit_fore", kExitForeground);
  exitBackground_ = colour("custom_exit_back", kExitBackground);
}

}  // namespace ktr
