/*
 * Computes what the page frame shows and what its buttons do from the arguments alone, keeping no
 * state between calls. Small predicates on mode and orientation feed actionRow, which appends
 * elements in display order; optionElements does the same for the options bar, whose visibility
 * optionsBarRule decides separately. Further functions map drawer states to an action or a
 * content, and nameOf and componentNameOf turn the enum results into strings. PageFrameState
 * gathers the inputs in a FrameContext and passes the results on.
 */
#include "keltrin2/base/frame_rules.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <initializer_list>

#include "keltrin2/localization/app_localizations.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr::frame_rules {

namespace {

bool oneOf(Mode mode, std::initializer_list<Mode> modes) {
  for (Mode candidate : modes) {
    if (mode == candidate) return true;
  }
  return false;
}

bool landscape(const FrameContext& context) { return context.orientation == ScreenOrientation::landscape; }

}  // namespace

ScreenOrientation orientationOf(double width, double height) {
  // A size of 0 by 0 gives portrait as well.
  return width > height ? ScreenOrientation::landscape : ScreenOrientation::portrait;
}

// PageFrameState::pressElement compares against several of these strings, so changing one here
// alone leaves its button without its action.
QString nameOf(ActionElement element) {
  switch (element) {
    case ActionElement::occupancyToggle:
      return QStringLiteral("occupancyToggle");
    case ActionElement::sledStatus:
      return QStringLiteral("sledStatus");
    case ActionElement::ocr:
      return QStringLiteral("ocr");
    case ActionElement::mrz:
      return QStringLiteral("mrz");
    case ActionElement::barcode:
      return QStringLiteral("barcode");
    case ActionElement::search:
      return QStringLiteral("search");
    case ActionElement::faceRecognition:
      return QStringLiteral("faceRecognition");
    case ActionElement::enroll:
      return QStringLiteral("enroll");
    case ActionElement::connectionStatus:
      return QStringLiteral("connectionStatus");
    case ActionElement::lastScannedPicture:
      return QStringLiteral("lastScannedPicture");
    case ActionElement::multiUserCount:
      return QStringLiteral("multiUserCount");
  }
  return {};
}

// Elements that exist in both bars carry the same string as in the ActionElement overload, which
// lets pressElement handle a press from either bar with one comparison.
QString nameOf(OptionElement element) {
  switch (element) {
    case OptionElement::sledStatus:
      return QStringLiteral("sledStatus");
    case OptionElement::gpsStatus:
      return QStringLiteral("gpsStatus");
    case OptionElement::ocr:
      return QStringLiteral("ocr");
    case OptionElement::barcode:
      return QStringLiteral("barcode");
    case OptionElement::mrz:
      return QStringLiteral("mrz");
    case OptionElement::search:
      return QStringLiteral("search");
    case OptionElement::visitor:
      return QStringLiteral("visitor");
    case OptionElement::faceRecognition:
      return QStringLiteral("faceRecognition");
    case OptionElement::connectionStatus:
      return QStringLiteral("connectionStatus");
  }
  return {};
}

bool actionRule(bool setting, const FrameContext& context) {
  // Muster is settled first and ignores orientation. Only `none` hides the option: `missing`, the
  // default in FrameContext, still passes.
  if (context.recordMode == Mode::muster) return setting && context.musterListType != MusterListType::none;
  // With the setting on, entry gives true in landscape and false in portrait, while settings gives
  // false in both.
  return setting && landscape(context) &&
         oneOf(context.recordMode, {Mode::entry, Mode::exit, Mode::autoEntryExit, Mode::verification, Mode::events,
                                    Mode::multiEntry, Mode::multiExit, Mode::visitor});
}

bool connectionRule(const FrameContext& context) {
  const Mode mode = context.recordMode;
  // Demo mode overrides every mode below.
  if (context.demoMode) return false;
  if (oneOf(mode, {Mode::search, Mode::muster, Mode::guardTour, Mode::checkpoint})) return true;
  // With the stand-alone preference on, settings falls through the remaining lists, which do not
  // contain it, and ends as false.
  if (mode == Mode::settings && !context.ondrelStandalone) return true;
  if (oneOf(mode, {Mode::enrollment, Mode::visitor})) return true;
  if (oneOf(mode, {Mode::entry, Mode::exit, Mode::autoEntryExit, Mode::verification, Mode::events, Mode::multiEntry,
                   Mode::multiExit})) {
    // In portrait the options bar carries the status instead for entry, exit, autoEntryExit,
    // verification and events.
    return landscape(context);
  }
  return false;
}

