#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "keltrin2/model/user_info.h"
#include "keltrin2/validation/screen/user_validation_page_state.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// What the result screen shows in the board modes while the board decides
// (OndrelValidationLoadingWidget.qml): the holder's photo, name and badge line as far as they are
// known, under a pulsing "validating" text. The badge number of the read is decoded once the view
// is up; it decides nothing. UI thread only.
class OndrelValidationLoadingState : public QObject {
  Q_OBJECT
  // The result screen whose read it shows; its profile changes rebuild the view.
  Q_PROPERTY(ktr::UserValidationPageState* screen READ screen WRITE setScreen NOTIFY changed)
  Q_PROPERTY(QByteArray picture READ picture NOTIFY changed)
  Q_PROPERTY(bool photoVisible READ photoVisible NOTIFY changed)
  // The photo's edge in portrait: 0 for the room of its seven shares, else the profile's small size.
  Q_PROPERTY(double smallPhotoSize READ smallPhotoSize NOTIFY changed)
  Q_PROPERTY(QString nameText READ nameText NOTIFY changed)
  Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
  Q_PROPERTY(bool badgeVisible READ badgeVisible NOTIFY changed)

 public:
  explicit OndrelValidationLoadingState(QObject* parent = nullptr);

  struct Inputs {
    std::optional<UserInfo> user = {};
    QString badgeText = {};  // the read's badge, without a template after a comma
    QByteArray picture = {};
    bool standalone = false;
    ReaderProfileModel profile = {};
  };
  // Takes the inputs and starts decoding the badge (once the event loop runs again).
  void setInputs(Inputs inputs);
  void setProfile(const ReaderProfileModel& profile);

  UserValidationPageState* screen() const { return screen_; }
  void setScreen(UserValidationPageState* screen);

  QByteArray picture() const;
  bool photoVisible() const;
  double smallPhotoSize() const;
  QString nameText() const;
  QString badgeText() const;
  bool badgeVisible() const;
  // The decoded badge number: empty until decoded, and when nothing decodes.
  const QString& decodedBadge() const { return decodedBadge_; }

  // The photo box's width in landscape for a screen `screenWidth` wide.
  Q_INVOKABLE static double photoBoxWidth(double screenWidth);

 Q_SIGNALS:
  void changed();

 private:
  void decode();

  QPointer<UserValidationPageState> screen_;
  Inputs inputs_;
  QString decodedBadge_;
  int generation_ = 0;
};

}  // namespace ktr
