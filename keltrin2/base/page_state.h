#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/model/app_model.h"
#include "keltrin2/model/badge_scan_data.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// One entry a page adds to its side drawer's main menu (the mode pages' door choice, direction
// lock and event switch).
struct DrawerTile {
  QString id;
  QString text;  // translated
  QString icon;  // an icon of assets/icons/
  bool checkable = false;
  bool checked = false;

  // {"id", "text", "icon", "checkable", "checked"}, as PageFrame.qml reads it.
  QVariantMap toVariant() const;
};

// A snack bar of a page: the message, and optionally its colour, an action and how long it stays.
struct SnackBarOptions {
  QColor backgroundColor;  // invalid: the usual one
  QString actionLabel;     // empty: no action
  QColor actionColor;
  std::function<void()> onAction;
  int durationMs = 0;  // 0 or less: the usual four seconds
};

// How a page that reads badges through a subscription of its own meets a read published now: it
// takes it, it is still busy with the read before (and drops this one), or it takes none.
enum class OwnReadUptake { none, takes, busy };

// The base of every page's state: the page's streams, the badge reads it
// receives and how it handles them, and the reactions every page shares.
//
// A page's QML creates its state and hands it to PageFrame.qml:
//
//   PageFrame {
//       pageState: EntryExitPageState {}
//       ...
//   }
//
// The state starts when its QML object is complete (initState) and ends with it (dispose); a test
// calls initState() itself. The page it belongs to is the Navigator's top page at that moment.
//
// Badge reads: a page says how it takes them by overriding badgeScanHandlingMode(): not at all
// (the default; the page does not even listen), in the base (identity documents, the mode's
// checks, deferred entry/exit, then the result screen for getRecordMode()), or in the page's own
// onBadgeScan(). A read reaches a page only while its page is the top of the Navigator and the
// continuous fingerprint scan lets reads through. The base handles one read at a time: a read
// that arrives meanwhile is dropped, and the flag is cleared however the handling ends.
//
// Credential and profile changes reach every live page; what they set off (a reset, a redirect)
// runs once for the whole application (PageReactions).
//
// UI thread only.
class PageState : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  // The page mode (Mode as a number), which the entry/exit toggles change.
  Q_PROPERTY(int pageMode READ pageModeValue NOTIFY modeChanged)
  // The mode the page records and validates under (Mode as a number).
  Q_PROPERTY(int recordMode READ recordModeValue NOTIFY modeChanged)
  // The screen size, which the page frame keeps current; landscape when wider than high.
  Q_PROPERTY(QSizeF size READ size WRITE setSize NOTIFY sizeChanged)
  Q_PROPERTY(bool landscape READ isLandscape NOTIFY sizeChanged)
  // Badge scanning is disabled: the scan options ignore presses.
  Q_PROPERTY(bool scanDisabled READ scanDisabled NOTIFY scanDisabledChanged)
  // The last-sync notice is due, with its text.
  Q_PROPERTY(bool notifyLastSync READ notifyLastSync NOTIFY notifyLastSyncChanged)
  Q_PROPERTY(QString lastSyncText READ lastSyncText NOTIFY notifyLastSyncChanged)
  // The entry/exit page shows zone occupancy instead of its activity list.
  Q_PROPERTY(bool occupancyView READ occupancyView NOTIFY occupancyViewChanged)
  // The base is handling a badge read.
  Q_PROPERTY(bool processingScan READ processingScan NOTIFY processingScanChanged)
  // The page's entries of the side drawer's main menu (DrawerTile::toVariant each).
  Q_PROPERTY(QVariantList drawerTiles READ drawerTileList NOTIFY changed)
  // The mode banner's on-screen panic button is shown (the profile's panic alert shows it).
  Q_PROPERTY(bool alarmButtonShown READ alarmButtonShown NOTIFY changed)
  // The banner's scan prompt (presentBadgeText) for one badge and for a group's several, again
  // with every new profile.
  Q_PROPERTY(QString scanPrompt READ scanPrompt NOTIFY readerProfileChanged)
  Q_PROPERTY(QString groupScanPrompt READ groupScanPrompt NOTIFY readerProfileChanged)
  // The page's app bar leads with the drawer button, not a back arrow; the page frame keeps it.
  Q_PROPERTY(bool leadsWithDrawer READ leadsWithDrawer WRITE setLeadsWithDrawer NOTIFY leadsWithDrawerChanged)

 public:
  explicit PageState(Mode mode, QObject* parent = nullptr);
  ~PageState() override;

  // --- What a page overrides -------------------------------------------------------------------

  // How the page takes badge reads; `disabled` unless the page says otherwise.
  virtual BadgeScanHandlingMode badgeScanHandlingMode() const { return BadgeScanHandlingMode::disabled; }
  // The mode the page records and validates under.
  virtual Mode getRecordMode() const = 0;
  // The page mode: the constructor's, or what the entry/exit toggle made it.
  virtual Mode mode() const { return mode_; }
  // Every read that reaches a page of `handleInChild` (the base's one-at-a-time rule is the
  // page's own business there).
  virtual void onBadgeScan(const BadgeScanData& scan) { Q_UNUSED(scan); }
  // The reader's partition changed (the muster page and the user search react).
  virtual void onPartitionChanged(qint64 partitionId) { Q_UNUSED(partitionId); }
  // The page's own entries of the drawer's main menu, and a tap on one of them.
  virtual QList<DrawerTile> getDrawerTiles() const { return {}; }
  Q_INVOKABLE virtual void tapDrawerTile(const QString& id) { Q_UNUSED(id); }
  // The server reported the time difference; nothing happens on this build.
  virtual QCoro::Task<void> updateDeviceTime();
  // Whether a read that reaches the page now is taken by it: by default every page that takes
  // reads at all. A page that cannot take one in the reader's present mode says no, and the read
  // is refused aloud rather than lost (ReadRefusals).
  virtual bool takesReads() const { return badgeScanHandlingMode() != BadgeScanHandlingMode::disabled; }
  // How the page meets a read published now through a subscription of its own rather than the
  // base's dispatch (the guard-tour screens' scan manager), wherever it lies in the stack: such a
  // page goes on taking reads under the pages it opens over itself (a checkpoint's options, the
  // camera page). A read that such a page takes is never refused; one it drops while busy is.
  virtual OwnReadUptake ownReadUptake() const { return OwnReadUptake::none; }
  // The text key of the toast that refuses a badge on this page, where the way on is the page's
  // own (an event or a tour to pick) rather than Back or the side menu's modes; null otherwise.
  virtual const char* noReadsRefusalKey() const { return nullptr; }

  // --- Life --------------------------------------------------------------------------------------

  // Subscribes to the streams and takes the Navigator's top page as its own. Once.
  void initState();
  // Cancels every subscription and closes the page's snack bar. Once; the destructor calls it.
  void dispose();
  // Started and not disposed, and its page is still on the Navigator's stack.
  bool isMounted() const;
  // Its page is the Navigator's top page.
  bool isTopOfNavigator() const;
  quint64 pageKey() const { return pageKey_; }
  // Runs `navigate` once the handler running now has returned, and only while this page is still
  // the one shown: navigating from inside a button's handler would destroy the page under it, and
  // a page already left must not take the operator anywhere.
  void navigateWhenReturned(std::function<void()> navigate) const;
  // The names of the subscriptions the page holds now ("credential", "readerProfile",
  // "deviceTime", "disableScan", "notifyLastSync", and "badgeScanStream" unless the page takes no
  // reads).
  QStringList subscriptionNames() const;

  // --- What the page and its frame read ----------------------------------------------------------

  // The reader profile: read when the page starts, then each new one of the profile stream.
  const ReaderProfileModel& readerProfile() const { return readerProfile_; }
  QSizeF size() const { return size_; }
  void setSize(const QSizeF& size);
  ScreenOrientation orientation() const { return orientation_; }
  bool isLandscape() const { return orientation_ == ScreenOrientation::landscape; }
  bool scanDisabled() const;
  bool notifyLastSync() const;
  QString lastSyncText() const;
  bool occupancyView() const { return occupancyView_; }
  bool processingScan() const { return processingScan_; }
  int pageModeValue() const { return int(mode()); }
  int recordModeValue() const { return int(getRecordMode()); }
  QVariantList drawerTileList() const;
  bool leadsWithDrawer() const { return leadsWithDrawer_; }
  void setLeadsWithDrawer(bool leads);

  // The page mode changes (the entry/exit toggles): the page and its frame rebuild.
  void setMode(Mode mode);
  // Something the page or its frame shows changed: they rebuild.
  void rebuild() { Q_EMIT changed(); }
  // Puts the reader in `mode` (one in which it reads no badges, such as settings) while this page
  // is on the stack, and gives the page under it the mode it was in once this page leaves the
  // stack or ends: only while the reader is still in the mode this page set and the page under it
  // is the one shown again. A page that came over it or took its place (Settings replacing a
  // list) keeps the mode it set. A list opened over a mode screen (the activity log, occupancy,
  // the language choice) would otherwise leave the reader deaf to badges after Back, or after
  // being built for a moment and thrown away.
  void holdReaderMode(Mode mode);
  // The reader's mode as the pages on the stack leave it: the current one, or, while a page that
  // holds one is leaving the stack (another page took its place and sets a mode of its own), the
  // mode that page would give back. What a page that sets its mode as it opens gives back later.
  static Mode readerModeOfStack();

  // --- What pages call --------------------------------------------------------------------------

  // Replaces the page's snack bar (and any other) with `message` for 4 seconds.
  Q_INVOKABLE void showSnackBar(const QString& message) { showSnackBar(message, {}); }
  void showSnackBar(const QString& message, const SnackBarOptions& options);
  // Closes the snack bar this page opened last, if it still shows.
  void closeSnackBar();
  // The scan prompt: the profile's own, "present_badges" for several, else "present_badge".
  Q_INVOKABLE QString presentBadgeText(bool isMultiUser = false) const;
  QString scanPrompt() const { return presentBadgeText(false); }
  QString groupScanPrompt() const { return presentBadgeText(true); }
  // There is no update within the application on this platform; a toast says so.
  Q_INVOKABLE void checkAppUpdate();
  // The occupancy icon: the entry/exit page switches between its activity list and occupancy.
  Q_INVOKABLE void toggleOccupancyView();
  bool alarmButtonShown() const;
  // The banner's panic button: a panic alert for the banner's mode (Mode as a number).
  Q_INVOKABLE void pressAlarm(int bannerMode);
  // Sends the operator to the credential entry (once for the whole application, PageReactions).
  QCoro::Task<void> gotToCredentialValidation();

  // QQmlParserStatus: the state starts once its QML object is complete.
  void classBegin() override {}
  void componentComplete() override { initState(); }

 Q_SIGNALS:
  void modeChanged();
  void sizeChanged();
  void scanDisabledChanged();
  void notifyLastSyncChanged();
  void occupancyViewChanged();
  void processingScanChanged();
  void readerProfileChanged();
  void leadsWithDrawerChanged();
  void changed();

 private:
  void dispatchBadgeScan(const BadgeScanData& scan);
  QCoro::Task<void> handleBadgeScanInBase(BadgeScanData scan);
  QCoro::Task<void> handleBadgeScanInBaseInternal(BadgeScanData scan);
  QCoro::Task<void> handleDeferredValidation(QString badge, Mode recordMode);
  void onReaderProfile(const ReaderProfileModel& profile);
  void setProcessingScan(bool processing);
  void giveReaderModeBack();

  Mode mode_;
  bool started_ = false;
  bool disposed_ = false;
  quint64 pageKey_ = 0;
  QSizeF size_;
  ScreenOrientation orientation_ = ScreenOrientation::portrait;
  bool occupancyView_ = false;
  bool processingScan_ = false;
  bool leadsWithDrawer_ = false;
  int snackBarId_ = 0;
  ReaderProfileModel readerProfile_;
  // The reader's mode this page holds, and the one it gives back.
  std::optional<Mode> heldReaderMode_;
  Mode modeBeforeHold_ = Mode::none;
  // The top page when this one took the mode (itself, or the page it is part of), and the page
  // under that one, which gets the mode back (0: none).
  quint64 pageAtHold_ = 0;
  quint64 pageUnderHold_ = 0;
  QMetaObject::Connection stackWatch_;
  // Each subscription by name; dropping one cancels it.
  QHash<QString, std::shared_ptr<void>> subscriptions_;
};

}  // namespace ktr
