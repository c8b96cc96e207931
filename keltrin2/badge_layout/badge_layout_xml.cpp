#include "keltrin2/badge_layout/badge_layout_xml.h"

#include <QXmlStreamReader>

#include "keltrin2/badge_layout/badge_parser.h"

namespace ktr::badge_layout_xml {

namespace {

const QString kId = QStringLiteral("Id");

// Document order decides: the first element under a key stays.
template <class Key>
void keepFirst(QHash<Key, int>& hash, const Key& key, int index) {
  if (!hash.contains(key)) hash.insert(key, index);
}

// Refuses the text when a start tag in it holds more than `most` attributes. Markup is told apart
// as the reader tells it: a comment, a character data section and a processing instruction end at
// their own closing, whatever they hold; a start tag ends at the first ">" outside a quoted value,
// and each "=" outside one gives an attribute its value. Character data holds no "<", nor does a
// quoted value; a text that breaks these rules is refused by the reader at the latest.
void refuseCrowdedTags(QStringView text, qsizetype most, const QString& refusal) {
  const auto after = [text](qsizetype from, QStringView closing) {
    const qsizetype found = text.indexOf(closing, from);
    return found < 0 ? text.size() : found + closing.size();
  };
  qsizetype at = 0;
  while ((at = text.indexOf(u'<', at)) >= 0) {
    const QStringView markup = text.mid(at);
    if (markup.startsWith(u"<!--")) {
      at = after(at + 4, u"-->");
    } else if (markup.startsWith(u"<![CDATA[")) {
      at = after(at + 9, u"]]>");
    } else if (markup.startsWith(u"<?")) {
      at = after(at + 2, u"?>");
    } else if (markup.startsWith(u"</") || markup.startsWith(u"<!")) {
      // An end tag, or a declaration, which the reader refuses.
      at += 2;
    } else {
      qsizetype attributes = 0;
      QChar quote;
      for (++at; at < text.size(); ++at) {
        const QChar c = text[at];
        if (!quote.isNull()) {
          if (c == quote) quote = QChar();
        } else if (c == u'"' || c == u'\'') {
          quote = c;
        } else if (c == u'=') {
          if (++attributes > most) throw BadgeLayoutError(refusal.toStdString());
        } else if (c == u'>') {
          break;
        }
      }
    }
  }
}

}  // namespace

Document::Document(const QString& text, const std::optional<Limit>& limit)
    : textBudget_(text.size() * kTextBudgetPerCharacter + kTextBudgetFloor) {
  if (limit) refuseCrowdedTags(text, limit->mostAttributes, limit->tooManyAttributes);
  QXmlStreamReader reader(text);
  reader.setNamespaceProcessing(false);
  std::vector<int> open;
  qsizetype parts = 0;
  while (!reader.atEnd()) {
    reader.readNext();
    switch (reader.tokenType()) {
      case QXmlStreamReader::DTD:
        // The server's layouts never declare one; its entities could make a few bytes into
        // megabytes of text.
        throw BadgeLayoutError("A badge layout has no document type declaration");
      case QXmlStreamReader::StartElement: {
        const int index = int(elements_.size());
        const QXmlStreamAttributes attributes = reader.attributes();
        parts += 1 + attributes.size();
        if (limit && parts > limit->mostParts) throw BadgeLayoutError(limit->tooManyParts.toStdString());
        Element element;
        auto kind = byName_.find(reader.qualifiedName().toString());
        if (kind == byName_.end()) kind = byName_.insert(reader.qualifiedName().toString(), {});
        kind->push_back(index);
        if (limit && qsizetype(kind->size()) > limit->most && kind.key() == limit->elementName) {
          throw BadgeLayoutError(limit->refusal.toStdString());
        }
        element.name = kind.key();
        element.parent = open.empty() ? -1 : open.back();
        element.firstAttribute = attributes_.size();
        for (const QXmlStreamAttribute& attribute : attributes) {
          const QString attributeName = *attributeNames_.insert(attribute.qualifiedName().toString());
          attributes_.emplace_back(attributeName, attribute.value().toString());
          if (attributeName == kId) {
            const QString& id = attributes_.back().second;
            keepFirst(firstById_, id, index);
            keepFirst(firstByNameAndId_, std::pair(element.name, id), index);
          }
        }
        element.attributeCount = attributes_.size() - element.firstAttribute;
        element.textBegin = element.textEnd = text_.size();
        if (element.parent >= 0) keepFirst(firstChildren_, ChildKey{element.parent, element.name}, index);
        elements_.push_back(std::move(element));
        open.push_back(index);
        break;
      }
      case QXmlStreamReader::EndElement:
        if (!open.empty()) {
          elements_[std::size_t(open.back())].textEnd = text_.size();
          open.pop_back();
        }
        break;
      case QXmlStreamReader::Characters:
        // Kept once: an element's text is the span between its start and its end.
        text_ += reader.text();
        break;
      default:
        break;
    }
  }
  if (reader.hasError()) {
    throw BadgeLayoutError(QStringLiteral("XML error at line %1: %2")
                               .arg(reader.lineNumber())
                               .arg(reader.errorString())
                               .toStdString());
  }
}

QString Document::localName(int element) const {
  const QString& full = name(element);
  const qsizetype colon = full.indexOf(QLatin1Char(':'));
  return colon < 0 ? full : full.mid(colon + 1);
}

std::optional<QString> Document::attribute(int element, const QString& attributeName) const {
  const Element& owner = elements_.at(std::size_t(element));
  for (std::size_t i = owner.firstAttribute; i < owner.firstAttribute + owner.attributeCount; ++i) {
    if (attributes_[i].first == attributeName) return attributes_[i].second;
  }
  return std::nullopt;
}

int Document::firstChild(int element, const QString& childName) const {
  return firstChildren_.value(ChildKey{element, childName}, -1);
}

int Document::byId(const QString& id, const QString& elementName) const {
  return elementName.isEmpty() ? firstById_.value(id, -1) : firstByNameAndId_.value(std::pair(elementName, id), -1);
}

const std::vector<int>& Document::named(const QString& elementName) const {
  static const std::vector<int> none;
  const auto found = byName_.constFind(elementName);
  return found == byName_.constEnd() ? none : *found;
}

QString Document::text(int element) {
  const Element& owner = elements_.at(std::size_t(element));
  const qsizetype length = owner.textEnd - owner.textBegin;
  // Counted at every use, made once: each use may cost its length again downstream (a number
  // read from it, the cache written from it).
  textBudget_ -= length;
  if (textBudget_ < 0) {
    throw BadgeLayoutError("The badge layout's values add up to more than its size allows");
  }
  auto made = madeTexts_.constFind(element);
  if (made == madeTexts_.constEnd()) made = madeTexts_.insert(element, text_.mid(owner.textBegin, length));
  return *made;
}

qsizetype Document::heldTextCharacters() const {
  qsizetype held = text_.size();
  for (const QString& made : madeTexts_) held += made.size();
  return held;
}

}  // namespace ktr::badge_layout_xml
