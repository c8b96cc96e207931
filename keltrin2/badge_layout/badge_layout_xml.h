#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace ktr::badge_layout_xml {

// The server's layout XML as an element tree in document order, answering what the layout reader
// asks: an element's first direct child of a name, the first element of an identity ("Id"), the
// elements of a name, an element's whole text content. Names are compared as written, prefixes
// included, without namespace processing.
//
// The layout comes from outside and is read on every profile change, so it costs what its bytes
// cost: the tree keeps one text of all character data in document order and each element only
// the span of it that its content covers, and every look-up is a hash. Texts are made only when
// asked for, and all of them together may not pass a fixed multiple of the layout's own length:
// a reference or a nesting may repeat a text, but not without bound. A document type declaration
// is refused, since its entities would multiply the text the layout expands to.
class Document {
 public:
  // How many characters the texts asked for may add up to, for each character of the layout.
  static constexpr qsizetype kTextBudgetPerCharacter = 8;
  // ... and besides, so that a small layout that shares a few values is never refused.
  static constexpr qsizetype kTextBudgetFloor = qsizetype(1) << 20;

  // How much a document may hold: elements and attributes of every name together, attributes in
  // one element, and elements of one name. Past any of them the document is refused as it is read,
  // before its tree takes the memory of them all; every element and every attribute costs the
  // tree about the same, whatever its name or content. The attributes of each start tag are
  // counted before the text is read at all, since Qt's reader compares each attribute of a tag
  // with every one before it: a tag of many would cost their number squared before it reached
  // the count.
  struct Limit {
    qsizetype mostParts = 0;
    // What the refusal of too many elements and attributes says.
    QString tooManyParts;
    qsizetype mostAttributes = 0;
    // What the refusal of a start tag of too many attributes says.
    QString tooManyAttributes;
    QString elementName;
    qsizetype most = 0;
    // What the refusal of too many elements of that name says.
    QString refusal;
  };

  // Throws BadgeLayoutError for text that is not well-formed XML, declares a document type, or
  // holds more than the limit allows.
  explicit Document(const QString& text, const std::optional<Limit>& limit = std::nullopt);

  // Elements are numbered in document order from 0 (the root); -1 is none.
  int root() const { return elements_.empty() ? -1 : 0; }
  int count() const { return int(elements_.size()); }
  const QString& name(int element) const { return elements_.at(std::size_t(element)).name; }
  int parent(int element) const { return elements_.at(std::size_t(element)).parent; }
  QString localName(int element) const;
  std::optional<QString> attribute(int element, const QString& attributeName) const;

  int firstChild(int element, const QString& childName) const;
  // The first element in document order whose "Id" is `id`; among those named `elementName`
  // when one is given.
  int byId(const QString& id, const QString& elementName = {}) const;
  // Every element of a name, in document order.
  const std::vector<int>& named(const QString& elementName) const;

  // The element's whole text content (its own and its descendants' character data, in order),
  // untrimmed. Throws BadgeLayoutError once the texts asked for pass the budget.
  QString text(int element);

  // The characters the tree holds for the texts of its elements: its one text, and those made so
  // far. For tests.
  qsizetype heldTextCharacters() const;

 private:
  struct Element {
    QString name;  // shared by every element of the same name
    int parent = -1;
    std::size_t firstAttribute = 0;
    std::size_t attributeCount = 0;
    qsizetype textBegin = 0;  // the span of text_ inside the element
    qsizetype textEnd = 0;
  };
  struct ChildKey {
    int parent;
    QString name;
    friend bool operator==(const ChildKey&, const ChildKey&) = default;
    friend size_t qHash(const ChildKey& key, size_t seed) { return qHashMulti(seed, key.parent, key.name); }
  };

  std::vector<Element> elements_;
  std::vector<std::pair<QString, QString>> attributes_;
  QString text_;
  QHash<ChildKey, int> firstChildren_;
  QHash<QString, int> firstById_;
  QHash<std::pair<QString, QString>, int> firstByNameAndId_;
  // Also where element and attribute names are kept once each.
  QHash<QString, std::vector<int>> byName_;
  QSet<QString> attributeNames_;
  QHash<int, QString> madeTexts_;
  qsizetype textBudget_ = 0;
};

}  // namespace ktr::badge_layout_xml
