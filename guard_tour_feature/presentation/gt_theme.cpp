/*
 * Holds the colour set of the screens and signals when it has to be read again. The setters record
 * brightness and scheme colours, and rebuild derives the set from them unless the host has
 * installed its own. Colours and names are matched by position in the Role enum, so a new role
 * must take the same place in both default lists and in the name table.
 */
#include "guard_tour_feature/presentation/gt_theme.h"

namespace gt {
namespace {

QColor rgb(QRgb value) { return QColor::fromRgba(value); }

// Alpha is mixed like the other channels. With t at 0.25, a channel going from 0.2 to 0.6 becomes
// 0.3.
QColor mix(const QColor& a, const QColor& b, double t) {
  const auto channel = [t](float x, float y) { return x + (y - x) * float(t); };
  return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()), channel(a.blueF(), b.blueF()),
                          channel(a.alphaF(), b.alphaF()));
}

}  // namespace

GtColors GtColors::defaults(bool dark, const QColor& primaryColor, const QColor& onPrimaryColor) {
  GtColors c;
  if (dark) {
    c.roles = {rgb(0xFF121212), rgb(0xFF1E1E1E), rgb(0xFFFFFFFF), rgb(0xFFB3B3B3), rgb(0xFFFFFFFF), rgb(0xFFB3B3B3),
               rgb(0xFF2C2C2C), rgb(0xFF2C2C2C), rgb(0xFF3D3D3D), rgb(0xFF66BB6A), rgb(0xFFEF5350), rgb(0xFF66BB6A),
               rgb(0xFF26C6DA), rgb(0xFF42A5F5), rgb(0xFFEF5350), rgb(0xFFFFD54F), rgb(0xFFFFB74D), rgb(0xFFAB47BC),
               primaryColor, onPrimaryColor};
  } else {
    c.roles = {rgb(0xFFF5F5F5), rgb(0xFFFFFFFF), rgb(0xFF000000), rgb(0xFF9E9E9E), rgb(0xFF000000), rgb(0xFF9E9E9E),
               rgb(0xFFE0E0E0), rgb(0xFFE0E0E0), rgb(0xFFF5F5F5), rgb(0xFF388E3C), rgb(0xFFD32F2F), rgb(0xFF2E7D32),
               rgb(0xFF00838F), rgb(0xFF1E88E5), rgb(0xFFC62828), rgb(0xFFFFC107), rgb(0xFFFFB74D), rgb(0xFF8E24AA),
               primaryColor, onPrimaryColor};
  }
  return c;
}

GtColors GtColors::lerp(const GtColors& other, double t) const {
  GtColors result;
  for (int i = 0; i < roleCount; ++i) result.roles[i] = mix(roles[i], other.roles[i], t);
  return result;
}

const char* GtColors::roleName(Role role) {
  static constexpr const char* names[roleCount] = {
      "background",     "surface",        "textPrimary",     "textSecondary", "iconPrimary", "iconSecondary",
      "border",         "divider",        "surfaceVariant",  "accentGreen",   "error",       "accentDeepGreen",
      "accentCyan",     "accentBlue",     "accentDeepRed",   "accentAmber",   "accentOrange", "accentPurple",
      "primary",        "onPrimary"};
  return names[role];
}

QVariantMap GtColors::toVariantMap() const {
  QVariantMap map;
  for (int i = 0; i < roleCount; ++i) map.insert(QString::fromLatin1(roleName(Role(i))), roles[i]);
  return map;
}

GtTheme& GtTheme::instance() {
  static GtTheme theme;
  return theme;
}

GtTheme::GtTheme() { rebuild(); }

void GtTheme::setDark(bool dark) {
  // An unchanged value emits nothing, which spares the bindings a pointless update.
  if (dark == dark_) return;
  dark_ = dark;
  rebuild();
}

void GtTheme::setSchemeColors(const QColor& primary, const QColor& onPrimary) {
  primary_ = primary;
  onPrimary_ = onPrimary;
  rebuild();
}

void GtTheme::setColors(const GtColors& colors) {
  // Brightness and scheme colours are kept beside the custom set, and their setters still update
  // them, so clearColors returns to defaults that fit the host's current state.
  custom_ = true;
  colors_ = colors;
  Q_EMIT changed();
}

void GtTheme::clearColors() {
  custom_ = false;
  rebuild();
}

void GtTheme::rebuild() {
  if (!custom_) colors_ = GtColors::defaults(dark_, primary_, onPrimary_);
  // Emitted even when a custom set stays in place, because the dark property announces its change
  // through the same signal.
  Q_EMIT changed();
}

}  // namespace gt