// Needs the opposite orientation to the scan options of actionRule, so in entry mode, for example,
// the picture and the scan buttons never share the row.
bool pictureRule(const FrameContext& context) {
  return !landscape(context) &&
         oneOf(context.recordMode,
               {Mode::entry, Mode::exit, Mode::liveValidationEntry, Mode::liveValidationExit, Mode::vehicleEntry,
                Mode::vehicleExit, Mode::events, Mode::verification, Mode::autoEntryExit});
}

// Login is listed here but in none of the app bar's rules, so its options show in portrait only.
bool optionsBarRule(Mode recordMode, ScreenOrientation orientation) {
  return orientation == ScreenOrientation::portrait &&
         oneOf(recordMode, {Mode::entry, Mode::exit, Mode::liveValidationEntry, Mode::liveValidationExit, Mode::events,
                            Mode::login, Mode::verification, Mode::autoEntryExit});
}

// Example: entry in landscape, outside demo mode, with only OCR and search switched on, gives
// occupancyToggle, ocr, search, connectionStatus. The same page in portrait gives
// lastScannedPicture alone.
QList<ActionElement> actionRow(const ReaderProfileModel& profile, const FrameContext& context) {
  const Mode mode = context.recordMode;
  QList<ActionElement> row;
  auto add = [&row](bool shown, ActionElement element) {
    if (shown) row << element;
  };
  add(landscape(context) && oneOf(mode, {Mode::entry, Mode::exit, Mode::autoEntryExit}),
      ActionElement::occupancyToggle);
  add(actionRule(context.sledCheck, context), ActionElement::sledStatus);
  add(actionRule(profile.useOcrScan(), context), ActionElement::ocr);
  add(actionRule(profile.useMrzScan(), context), ActionElement::mrz);
  // Both conditions must hold, which leaves muster with a list type other than `none`, and visitor
  // in landscape. An entry page gets no barcode button in the app bar even with the setting on.
  add(actionRule(profile.useBarcode(), context) && oneOf(mode, {Mode::muster, Mode::visitor}), ActionElement::barcode);
  add(actionRule(profile.enableSearch(), context), ActionElement::search);
  add(actionRule(profile.facialRecognitionEnabled(), context), ActionElement::faceRecognition);
  add(!context.demoMode && mode == Mode::enrollment, ActionElement::enroll);
  add(connectionRule(context), ActionElement::connectionStatus);
  add(pictureRule(context), ActionElement::lastScannedPicture);
  // Depends on the mode alone, so the count shows in demo mode and in either orientation.
  add(oneOf(mode, {Mode::multiEntry, Mode::multiExit}), ActionElement::multiUserCount);
  return row;
}

OptionsStrip optionsStripOf(Mode mode) {
  if (mode == Mode::login) return OptionsStrip::login;
  if (oneOf(mode, {Mode::ondrel, Mode::ondrelStandalone})) return OptionsStrip::board;
  // Modes without an options bar land here too; this function picks the content and does not say
  // whether the bar is visible.
  return OptionsStrip::standard;
}

// The two flags affect only the standard strip. Example outside demo mode, with just location
// tracking, barcode and visitor entry on: gpsStatus, barcode, visitor, connectionStatus. With
// fromValidationPage only barcode remains; with fromMultiEntryValidationPage only gpsStatus drops
// out.
QList<OptionElement> optionElements(const ReaderProfileModel& profile, const FrameContext& context,
                                    bool fromValidationPage, bool fromMultiEntryValidationPage) {
  QList<OptionElement> strip;
  auto add = [&strip](bool shown, OptionElement element) {
    if (shown) strip << element;
  };
  switch (optionsStripOf(context.recordMode)) {
    case OptionsStrip::login:
      add(context.sledCheck, OptionElement::sledStatus);
      add(profile.useBarcode(), OptionElement::barcode);
      // Unconditional: unlike the other strips, login shows the status in demo mode too.
      add(true, OptionElement::connectionStatus);
      break;
    case OptionsStrip::board:
      if (context.recordMode != Mode::ondrel) break;
      add(profile.enableSearch(), OptionElement::search);
      add(!context.demoMode, OptionElement::connectionStatus);
      break;
    case OptionsStrip::standard:
      add(!fromValidationPage && context.sledCheck, OptionElement::sledStatus);
      add(!fromValidationPage && !fromMultiEntryValidationPage && profile.enableLocationTracking(),
          OptionElement::gpsStatus);
      add(profile.useOcrScan(), OptionElement::ocr);
      add(profile.useBarcode(), OptionElement::barcode);
      add(profile.useMrzScan(), OptionElement::mrz);
      add(profile.enableSearch(), OptionElement::search);
      add(!fromValidationPage && profile.enableVisitorEntry(), OptionElement::visitor);
      add(profile.facialRecognitionEnabled(), OptionElement::faceRecognition);
      add(!context.demoMode && !fromValidationPage, OptionElement::connectionStatus);
      break;
  }
  return strip;
}

