#include "keltrin2/ui_kit/kit_rules.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

#include <algorithm>

#include "keltrin2/keyboard_wedge/window_input_guard.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/user_info.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr::kit_rules {

namespace {
constexpr double kKnobSize = 60;
}  // namespace

UserRowContent userRowContent(const ReaderProfileModel& profile, const UserInfo& user, KtrListType type) {
  UserRowContent row;
  if (type == KtrListType::customItems) return row;
  const QString name = (profile.firstNameFirst() ? user.sFullNameFL : user.sFullNameLF).toUpper();
  // E-mail beats the employee number, which beats the badge. A row without the chosen value (a
  // vehicle has no e-mail) has no identifier line rather than its label alone.
  const auto identifier = [&]() -> QStringList {
    const auto line = [](const char* label, const QString& value) {
      return value.isEmpty() ? QStringList() : QStringList{AppLocalizations::translate(label) + value};
    };
    if (profile.enableNameBasedLookup()) return line("email__", user.employeeNo);
    if (profile.displayEmployeeNoInstead()) return line("employee_number_", user.employeeNo);
    return line("badge__", user.badgeNo);
  };
  switch (type) {
    case KtrListType::userSearch:
      row.name = name;
      row.lines = identifier();
      break;
    case KtrListType::musterMissing:
      if (!profile.musterCustomListSql().isEmpty() && !user.sMusterCustomListDisplay.isEmpty()) {
        row.customLine = user.sMusterCustomListDisplay;
        bool ok = false;
        const double size = profile.musterCustomListSize().trimmed().toDouble(&ok);
        row.customLineSize = ok ? size : 18;
        break;
      }
      row.name = name;
      row.lines = profile.showAndSortByLastReaderScan() ? QStringList{user.lastSeenTimestamp, user.lastSeenReaderName}
                                                         : QStringList{user.timestampFormatted, user.zoneName};
      break;
    case KtrListType::musterScanned:
      row.name = name;
      row.lines = {user.timestampFormatted, user.zoneName};
      break;
    case KtrListType::multiUserItem:
      row.name = user.isDriver ? AppLocalizations::translate("driver_").toUpper() + name : name;
      row.elideName = false;
      row.lines = identifier();
      break;
    case KtrListType::customItems:
      break;
  }
  return row;
}

double dynamicFontSize(const QString& text) {
  const qsizetype length = text.size();
  if (length <= 10) return 32;
  if (length <= 20) return 32 - double(length - 10) * 0.5;
  return 24;
}

double titleFontSize(double requested, bool landscape) { return landscape ? std::clamp(requested, 0.0, 20.0) : requested; }

bool bannerLogoOnBlack(Mode mode) {
  switch (mode) {
    case Mode::exit:
    case Mode::multiExit:
    case Mode::verification:
    case Mode::muster:
    case Mode::autoEntryExit:
    case Mode::liveValidationExit:
      return true;
    default:
      return false;
  }
}

QColor userRowColor(int index) { return QColor::fromRgba(index % 2 == 1 ? 0xFFF5EAD5 : 0xFFFFFFFF); }

QColor pickRowColor(int index, bool selected) {
  if (selected) return QColor::fromRgba(0xFF6495ED);
  return QColor::fromRgba(index % 2 == 1 ? 0xFFFFFFFF : 0xFFE0E0E0);
}

KtrListType getListType(Mode mode, MusterListType musterListType) {
  if (mode != Mode::muster) return KtrListType::userSearch;
  switch (musterListType) {
    case MusterListType::missing:
      return KtrListType::musterMissing;
    case MusterListType::scanned:
      return KtrListType::musterScanned;
    default:
      return KtrListType::userSearch;
  }
}

