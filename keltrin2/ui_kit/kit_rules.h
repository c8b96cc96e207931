#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "ktr_server_sync/helpers/mode.h"

class QQuickItem;

namespace ktr {

enum class MusterListType;
class ReaderProfileModel;
struct UserInfo;

// What a user row shows (KtrCustomListTile).
enum class KtrListType { userSearch, musterMissing, musterScanned, multiUserItem, customItems };

// What a user row shows (UserListTile.qml): the name line, the lines under it, or the muster
// list's custom line in their place.
struct UserRowContent {
  QString name;             // upper case; empty when the row has no name line
  bool elideName = true;    // the multi-user rows wrap long names instead
  QStringList lines;
  QString customLine;       // the muster list's own text, replacing the name and lines
  double customLineSize = 18;
};

// The decisions of the kit's elements, kept out of QML so they can be tested as tables.
namespace kit_rules {

// The row content of `user` in a list of `type`, by the profile's name order, identifier choice
// and muster options.
UserRowContent userRowContent(const ReaderProfileModel& profile, const UserInfo& user, KtrListType type);

// The name text sized by its length: 32 up to 10 characters, half a point less for each one
// more up to 20, 24 beyond.
double dynamicFontSize(const QString& text);
// A page title's font size: at most 20 on a screen wider than tall.
double titleFontSize(double requested, bool landscape);
// Whether the banner's built-in logo sits on black (the exit-like modes) rather than white.
bool bannerLogoOnBlack(Mode mode);
// User rows alternate white (even) and 0xFFF5EAD5 (odd) unless a colour is given.
QColor userRowColor(int index);
// Pick-list rows: blue when selected, else grey 0xFFE0E0E0 (even) and white (odd).
QColor pickRowColor(int index, bool selected);
// The row kind of the user search for `mode` (muster lists follow the muster filter).
KtrListType getListType(Mode mode, MusterListType musterListType);
// The occupancy sort: "ORDER BY " + the column + " " + " DESC" or " ASC", for the three sort
// columns only; anything else gives an empty text.
QString sortClause(const QString& column, bool descending);

// A label for a control that reads "&" as the mark of its keyboard shortcut (a button, a tab, a
// check box, a list entry): every "&" doubled, so that it shows as itself and underlines nothing.
QString literalLabel(const QString& text);

// Whether `text` has a space between two of its words to break a line at. A text written without
// spaces (Japanese, Chinese) breaks only inside a word.
bool breaksBetweenWords(const QString& text);

// `text` set apart from the text around it as a left-to-right run (between the Unicode marks
// LEFT-TO-RIGHT ISOLATE and POP DIRECTIONAL ISOLATE): a date or an address among right-to-left
// words keeps its own order instead of having its parts reordered by them.
QString isolateLeftToRight(const QString& text);
// `text` laid out in the direction of the screen it is shown on rather than in that of its first
// letter: a line that starts with a Latin name on a right-to-left screen (or with an Arabic word
// on a left-to-right one) gets the Unicode mark of the screen's direction (RIGHT-TO-LEFT MARK or
// LEFT-TO-RIGHT MARK) in front, so that its words, brackets and punctuation follow the screen's
// reading order and a label aligned to its start is drawn from there. A text that already starts
// in the screen's direction, or is empty, is returned as it is.
QString inLayoutDirection(const QString& text, bool rightToLeft);

// The entry filters of the form fields.
QString filterIpAddress(const QString& text);   // letters, digits, "." and "-"
QString filterDigits(const QString& text);      // digits only
QString filterSingleLine(const QString& text);  // line breaks removed
// A text field's filter: the first `maxLength` characters when a limit is given (above 0), else
// the text on one line.
QString limitText(const QString& text, int maxLength);

// The id a choice list selects. An initial item given anew (not empty, and not the previous
// build's) becomes the selection, listed or not; then, once there are items, a selection that no
// item has gives way to the first item. While the list is empty the selection stays as it is, so
// an initial item given while the items load is the one shown when they come.
QString dropDownSelection(const QStringList& ids, const QString& currentId, const QString& previousInitialId,
                          const QString& initialId);

// The swipe-to-unlock slider: the knob is 60 wide and travels 0 … width − 60.
double swipeMaxPosition(double width);
double swipeDrag(double position, double dx, double width);
// Whether a release at `position` unlocks: at least 0.9 of the way.
bool swipeUnlocks(double position, double width);

// The top of a notice (a toast, the snack bar) `height` tall over `left` … `left + width` of an
// area `areaHeight` tall whose edges it keeps `edge` from: `preferredY`, unless it would cover one
// of the boxes in `kept` that it shares columns with (the open dialog; the field being typed in
// and its card; the page's actions). Then it stands just below the boxes it meets, past any
// others there, where it fits, else just above them, else on the side with the more room;
// always inside the area.
double noticeY(double preferredY, double left, double width, double height, double areaHeight, double edge,
               const QList<QRectF>& kept);
// The room along a band from `top` to `bottom` of an area `areaWidth` wide, from its leading edge
// (the left, or the right with `rightToLeft`) to the nearest of the boxes in `kept` that the band
// meets: where a notice can stand beside the page's actions rather than over them.
double leadingRoom(double areaWidth, double top, double bottom, bool rightToLeft, const QList<QRectF>& kept);

}  // namespace kit_rules

// The rules for QML, as the singleton `KitRules`.
class KitRules : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE double dynamicFontSize(const QString& text) const { return kit_rules::dynamicFontSize(text); }
  Q_INVOKABLE double titleFontSize(double requested, bool landscape) const {
    return kit_rules::titleFontSize(requested, landscape);
  }
  Q_INVOKABLE bool bannerLogoOnBlack(int mode) const { return kit_rules::bannerLogoOnBlack(Mode(mode)); }
  Q_INVOKABLE QColor userRowColor(int index) const { return kit_rules::userRowColor(index); }
  Q_INVOKABLE QColor pickRowColor(int index, bool selected) const { return kit_rules::pickRowColor(index, selected); }
  Q_INVOKABLE QString filterIpAddress(const QString& text) const { return kit_rules::filterIpAddress(text); }
  Q_INVOKABLE QString filterDigits(const QString& text) const { return kit_rules::filterDigits(text); }
  Q_INVOKABLE QString literalLabel(const QString& text) const { return kit_rules::literalLabel(text); }
  Q_INVOKABLE bool breaksBetweenWords(const QString& text) const { return kit_rules::breaksBetweenWords(text); }
  Q_INVOKABLE QString isolateLeftToRight(const QString& text) const {
    return kit_rules::isolateLeftToRight(text);
  }
  Q_INVOKABLE QString inLayoutDirection(const QString& text, bool rightToLeft) const {
    return kit_rules::inLayoutDirection(text, rightToLeft);
  }
  Q_INVOKABLE QString limitText(const QString& text, int maxLength) const { return kit_rules::limitText(text, maxLength); }
  Q_INVOKABLE QString dropDownSelection(const QStringList& ids, const QString& currentId, const QString& previousInitialId,
                                    const QString& initialId) const {
    return kit_rules::dropDownSelection(ids, currentId, previousInitialId, initialId);
  }
  Q_INVOKABLE double swipeMaxPosition(double width) const { return kit_rules::swipeMaxPosition(width); }
  Q_INVOKABLE double swipeDrag(double position, double dx, double width) const {
    return kit_rules::swipeDrag(position, dx, width);
  }
  Q_INVOKABLE bool swipeUnlocks(double position, double width) const { return kit_rules::swipeUnlocks(position, width); }
  // noticeY with the boxes of keepClearRects.
  Q_INVOKABLE double noticeY(double preferredY, double left, double width, double height, double areaHeight,
                             double edge, const QVariantList& kept) const;
  // leadingRoom with the boxes of keepClearRects.
  Q_INVOKABLE double leadingRoom(double areaWidth, double top, double bottom, bool rightToLeft,
                                 const QVariantList& kept) const;
  // The boxes, in `area`'s coordinates, that a toast or the snack bar shown over `area` leaves
  // clear, so that the operator goes on seeing what is being answered and can still press it:
  // the open dialog of `area`'s window (the one on top of its modal popups, side menus and popups
  // fading out aside), its title, question, field and buttons, alone, for it covers the page;
  // without one, the field that has the keyboard and takes typed text (a search, a PIN, a note),
  // together with the card it stands on with its buttons where an item around it says it is one,
  // and every shown item that says it holds the page's actions or such a card
  // (`toastStaysClear: true`: the PIN card, the credential form, a group's Deny / Cancel / Submit,
  // the frame's options bar), whether a field has the keyboard or not. Empty when there is none.
  Q_INVOKABLE QVariantList keepClearRects(QQuickItem* area) const;
  Q_INVOKABLE QString sortClause(const QString& column, bool descending) const {
    return kit_rules::sortClause(column, descending);
  }
  // Where a form field's "next" goes, as a phone keyboard's does: the next text field after
  // `field` in the window's focus chain that takes input (shown, enabled, not read-only), past
  // check boxes, choices and buttons; null when `field` is the last one, where the input ends.
  Q_INVOKABLE QQuickItem* nextTextField(QQuickItem* field) const;
  // Makes `item`, which Qt made for a swipe row (its action behind the row) with neither an owner
  // nor an owned context, go with `row`: otherwise both outlive every row swiped away. The
  // context counts as the one made for it when it has no owner and reads names from `row`.
  Q_INVOKABLE void keepWithRow(QQuickItem* item, QQuickItem* row) const;
};

}  // namespace ktr
