#pragma once

#include <QList>
#include <QString>

#include "keltrin2/model/app_model.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

class ReaderProfileModel;

// The page frame's decisions (app bar, drawers, options bar), as plain functions of their inputs
// so that they can be tested as tables; PageFrame.qml only shows what they decide.
namespace frame_rules {

// What the frame's rules look at besides the reader profile.
struct FrameContext {
  Mode recordMode = Mode::none;
  ScreenOrientation orientation = ScreenOrientation::portrait;
  bool demoMode = false;
  MusterListType musterListType = MusterListType::missing;
  // The preference `ondrel_standalone_enabled`.
  bool ondrelStandalone = false;
  // Whether the scanner sled runs for the page (never on the desktop).
  bool sledCheck = false;
};

// Landscape when the screen is wider than high; a square counts as portrait.
ScreenOrientation orientationOf(double width, double height);

// The app bar's action elements, in their order.
enum class ActionElement {
  occupancyToggle,
  sledStatus,
  ocr,
  mrz,
  barcode,
  search,
  faceRecognition,
  enroll,
  connectionStatus,
  lastScannedPicture,
  multiUserCount,
};
QString nameOf(ActionElement element);

// A scan option (`setting` on) shows in the app bar: on the muster page while a muster list is on
// screen; elsewhere in landscape on the scanning pages only (in portrait they sit in the options
// bar).
bool actionRule(bool setting, const FrameContext& context);
// The connection status in the app bar.
bool connectionRule(const FrameContext& context);
// The last scanned user's picture in the app bar.
bool pictureRule(const FrameContext& context);
// The options bar under the page body.
bool optionsBarRule(Mode recordMode, ScreenOrientation orientation);
// The action row: every element whose condition holds, in order.
QList<ActionElement> actionRow(const ReaderProfileModel& profile, const FrameContext& context);

// The options bar's content by mode, and its elements.
enum class OptionsStrip { standard, login, board };
OptionsStrip optionsStripOf(Mode mode);
enum class OptionElement {
  sledStatus,
  gpsStatus,
  ocr,
  barcode,
  mrz,
  search,
  visitor,
  faceRecognition,
  connectionStatus,
};
QString nameOf(OptionElement element);
// The elements of the strip of `context.recordMode`: the login strip, the board strip (empty in
// the stand-alone board mode) or the standard strip of the scan options.
QList<OptionElement> optionElements(const ReaderProfileModel& profile, const FrameContext& context,
                                    bool fromValidationPage = false, bool fromMultiEntryValidationPage = false);

// The app bar's leading element.
enum class LeadingElement { backArrow, custom, drawerButton };
LeadingElement leadingElement(bool showBackArrow, Mode recordMode, bool automaticallyImplyLeading, bool hasLeading);

// What a press of the drawer button does: open the drawer when no drawer is open; close the open
// one when the side drawer shows its main menu; otherwise bring the main menu back, the drawer
// staying open.
enum class DrawerButtonAction { openDrawer, closeDrawer, showMainMenu };
DrawerButtonAction drawerButtonAction(bool drawerOpen, bool endDrawerOpen, DrawerMode drawerMode);

// What a tap on the last scanned user's picture does to the end drawer: nothing while the side
// drawer is open, else close it when open, else open it.
enum class EndDrawerAction { none, close, open };
EndDrawerAction endDrawerAction(bool drawerOpen, bool endDrawerOpen);

// Whether the side drawer, closing or opening in `mode`, goes back to its main menu: a list it
// shows (the modes, the doors, the zones, the muster sites) goes with it, so that the next opening
// starts from the main menu and a choice behind a password is asked for it again.
bool drawerReturnsToMainMenu(DrawerMode mode);

// The side drawer's content by drawer mode.
enum class DrawerContent { switchModeMenu, doorPicker, musterSites, zonePicker, demoMenu, mainMenu };
DrawerContent drawerContent(DrawerMode mode, bool demoMode);
// The name the content's component is registered under (FrameComponents).
QString componentNameOf(DrawerContent content);

// The scan prompt, first match: away from the door the GPS chose; the profile's own prompt;
// several badges (multi-user); one badge. The texts are localization keys except the profile's.
struct PresentBadgePrompt {
  QString text;
  bool isKey = true;
};
PresentBadgePrompt presentBadgePrompt(const QString& customPresentBadge, bool doorsFollowGps, bool notNearDoor,
                                      bool isMultiUser);

// Manual synchronisation is off only in live validation with `disableManualServerSync`.
bool isManualSyncEnabled(Mode currentMode, bool disableManualServerSync);

// Whether the scanner sled's connection text reports it connected: its driver is open and it is
// connected (a missing key counts as false, unreadable text as not connected).
bool sledConnected(const QString& connectionText);

}  // namespace frame_rules
}  // namespace ktr