QString sortClause(const QString& column, bool descending) {
  // The clause reaches SQL as text: only the three sort columns are ever written into it.
  static const QStringList columns = {QStringLiteral("last_name"), QStringLiteral("first_name"),
                                      QStringLiteral("current_zone_timestamp")};
  if (!columns.contains(column)) return {};
  return QStringLiteral("ORDER BY ") + column + QStringLiteral(" ") +
         (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
}

QString literalLabel(const QString& text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

bool breaksBetweenWords(const QString& text) {
  const QString words = text.trimmed();
  return std::any_of(words.cbegin(), words.cend(), [](QChar c) { return c.isSpace(); });
}

QString isolateLeftToRight(const QString& text) { return QChar(0x2066) + text + QChar(0x2069); }

QString inLayoutDirection(const QString& text, bool rightToLeft) {
  // Qt takes a paragraph's direction from its first strong letter (left to right without one);
  // a mark is such a letter that draws nothing.
  if (text.isEmpty() || text.isRightToLeft() == rightToLeft) return text;
  return QChar(rightToLeft ? 0x200F : 0x200E) + text;
}

QString filterIpAddress(const QString& text) {
  static const QRegularExpression outside(QStringLiteral("[^a-zA-Z0-9.-]"));
  return QString(text).remove(outside);
}

QString filterDigits(const QString& text) {
  static const QRegularExpression outside(QStringLiteral("[^0-9]"));
  return QString(text).remove(outside);
}

QString filterSingleLine(const QString& text) {
  static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]"));
  return QString(text).remove(breaks);
}

QString limitText(const QString& text, int maxLength) {
  return maxLength > 0 ? text.left(maxLength) : filterSingleLine(text);
}

QString dropDownSelection(const QStringList& ids, const QString& currentId, const QString& previousInitialId,
                          const QString& initialId) {
  const QString selected = !initialId.isEmpty() && initialId != previousInitialId ? initialId : currentId;
  if (ids.isEmpty() || ids.contains(selected)) return selected;
  return ids.first();
}

double swipeMaxPosition(double width) { return std::max(0.0, width - kKnobSize); }

double swipeDrag(double position, double dx, double width) {
  return std::clamp(position + dx, 0.0, swipeMaxPosition(width));
}

bool swipeUnlocks(double position, double width) { return position >= 0.9 * swipeMaxPosition(width); }

double noticeY(double preferredY, double left, double width, double height, double areaHeight, double edge,
               const QList<QRectF>& kept) {
  // Apart from what it keeps clear by this much, so that a field's frame and cursor stay clear too.
  constexpr double kGap = 8;
  QList<QRectF> boxes;
  for (const QRectF& box : kept) {
    if (box.height() > 0 && box.width() > 0 && box.left() < left + width && box.right() > left) boxes << box;
  }
  // The box a notice standing at `y` would cover, or none.
  const auto met = [&](double y) -> const QRectF* {
    for (const QRectF& box : boxes) {
      if (y < box.bottom() + kGap && y + height > box.top() - kGap) return &box;
    }
    return nullptr;
  };
  if (met(preferredY) == nullptr) return preferredY;
  double top = areaHeight;
  double bottom = 0;
  for (const QRectF& box : boxes) {
    if (preferredY < box.bottom() + kGap && preferredY + height > box.top() - kGap) {
      top = std::min(top, box.top());
      bottom = std::max(bottom, box.bottom());
    }
  }
  // Each step passes one more box, so the steps end.
  double below = bottom + kGap;
  for (const QRectF* box = met(below); box != nullptr; box = met(below)) below = box->bottom() + kGap;
  if (below + height <= areaHeight - edge) return below;
  double above = top - kGap - height;
  for (const QRectF* box = met(above); box != nullptr; box = met(above)) above = box->top() - kGap - height;
  if (above >= edge) return above;
  const double lowest = std::max(0.0, areaHeight - height);
  return std::clamp(areaHeight - bottom >= top ? below : above, 0.0, lowest);
}

double leadingRoom(double areaWidth, double top, double bottom, bool rightToLeft, const QList<QRectF>& kept) {
  double room = areaWidth;
  for (const QRectF& box : kept) {
    if (box.height() <= 0 || box.width() <= 0 || box.top() >= bottom || box.bottom() <= top) continue;
    room = std::min(room, std::max(0.0, rightToLeft ? areaWidth - box.right() : box.left()));
  }
  return room;
}

}  // namespace ktr::kit_rules

