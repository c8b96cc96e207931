#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include "keltrin2/base/frame_rules.h"
#include "keltrin2/base/page_state.h"

namespace ktr {

// The elements the frame shows that other areas make: the drawer menus, the door, zone and
// muster-site pickers in their drawer form, the activity history of the end drawer, the
// connection and GPS status indicators. An area registers each QML component under its name at
// start-up (the names: frame_rules::componentNameOf, "ActivityHistoryPage",
// "ConnectionStatusWidget", "GpsStatusWidget"); a screen the Navigator knows (SetDoorPage,
// SetZonePage, ActivityHistoryPage) serves in its drawer form without a registration of its own.
// Until then the frame shows its plain stand-in or nothing. UI thread only.
class FrameComponents {
 public:
  FrameComponents() = delete;
  static void registerComponent(const QString& name, const QUrl& component);
  static void unregisterComponent(const QString& name);
  static std::optional<QUrl> component(const QString& name);

 private:
  static QHash<QString, QUrl>& components();
};

// The state behind PageFrame.qml: the frame's rules applied to its page (the page's modes, size
// and profile, demo mode, the muster list) and the streams its elements follow (the drawer mode,
// the last scanned user's picture, the multi-user count, the sled's connection). The frame
// creates one and hands it its page:
//
//   PageFrameState { page: root.pageState }
//
// Element names are those of frame_rules::nameOf. UI thread only.
class PageFrameState : public QObject {
  Q_OBJECT
  Q_PROPERTY(ktr::PageState* page READ page WRITE setPage NOTIFY pageChanged)
  // The app bar's action row and the options bar under the body.
  Q_PROPERTY(QStringList actionElements READ actionElements NOTIFY changed)
  Q_PROPERTY(bool showOptionsBar READ showOptionsBar NOTIFY changed)
  Q_PROPERTY(QStringList optionElements READ optionElements NOTIFY changed)
  // The strip the validation result draws under a result: the scan options without the sled, the
  // visitor button and the server status.
  Q_PROPERTY(QStringList validationOptionElements READ validationOptionElements NOTIFY changed)
  // The strip under a group that holds people: the scan options without the GPS status.
  Q_PROPERTY(QStringList multiEntryOptionElements READ multiEntryOptionElements NOTIFY changed)
  Q_PROPERTY(bool demoMode READ demoMode NOTIFY changed)
  // The side drawer's content: the drawer mode (DrawerMode as a number), the name of its
  // component and the component when an area registered it (else empty).
  Q_PROPERTY(int drawerMode READ drawerMode NOTIFY drawerModeChanged)
  Q_PROPERTY(QString drawerContent READ drawerContent NOTIFY drawerModeChanged)
  Q_PROPERTY(QUrl drawerComponent READ drawerComponent NOTIFY drawerModeChanged)
  Q_PROPERTY(QUrl endDrawerComponent READ endDrawerComponent CONSTANT)
  Q_PROPERTY(QUrl connectionStatusComponent READ connectionStatusComponent CONSTANT)
  Q_PROPERTY(QUrl gpsStatusComponent READ gpsStatusComponent CONSTANT)
  // The last scanned user, and how the profile shows pictures.
  Q_PROPERTY(QByteArray scannedPicture READ scannedPicture NOTIFY scannedUserChanged)
  Q_PROPERTY(int scannedGender READ scannedGender NOTIFY scannedUserChanged)
  Q_PROPERTY(bool displayImages READ displayImages NOTIFY changed)
  Q_PROPERTY(bool genderFilter READ genderFilter NOTIFY changed)
  // A tap on the picture toggles the end drawer (unless the profile hides the activity log).
  Q_PROPERTY(bool pictureOpensHistory READ pictureOpensHistory NOTIFY changed)
  // The multi-user page's count, and whether everyone counted was granted.
  Q_PROPERTY(int multiUserCount READ multiUserCount NOTIFY multiUsersChanged)
  Q_PROPERTY(bool multiUsersAllGranted READ multiUsersAllGranted NOTIFY multiUsersChanged)
  // The scanner sled's icon colour.
  Q_PROPERTY(QColor sledStatusColor READ sledStatusColor NOTIFY sledStatusChanged)

 public:
  explicit PageFrameState(QObject* parent = nullptr);
  ~PageFrameState() override;

  PageState* page() const { return page_; }
  void setPage(PageState* page);

  QStringList actionElements() const { return actionElements_; }
  bool showOptionsBar() const { return showOptionsBar_; }
  QStringList optionElements() const { return optionElements_; }
  QStringList validationOptionElements() const { return validationOptionElements_; }
  QStringList multiEntryOptionElements() const { return multiEntryOptionElements_; }
  bool demoMode() const { return demoMode_; }
  int drawerMode() const { return int(drawerMode_); }
  QString drawerContent() const;
  QUrl drawerComponent() const;
  QUrl endDrawerComponent() const;
  QUrl connectionStatusComponent() const;
  QUrl gpsStatusComponent() const;
  QByteArray scannedPicture() const { return scannedUser_.picture; }
  int scannedGender() const { return int(scannedUser_.gender); }
  bool displayImages() const;
  bool genderFilter() const;
  bool pictureOpensHistory() const;
  int multiUserCount() const { return int(multiUsers_.count); }
  bool multiUsersAllGranted() const { return multiUsers_.allGranted; }
  QColor sledStatusColor() const;

  // The leading element of the app bar: "back", "custom" or "drawer".
  Q_INVOKABLE QString leadingElement(bool showBackArrow, bool automaticallyImplyLeading, bool hasLeading) const;
  // A press of the drawer button: what the frame does with its drawers ("open", "close", or
  // "" when the drawer goes back to its main menu and stays open).
  Q_INVOKABLE QString pressDrawerButton(bool drawerOpen, bool endDrawerOpen);
  // The side drawer closed, or is about to open: a list it showed goes, and the main menu is
  // what it shows next.
  Q_INVOKABLE void resetDrawer();
  // A tap on the last scanned user's picture: "open" or "close" the end drawer, or "".
  Q_INVOKABLE QString pressPicture(bool drawerOpen, bool endDrawerOpen);
  // A press of an element of the app bar or (`fromOptionsBar`) of the options bar. The scan
  // options do nothing while scanning is disabled, nor while the verification zone is missing.
  Q_INVOKABLE void press(const QString& element, bool fromOptionsBar = false);
  // A press of the strip under a validation result: the search and the text recognition take the
  // result screen's place.
  Q_INVOKABLE void pressFromValidation(const QString& element);

 Q_SIGNALS:
  void pageChanged();
  void changed();
  void drawerModeChanged();
  void scannedUserChanged();
  void multiUsersChanged();
  void sledStatusChanged();

 private:
  void pressElement(const QString& element, bool fromOptionsBar, bool fromValidationPage);
  void recompute();
  frame_rules::FrameContext context() const;

  QPointer<PageState> page_;
  QStringList actionElements_;
  QStringList optionElements_;
  QStringList validationOptionElements_;
  QStringList multiEntryOptionElements_;
  bool showOptionsBar_ = false;
  bool demoMode_ = false;
  DrawerMode drawerMode_ = DrawerMode::main;
  ScannedUserData scannedUser_;
  MultiUsersStatus multiUsers_{true, 0};
  QString sledConnection_;
  QList<std::shared_ptr<void>> subscriptions_;
};

}  // namespace ktr
