#pragma once

#include <QColor>
#include <QObject>
#include <QVariantMap>

#include <array>

namespace gt {

// The colours of the guard-tour screens: twenty roles, their light and dark defaults, the
// host's primary and on-primary colours. A host that wants its own set installs one
// (GtTheme::setColors); otherwise the defaults of its brightness apply.
struct GtColors {
  enum Role {
    background, surface, textPrimary, textSecondary, iconPrimary, iconSecondary, border, divider, surfaceVariant,
    accentGreen, error, accentDeepGreen, accentCyan, accentBlue, accentDeepRed, accentAmber, accentOrange,
    accentPurple, primary, onPrimary, roleCount
  };
  std::array<QColor, roleCount> roles{};

  QColor operator[](Role role) const { return roles[role]; }
  // The defaults for a light or dark theme whose colour scheme has these primary colours.
  static GtColors defaults(bool dark, const QColor& primary, const QColor& onPrimary);
  // Each role between this set's colour and the other's, channel by channel: 0 gives this set,
  // 1 the other.
  GtColors lerp(const GtColors& other, double t) const;
  // Role name -> colour, as QML reads them.
  QVariantMap toVariantMap() const;
  static const char* roleName(Role role);

  friend bool operator==(const GtColors&, const GtColors&) = default;
};

// The colour set the guard-tour screens draw with (QML: GtTheme.colors.primary, ...). Built anew
// from the defaults whenever the host's brightness or primary colours change, unless the host
// installed its own set. UI thread only.
class GtTheme : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap colors READ colorMap NOTIFY changed)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)

 public:
  static GtTheme& instance();

  const GtColors& colors() const { return colors_; }
  QVariantMap colorMap() const { return colors_.toVariantMap(); }
  bool dark() const { return dark_; }
  void setDark(bool dark);
  // The host's colour scheme.
  void setSchemeColors(const QColor& primary, const QColor& onPrimary);
  // The host's own set replaces the defaults until cleared.
  void setColors(const GtColors& colors);
  void clearColors();

 Q_SIGNALS:
  void changed();

 private:
  GtTheme();
  void rebuild();

  bool dark_ = false;
  bool custom_ = false;
  QColor primary_{Qt::black};
  QColor onPrimary_{Qt::white};
  GtColors colors_;
};

}  // namespace gt
