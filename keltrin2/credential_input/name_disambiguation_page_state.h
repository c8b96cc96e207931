#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include "keltrin2/credential_input/name_lookup_flow.h"

namespace ktr {

// The name chooser's state: the candidates of a name look-up as cards, narrowed by a filter,
// widened by a search of all users for the scanned name's words; the user chosen goes to the
// opener. Two states: the matches (at start) and search-all. It reads its arguments from the
// page it is opened on (NameDisambiguationArguments) when it starts. A plain screen state: it
// takes no badge reads. UI thread only.
class NameDisambiguationPageState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString scannedName READ scannedName NOTIFY changed)
  Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY changed)
  Q_PROPERTY(bool searchAllMode READ searchAllMode NOTIFY changed)
  // The count line's number: the candidates in the matches state, the listed users in search-all.
  Q_PROPERTY(int count READ count NOTIFY changed)
  // Each row: "fullName", "employeeNo", "badgeNo", "index".
  Q_PROPERTY(QVariantList users READ userRows NOTIFY changed)

 public:
  explicit NameDisambiguationPageState(QObject* parent = nullptr);
  ~NameDisambiguationPageState() override;

  // Takes the arguments of the page on top of the navigator.
  Q_INVOKABLE void start();
  void start(NameDisambiguationArguments arguments);

  QString scannedName() const;
  QString filterText() const { return filterText_; }
  void setFilterText(const QString& text);
  bool searchAllMode() const { return searchAllMode_; }
  int count() const { return searchAllMode_ ? int(listed_.size()) : int(arguments_.candidates.size()); }
  QVariantList userRows() const;
  const QList<NameLookupUser>& listedUsers() const { return listed_; }

  Q_INVOKABLE void searchAll();
  Q_INVOKABLE void backToMatches();
  // Closes the screen, then hands the user of listed row `index` to the opener.
  Q_INVOKABLE void choose(int index);
  // Closes the screen without a choice (the back arrow, "scan again").
  Q_INVOKABLE void close();

  // Lower case; ‘ ’ ' ` - . made blanks; runs of blanks one; trimmed.
  static QString normalize(const QString& text);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> runSearchAll();
  void applyFilter();
  bool ownsTopPage() const;

  NameDisambiguationArguments arguments_;
  QString filterText_;
  QList<NameLookupUser> listed_;
  bool searchAllMode_ = false;
  QList<NameLookupUser> searchAllUsers_;
  quint64 pageKey_ = 0;
};

}  // namespace ktr
