/*
 * Keeps the list behind the name chooser. start takes the arguments and the page's key from the
 * navigator; later calls rebuild listed_ and emit changed so that bound properties are read again.
 * arguments_.candidates and searchAllUsers_ stay complete, and listed_ is derived from the one
 * that searchAllMode_ selects. The page key decides whether a late search answer still counts and
 * whether this object may close the page on top.
 */
#include "keltrin2/credential_input/name_disambiguation_page_state.h"

#include <QPointer>
#include <QRegularExpression>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/navigation/navigator.h"

namespace ktr {

NameDisambiguationPageState::NameDisambiguationPageState(QObject* parent) : QObject(parent) {}

NameDisambiguationPageState::~NameDisambiguationPageState() = default;

void NameDisambiguationPageState::start() {
  const QVariant argument = Navigator::instance().currentArgument();
  // The key has to be taken while this page is still on top; later the navigator may name another
  // page.
  pageKey_ = Navigator::instance().currentPageKey();
  if (argument.canConvert<NameDisambiguationArguments>()) start(argument.value<NameDisambiguationArguments>());
}

void NameDisambiguationPageState::start(NameDisambiguationArguments arguments) {
  arguments_ = std::move(arguments);
  // Fills in the key when the arguments are passed directly, without overwriting one that the
  // other overload has just taken.
  if (pageKey_ == 0) pageKey_ = Navigator::instance().currentPageKey();
  listed_ = arguments_.candidates;
  Q_EMIT changed();
}

QString NameDisambiguationPageState::scannedName() const {
  return QString(arguments_.firstName + u' ' + arguments_.lastName).trimmed();
}

// Marks turn into blanks before runs of blanks are joined, so "J. O'Neil" becomes "j  o neil" and
// then "j o neil". In the other order the double blank would remain.
QString NameDisambiguationPageState::normalize(const QString& text) {
  static const QRegularExpression marks(QStringLiteral("[\u2018\u2019'`\\-.]"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QString normalized = text.toLower();
  normalized.replace(marks, QStringLiteral(" "));
  normalized.replace(blanks, QStringLiteral(" "));
  return normalized.trimmed();
}

void NameDisambiguationPageState::setFilterText(const QString& text) {
  if (text == filterText_) return;
  filterText_ = text;
  applyFilter();
  Q_EMIT changed();
}

void NameDisambiguationPageState::applyFilter() {
  const QList<NameLookupUser>& base = searchAllMode_ ? searchAllUsers_ : arguments_.candidates;
  const QString filter = normalize(filterText_);
  // A filter made of marks alone, such as "-", is empty once normalized and lists everybody.
  if (filter.isEmpty()) {
    listed_ = base;
    return;
  }
  listed_.clear();
  for (const NameLookupUser& user : base) {
    // Both sides are normalized, so the filter "o'b" finds a name written "O’Brien" with the curly
    // mark.
    if (normalize(user.fullName()).contains(filter) || normalize(user.employeeNo).contains(filter) ||
        normalize(user.badgeNo).contains(filter)) {
      listed_ << user;
    }
  }
}

QVariantList NameDisambiguationPageState::userRows() const {
  QVariantList rows;
  for (qsizetype index = 0; index < listed_.size(); ++index) {
    const NameLookupUser& user = listed_.at(index);
    // "index" is the position in listed_ as it stands now, which is what choose expects; it goes
    // stale once the list is rebuilt.
    rows << QVariantMap{{QStringLiteral("fullName"), user.fullName()},
                        {QStringLiteral("employeeNo"), user.employeeNo},
                        {QStringLiteral("badgeNo"), user.badgeNo},
                        {QStringLiteral("index"), int(index)}};
  }
  return rows;
}

void NameDisambiguationPageState::searchAll() { detach(runSearchAll()); }

QCoro::Task<void> NameDisambiguationPageState::runSearchAll() {
  // The object can be destroyed while the search runs. The pointer is therefore tested before any
  // member, pageKey_ included, is touched after the wait.
  const QPointer<NameDisambiguationPageState> self(this);
  QCoro::Task<QList<NameLookupUser>> searching = name_lookup::searchByNameOrEmail(scannedName());
  QList<NameLookupUser> found = co_await std::move(searching);
  // An answer that comes after the screen closed is nobody's.
  if (!self || !Navigator::instance().containsPage(pageKey_)) co_return;
  searchAllMode_ = true;
  searchAllUsers_ = std::move(found);
  listed_ = searchAllUsers_;
  filterText_.clear();
  Q_EMIT changed();
}

void NameDisambiguationPageState::backToMatches() {
  searchAllMode_ = false;
  listed_ = arguments_.candidates;
  filterText_.clear();
  Q_EMIT changed();
}

bool NameDisambiguationPageState::ownsTopPage() const {
  return pageKey_ != 0 && Navigator::instance().currentPageKey() == pageKey_;
}

void NameDisambiguationPageState::choose(int index) {
  if (index < 0 || index >= listed_.size()) return;
  // The user and the callback are copied because closing the page may destroy this object together
  // with listed_ and arguments_.
  const NameLookupUser user = listed_.at(index);
  const auto onSelected = arguments_.onSelected;
  // Closing comes first so that the opener's page is on top again when the callback runs: the one
  // set by openChooser replaces the top page with validation.
  close();
  if (onSelected) onSelected(user);
}

void NameDisambiguationPageState::close() {
  // If another page has been opened above this one, popping would close that page instead.
  if (ownsTopPage()) Navigator::instance().pop();
}

}  // namespace ktr
