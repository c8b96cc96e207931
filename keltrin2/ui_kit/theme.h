#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

namespace ktr {

// The application's look for QML, as the singleton `Theme`: the named colours and text styles,
// the result colour pairs (each a map with `foreground` and `background`) and where the kit's
// pictures are. The pairs are computed from the reader profile at each call.
class Theme : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor white MEMBER white_ CONSTANT)
  Q_PROPERTY(QColor black MEMBER black_ CONSTANT)
  Q_PROPERTY(QColor green MEMBER green_ CONSTANT)
  Q_PROPERTY(QColor yellow MEMBER yellow_ CONSTANT)
  Q_PROPERTY(QColor darkBlue MEMBER darkBlue_ CONSTANT)
  Q_PROPERTY(QColor lightBlue MEMBER lightBlue_ CONSTANT)
  Q_PROPERTY(QColor lightBlue2 MEMBER lightBlue2_ CONSTANT)
  Q_PROPERTY(QColor blue MEMBER blue_ CONSTANT)
  Q_PROPERTY(QColor blueListSelector MEMBER blueListSelector_ CONSTANT)
  Q_PROPERTY(QColor orangeWarning MEMBER orangeWarning_ CONSTANT)
  Q_PROPERTY(QColor orange1 MEMBER orange1_ CONSTANT)
  Q_PROPERTY(QColor orange2 MEMBER orange2_ CONSTANT)
  Q_PROPERTY(QColor grey2 MEMBER grey2_ CONSTANT)
  Q_PROPERTY(QColor red MEMBER red_ CONSTANT)
  Q_PROPERTY(QColor redAccent MEMBER redAccent_ CONSTANT)
  Q_PROPERTY(QColor orange MEMBER orange_ CONSTANT)
  Q_PROPERTY(QColor grey MEMBER grey_ CONSTANT)
  Q_PROPERTY(QColor grey3 MEMBER grey3_ CONSTANT)
  Q_PROPERTY(QColor tealFrame MEMBER tealFrame_ CONSTANT)
  // Text styles; all black except the list subtitle (grey3) and the demo notice (redAccent).
  Q_PROPERTY(QFont textStyleLabel MEMBER textStyleLabel_ CONSTANT)
  Q_PROPERTY(QFont textStyleTitle16 MEMBER textStyleTitle16_ CONSTANT)
  Q_PROPERTY(QFont textStyleTitleNormal MEMBER textStyleTitleNormal_ CONSTANT)
  Q_PROPERTY(QFont textStyle20 MEMBER textStyle20_ CONSTANT)
  Q_PROPERTY(QFont textStyleTitle20 MEMBER textStyleTitle20_ CONSTANT)
  Q_PROPERTY(QFont textStyleTitle22 MEMBER textStyleTitle22_ CONSTANT)
  Q_PROPERTY(QFont textStyleSmall MEMBER textStyleSmall_ CONSTANT)
  Q_PROPERTY(QFont textStyleNormal MEMBER textStyleNormal_ CONSTANT)
  Q_PROPERTY(QFont textStyleListSubTitle MEMBER textStyleListSubTitle_ CONSTANT)
  Q_PROPERTY(QFont textStyleDemoModeNormal MEMBER textStyleDemoModeNormal_ CONSTANT)
  Q_PROPERTY(QFont textFieldStyleNormal MEMBER textFieldStyleNormal_ CONSTANT)
  Q_PROPERTY(QFont labelText MEMBER labelText_ CONSTANT)

 public:
  explicit Theme(QObject* parent = nullptr);

  Q_INVOKABLE QVariantMap validColorPair() const;
  Q_INVOKABLE QVariantMap invalidColorPair() const;
  Q_INVOKABLE QVariantMap unknownUserColorPair() const;
  Q_INVOKABLE QVariantMap warningColorPair() const;
  Q_INVOKABLE QVariantMap colorPairForInvalidReason(const QString& reason) const;
  // The entry/exit banner's pair for the reader's direction.
  Q_INVOKABLE QVariantMap bannerColorPair(bool entry) const;
  // `connected`, `disconnected` and `offlineBuffer`.
  Q_INVOKABLE QVariantMap serverConnectionColors() const;

  // An asset ("assets/images/car.png") as a URL for Image.
  Q_INVOKABLE QUrl assetUrl(const QString& assetName) const;
  // A banner picture in the language's folder, or the English one when that folder lacks it.
  Q_INVOKABLE QUrl bannerUrl(const QString& fileName, const QString& languageCode) const;
  // An icon of assets/icons/ ("ic_alarm"), drawn in `color`.
  Q_INVOKABLE QUrl iconUrl(const QString& name, const QColor& color) const;

 private:
  QColor white_, black_, green_, yellow_, darkBlue_, lightBlue_, lightBlue2_, blue_, blueListSelector_, orangeWarning_,
      orange1_, orange2_, grey2_, red_, redAccent_, orange_, grey_, grey3_, tealFrame_;
  QFont textStyleLabel_, textStyleTitle16_, textStyleTitleNormal_, textStyle20_, textStyleTitle20_, textStyleTitle22_,
      textStyleSmall_, textStyleNormal_, textStyleListSubTitle_, textStyleDemoModeNormal_, textFieldStyleNormal_,
      labelText_;
};

}  // namespace ktr
