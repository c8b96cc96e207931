/*
 * Looks up an access status's texts, code and key in a table built at compile time, and finds a
 * status from its text again through a hash filled on the first call.
 */
#include "keltrin2/model/access_status.h"

#include <QHash>

#include <array>
#include <cstddef>

namespace ktr {
namespace {

struct Entry {
  const char* name;
  int code;
  const char* text;
  const char* key;
  const char* content;  // nullptr: the English text
};

// The statuses' order here must be that of the enum, counted from 0, since entry() uses the enum
// value as the index.
constexpr std::array kEntries = {
#define KTR_ACCESS_STATUS_ENTRY(name, code, text, key, content) Entry{#name, code, text, key, content},
    KTR_ACCESS_STATUSES(KTR_ACCESS_STATUS_ENTRY)
#undef KTR_ACCESS_STATUS_ENTRY
};

const Entry& entry(AccessStatus status) { return kEntries.at(static_cast<std::size_t>(status)); }

}  // namespace

QString name(AccessStatus status) { return QString::fromLatin1(entry(status).name); }

int code(AccessStatus status) { return entry(status).code; }

QString getText(AccessStatus status) { return QString::fromLatin1(entry(status).text); }

QString getMessageContent(AccessStatus status) {
  const Entry& e = entry(status);
  return QString::fromLatin1(e.content ? e.content : e.text);
}

QString translateKey(AccessStatus status) { return QString::fromLatin1(entry(status).key); }

AccessStatus getAccessStatusFromText(const QString& text) {
  static const QHash<QString, AccessStatus> byText = [] {
    QHash<QString, AccessStatus> map;
    // In table order, so the empty text ends under notDefined, the last value without a text.
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
      map.insert(QString::fromLatin1(kEntries[i].text), static_cast<AccessStatus>(i));
    }
    // These three are found by their message content too, so "ALLOW" leads back to accessGranted;
    // a content equal to a text already in the map takes that entry over.
    for (const AccessStatus status :
         {AccessStatus::accessGranted, AccessStatus::accessGrantedWithWarning, AccessStatus::unknownUser}) {
      map.insert(getMessageContent(status), status);
    }
    return map;
  }();
  return byText.value(text, AccessStatus::notDefined);
}

}  // namespace ktr