namespace ktr {

namespace {

// The items from the window's root down to `item`.
QList<const QQuickItem*> pathFromRoot(const QQuickItem* item) {
  QList<const QQuickItem*> path;
  for (; item != nullptr; item = item->parentItem()) path.prepend(item);
  return path;
}

// Whether `first` comes before `second` in the order the focus chain walks the item tree (an
// item before its children, children in their order).
bool comesBefore(const QQuickItem* first, const QQuickItem* second) {
  const QList<const QQuickItem*> a = pathFromRoot(first);
  const QList<const QQuickItem*> b = pathFromRoot(second);
  qsizetype common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  if (common == a.size()) return true;   // `second` lies inside `first`
  if (common == b.size()) return false;  // `first` lies inside `second`
  if (common == 0) return false;         // not in one tree
  const QList<QQuickItem*> siblings = a[common - 1]->childItems();
  return siblings.indexOf(a[common]) < siblings.indexOf(b[common]);
}

}  // namespace

namespace {

// `item`'s whole box in `area`'s coordinates (a field's, not the bounding box of its text).
QRectF boxIn(const QQuickItem& area, const QQuickItem& item) {
  return item.mapRectToItem(&area, QRectF(0, 0, item.width(), item.height()));
}

// Whether `item` is drawn over `other`: the higher z, or the later of two items of one parent.
bool drawnOver(const QQuickItem& item, const QQuickItem& other) {
  if (item.z() != other.z()) return item.z() > other.z();
  if (item.parentItem() == nullptr || item.parentItem() != other.parentItem()) return false;
  const QList<QQuickItem*> siblings = item.parentItem()->childItems();
  const auto place = [&siblings](const QQuickItem& which) { return std::find(siblings.cbegin(), siblings.cend(), &which); };
  return place(item) > place(other);
}

// The item a popup shows itself as, its background, header and footer included.
QQuickItem* popupBox(const QObject& popup) {
  const auto* content = popup.property("contentItem").value<QQuickItem*>();
  return content != nullptr ? content->parentItem() : nullptr;
}

}  // namespace

namespace {

// Hands `found` every shown item from `item` down that says a notice keeps clear of it. A hidden
// item hides all it holds (the pages the stack keeps aside, a closed drawer's content).
template <class Found>
void findKeptClear(const QQuickItem& item, const Found& found) {
  if (!item.isVisible()) return;
  if (item.property("toastStaysClear").toBool() && item.width() > 0 && item.height() > 0) found(item);
  for (const QQuickItem* child : item.childItems()) {
    if (child != nullptr) findKeptClear(*child, found);
  }
}

}  // namespace

double KitRules::leadingRoom(double areaWidth, double top, double bottom, bool rightToLeft,
                             const QVariantList& kept) const {
  QList<QRectF> boxes;
  for (const QVariant& box : kept) boxes << box.toRectF();
  return kit_rules::leadingRoom(areaWidth, top, bottom, rightToLeft, boxes);
}

QVariantList KitRules::keepClearRects(QQuickItem* area) const {
  if (area == nullptr || area->window() == nullptr) return {};
  const QQuickWindow& window = *area->window();
  const QQuickItem* dialog = nullptr;
  for (const QObject* popup : WindowInputGuard::openModalPopups(window)) {
    // A side menu holds the window as a dialog does, but asks nothing; it stands at the side.
    if (popup->inherits("QQuickDrawer")) continue;
    const QQuickItem* box = popupBox(*popup);
    if (box == nullptr || !box->isVisible()) continue;
    if (dialog == nullptr || drawnOver(*box, *dialog)) dialog = box;
  }
  if (dialog != nullptr) return {boxIn(*area, *dialog)};
  QVariantList kept;
  const QQuickItem* field = window.activeFocusItem();
  if (field != nullptr && WindowInputGuard::takesText(field) && field->isVisible()) {
    QRectF box = boxIn(*area, *field);
    for (const QQuickItem* around = field->parentItem(); around != nullptr; around = around->parentItem()) {
      if (around->property("toastStaysClear").toBool()) {
        box = box.united(boxIn(*area, *around));
        break;
      }
    }
    kept << box;
  }
  if (window.contentItem() != nullptr) {
    findKeptClear(*window.contentItem(), [&](const QQuickItem& item) { kept << boxIn(*area, item); });
  }
  return kept;
}

double KitRules::noticeY(double preferredY, double left, double width, double height, double areaHeight, double edge,
                         const QVariantList& kept) const {
  QList<QRectF> boxes;
  for (const QVariant& box : kept) boxes << box.toRectF();
  return kit_rules::noticeY(preferredY, left, width, height, areaHeight, edge, boxes);
}

void KitRules::keepWithRow(QQuickItem* item, QQuickItem* row) const {
  if (item == nullptr || row == nullptr || item->parent() != nullptr) return;
  item->setParent(row);
  // Deleted after the item, which is the row's child before it.
  QQmlContext* own = qmlContext(item);
  QQmlContext* made = own != nullptr ? own->parentContext() : nullptr;
  if (made != nullptr && made->parent() == nullptr && made->contextObject() == row) made->setParent(row);
}

QQuickItem* KitRules::nextTextField(QQuickItem* field) const {
  if (field == nullptr) return nullptr;
  // Bounded: a chain that loops without coming back to the field ends the input too.
  constexpr int kMostSteps = 1000;
  QQuickItem* candidate = field;
  for (int step = 0; step < kMostSteps; ++step) {
    candidate = candidate->nextItemInFocusChain(true);
    // Round the whole window, or past its end onto the fields before: the field was the last.
    if (candidate == nullptr || candidate == field || !comesBefore(field, candidate)) return nullptr;
    if ((candidate->flags() & QQuickItem::ItemAcceptsInputMethod) && candidate->isVisible() && candidate->isEnabled()) {
      return candidate;
    }
  }
  return nullptr;
}

}  // namespace ktr
