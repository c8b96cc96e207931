/*
 * Holds the fixed palette and text styles that QML reads as constant properties, all filled in the
 * constructor, and answers colour and picture questions on demand. Colour answers are flattened
 * into string-keyed maps, taken from the visual helpers, the custom colours or the validation
 * colours. Picture answers are addresses: plain assets resolve through AppAssets, icons through
 * the tinting image provider. No change signal is sent here, so QML has to call again to pick up
 * new colours.
 */
#include "keltrin2/ui_kit/theme.h"

#include <QFile>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/ui_kit/custom_colors_helper.h"
#include "keltrin2/ui_kit/photo_image_provider.h"
#include "keltrin2/ui_kit/validation_colors.h"

namespace ktr {

namespace {

// Family and everything else unset come from the application's default font at construction. Sizes
// are pixels, not points.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal) {
  QFont style;
  style.setPixelSize(pixelSize);
  style.setWeight(weight);
  return style;
}

// QML looks these keys up by name at run time, so renaming one breaks its readers without a
// compile error.
QVariantMap pair(const ColorPair& colors) {
  return {{QStringLiteral("foreground"), colors.foreground}, {QStringLiteral("background"), colors.background}};
}

}  // namespace

// Values are 0xAARRGGBB, and fromRgba keeps the alpha byte: 0xFF2E7D32 is opaque with red 46,
// green 125, blue 50.
Theme::Theme(QObject* parent)
    : QObject(parent),
      white_(QColor::fromRgba(0xFFFFFFFF)),
      black_(QColor::fromRgba(0xFF000000)),
      green_(QColor::fromRgba(0xFF2E7D32)),
      yellow_(QColor::fromRgba(0xFFFFF176)),
      darkBlue_(QColor::fromRgba(0xFF0E17B6)),
      lightBlue_(QColor::fromRgba(0xFF9CC2E5)),
      lightBlue2_(QColor::fromRgba(0xFFADD8E6)),
      blue_(QColor::fromRgba(0xFF00BFFF)),
      blueListSelector_(QColor::fromRgba(0xFF6495ED)),
      orangeWarning_(QColor::fromRgba(0xFFFFA500)),
      orange1_(QColor::fromRgba(0xFFFFBF46)),
      orange2_(QColor::fromRgba(0xFFFF8A5F)),
      grey2_(QColor::fromRgba(0xFFF5EAD5)),
      red_(QColor::fromRgba(0xFFE53935)),
      redAccent_(QColor::fromRgba(0xFFFF5252)),
      orange_(QColor::fromRgba(0xFFFB8C00)),
      grey_(QColor::fromRgba(0xFFE0E0E0)),
      grey3_(QColor::fromRgba(0xFF757575)),
      tealFrame_(QColor::fromRgba(0xFF9ECFBF)),
      textStyleLabel_(font(15, QFont::Medium)),
      textStyleTitle16_(font(16, QFont::Bold)),
      textStyleTitleNormal_(font(20)),
      textStyle20_(font(20, QFont::Medium)),
      textStyleTitle20_(font(20, QFont::Bold)),
      textStyleTitle22_(font(22, QFont::Bold)),
      textStyleSmall_(font(14)),
      textStyleNormal_(font(15)),
      textStyleListSubTitle_(font(16)),
      textStyleDemoModeNormal_(font(16, QFont::Bold)),
      textFieldStyleNormal_(font(18)),
      labelText_(font(20)) {}

QVariantMap Theme::validColorPair() const { return pair(visual::getValidColorPair()); }
QVariantMap Theme::invalidColorPair() const { return pair(visual::getInvalidColorPair()); }
QVariantMap Theme::unknownUserColorPair() const { return pair(visual::getUnknownUserColorPair()); }
QVariantMap Theme::warningColorPair() const { return pair(visual::getWarningColorPair()); }
QVariantMap Theme::colorPairForInvalidReason(const QString& reason) const {
  return pair(visual::getColorPairForInvalidReason(reason));
}

QVariantMap Theme::bannerColorPair(bool entry) const {
  const auto& colors = CustomColorsHelper::instance();
  return entry ? pair({colors.entryForegroundColor(), colors.entryBackgroundColor()})
               : pair({colors.exitForegroundColor(), colors.exitBackgroundColor()});
}

QVariantMap Theme::serverConnectionColors() const {
  const auto& colors = ValidationColors::instance().getServerConnectionStatusColors();
  return {{QStringLiteral("connected"), argbColor(colors.serverConnectedColor)},
          {QStringLiteral("disconnected"), argbColor(colors.serverDisconnectedColor)},
          {QStringLiteral("offlineBuffer"), argbColor(colors.serverOfflineBufferColor)}};
}

QUrl Theme::assetUrl(const QString& assetName) const { return AppAssets::url(assetName); }

QUrl Theme::bannerUrl(const QString& fileName, const QString& languageCode) const {
  // Deprecated language codes are written as their current ones.
  QString code = languageCode;
  // Whole codes are compared, case included: "iw" becomes "he", while a code with a region suffix
  // passes unchanged.
  if (code == QStringLiteral("iw")) code = QStringLiteral("he");
  if (code == QStringLiteral("in")) code = QStringLiteral("id");
  if (code == QStringLiteral("ji")) code = QStringLiteral("yi");
  const QString localized = QStringLiteral("assets/banners/") + code + u'/' + fileName;
  // An empty code would give "assets/banners//" plus the file name, which can match a file outside
  // any language folder, so it goes straight to English. The English address is returned without
  // an existence check here.
  if (!code.isEmpty() && QFile::exists(AppAssets::path(localized))) return AppAssets::url(localized);
  return AppAssets::url(QStringLiteral("assets/banners/en/") + fileName);
}

// "ic_alarm" becomes "icons/ic_alarm.svg", with no "assets/" in front. The engine showing it needs
// the kit's image providers added first.
QUrl Theme::iconUrl(const QString& name, const QColor& color) const {
  return TintedIconProvider::sourceFor(QStringLiteral("icons/") + name + QStringLiteral(".svg"), color);
}

}  // namespace ktr