LeadingElement leadingElement(bool showBackArrow, Mode recordMode, bool automaticallyImplyLeading, bool hasLeading) {
  // Tested first, so a visitor page gets the back arrow even when it brings a leading element of
  // its own.
  if (showBackArrow || recordMode == Mode::visitor) return LeadingElement::backArrow;
  // Both flags are needed: a page that has a leading element but switches
  // automaticallyImplyLeading off gets the drawer button.
  if (automaticallyImplyLeading && hasLeading) return LeadingElement::custom;
  return LeadingElement::drawerButton;
}

DrawerButtonAction drawerButtonAction(bool drawerOpen, bool endDrawerOpen, DrawerMode drawerMode) {
  // Either drawer counts as open. With only the end drawer open and the mode main, the result is
  // therefore closeDrawer; with the mode login it is showMainMenu.
  if (!drawerOpen && !endDrawerOpen) return DrawerButtonAction::openDrawer;
  if (drawerMode == DrawerMode::main) return DrawerButtonAction::closeDrawer;
  return DrawerButtonAction::showMainMenu;
}

EndDrawerAction endDrawerAction(bool drawerOpen, bool endDrawerOpen) {
  if (drawerOpen) return EndDrawerAction::none;
  return endDrawerOpen ? EndDrawerAction::close : EndDrawerAction::open;
}

bool drawerReturnsToMainMenu(DrawerMode mode) {
  // There is no default label and the false cases are named, so a compiler that warns about
  // unhandled enumerators can point here when a drawer mode is added.
  switch (mode) {
    case DrawerMode::modes:
    case DrawerMode::doors:
    case DrawerMode::musterSites:
    case DrawerMode::zones:
      return true;
    case DrawerMode::main:
    case DrawerMode::login:
      break;
  }
  return false;
}

DrawerContent drawerContent(DrawerMode mode, bool demoMode) {
  switch (mode) {
    case DrawerMode::modes:
      return DrawerContent::switchModeMenu;
    case DrawerMode::doors:
      return DrawerContent::doorPicker;
    case DrawerMode::musterSites:
      return DrawerContent::musterSites;
    case DrawerMode::zones:
      return DrawerContent::zonePicker;
    case DrawerMode::main:
    case DrawerMode::login:
      break;
  }
  // Only main and login get this far, so demo mode never replaces a list or picker.
  return demoMode ? DrawerContent::demoMenu : DrawerContent::mainMenu;
}

// These strings are lookup keys: PageFrameState::drawerComponent passes them to FrameComponents,
// where a name must match exactly to be found.
QString componentNameOf(DrawerContent content) {
  switch (content) {
    case DrawerContent::switchModeMenu:
      return QStringLiteral("SwitchModeDrawerMenu");
    case DrawerContent::doorPicker:
      return QStringLiteral("SetDoorPage");
    case DrawerContent::musterSites:
      return QStringLiteral("SetMusterSitesDrawerMenu");
    case DrawerContent::zonePicker:
      return QStringLiteral("SetZonePage");
    case DrawerContent::demoMenu:
      return QStringLiteral("DemoModeDrawerMenu");
    case DrawerContent::mainMenu:
      return QStringLiteral("MainDrawerMenu");
  }
  return {};
}

PresentBadgePrompt presentBadgePrompt(const QString& customPresentBadge, bool doorsFollowGps, bool notNearDoor,
                                      bool isMultiUser) {
  // The single-element braces leave isKey at its default of true. The profile's text below has to
  // set it to false, or getPresentBadgeText would translate it as a key.
  if (doorsFollowGps && notNearDoor) return {textKey("gps_not_near_door")};
  if (!customPresentBadge.isEmpty()) return {customPresentBadge, false};
  return {isMultiUser ? textKey("present_badges") : textKey("present_badge")};
}

bool isManualSyncEnabled(Mode currentMode, bool disableManualServerSync) {
  const bool liveValidation = currentMode == Mode::liveValidationEntry || currentMode == Mode::liveValidationExit;
  // Either condition alone leaves the synchronisation on: liveValidationEntry with false and entry
  // with true both return true.
  return !(liveValidation && disableManualServerSync);
}

bool sledConnected(const QString& connectionText) {
  // Text that does not parse gives a null document, whose object() is empty, so both look-ups
  // below come back false.
  const QJsonObject connection = QJsonDocument::fromJson(connectionText.toUtf8()).object();
  // toBool() does not convert: a value of 1 or "true" counts as false, and only a JSON true
  // passes.
  return connection.value(QStringLiteral("grabba_driver_opened")).toBool() &&
         connection.value(QStringLiteral("grabba_connected")).toBool();
}

}  // namespace ktr::frame_rules
