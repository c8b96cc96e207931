/*
 * Holds the state behind the settings value dialog: which kind of value is asked for, its title,
 * the characters its field takes and whether the password is hidden. Setters emit changed only on
 * a real change, and the bound properties are computed from kind_, title_ and obscured_.
 */
#include "keltrin2/settings/in_settings_dialog.h"

#include <QRegularExpression>

namespace ktr {

void InSettingsDialogState::setKind(int kind) {
  // The range test relies on ip being the first enumerator and password the last; a kind added
  // outside them would be ignored.
  if (kind < int(DialogType::ip) || kind > int(DialogType::password) || kind == int(kind_)) return;
  kind_ = DialogType(kind);
  Q_EMIT changed();
}

void InSettingsDialogState::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  Q_EMIT changed();
}

QString InSettingsDialogState::titleKeyOf(DialogType kind) {
  switch (kind) {
    case DialogType::ip: return QStringLiteral("ip_address");
    case DialogType::http: return QStringLiteral("http_port");
    case DialogType::https: return QStringLiteral("https_port");
    case DialogType::volume: return QStringLiteral("slide_to_adjust_volume");
    case DialogType::password: return QStringLiteral("standalone_password");
  }
  return {};
}

QString InSettingsDialogState::titleKey() const { return title_.isEmpty() ? titleKeyOf(kind_) : title_; }

QString InSettingsDialogState::allowedPattern() const {
  switch (kind_) {
    // A host name or an IPv4 address; no ":" and so no IPv6 literal.
    case DialogType::ip: return QStringLiteral("[a-zA-Z0-9.\\-]*");
    case DialogType::http:
    case DialogType::https: return QStringLiteral("[0-9]*");
    case DialogType::password: return QStringLiteral("[\\s\\S]*");
    case DialogType::volume: return {};
  }
  return {};
}

// Borrows a temporary state to reuse allowedPattern. The pattern is anchored, so the whole text
// must match: "8080" passes as a port, "80a" does not. Empty text passes for the kinds with a
// field, since their patterns end in "*".
bool InSettingsDialogState::accepts(DialogType kind, const QString& text) {
  if (kind == DialogType::volume) return false;
  InSettingsDialogState probe;
  probe.kind_ = kind;
  const QRegularExpression allowed(QRegularExpression::anchoredPattern(probe.allowedPattern()));
  return allowed.match(text).hasMatch();
}

void InSettingsDialogState::opened() {
  if (obscured_) return;
  obscured_ = true;
  Q_EMIT changed();
}

void InSettingsDialogState::toggleObscured() {
  obscured_ = !obscured_;
  Q_EMIT changed();
}

}  // namespace ktr
