/*
 * Turns a badge layout's XML into its size and its lists of labels, images and rectangles, and
 * carries the same data to and from a JSON cache. The XML constructor checks the length, finds the
 * badge size, then sorts each drawing object into a list by its type. Cache text and cache maps
 * meet in fromJsonObject, so both pass the same bounds. Reading a drawing object from XML is
 * lenient, with defaults for most values that do not parse, while a bad badge size or a malformed
 * cache throws BadgeLayoutError. The member names written by toJson and looked up by
 * fromJsonObject must stay the same.
 */
#include "keltrin2/badge_layout/badge_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLoggingCategory>

#include <cmath>

#include "keltrin2/badge_layout/badge_layout_xml.h"
#include "ktr_server_sync/helpers/text_literal.h"

// Carries the warnings for a z-order, size or location replaced by its default. What makes the
// whole layout unusable is thrown instead.
Q_LOGGING_CATEGORY(lcBadgeLayout, "ktr.badge_layout")

namespace ktr {

namespace {

using badge_layout_xml::Document;

// A drawing object's value: its first direct child of that name, or what that child refers to.
std::optional<QString> childValue(Document& xml, int object, const QString& name) {
  // A negative index means no such element, here and in every other lookup on the document.
  const int child = xml.firstChild(object, name);
  if (child < 0) return std::nullopt;
  if (const std::optional<QString> reference = xml.attribute(child, s("z:Ref"))) {
    // The target is found by its identity alone, whatever its element name. A dangling reference
    // counts as an absent value, so the caller's default applies; only a dangling badge size
    // throws.
    const int target = xml.byId(*reference);
    if (target < 0) return std::nullopt;
    return xml.text(target);
  }
  return xml.text(child);
}

// The whole text of an element's first direct child of that name, without references.
std::optional<QString> childText(Document& xml, int element, const QString& name) {
  const int child = xml.firstChild(element, name);
  if (child < 0) return std::nullopt;
  return xml.text(child);
}

// The whole trimmed text must be a decimal integer that fits 64 bits: " 12 " gives 12, while
// "12.5", an empty text and an overflowing number give nothing.
std::optional<qint64> toInteger(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const qint64 value = text->trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Only a finite number is a position or a size: "nan" and "inf" read as numbers but place
// nothing anywhere.
std::optional<double> toReal(const std::optional<QString>& text) {
  // The number is read in the C locale whatever the user's is, so "323.52" reads and "323,52" does
  // not.
  if (!text) return std::nullopt;
  bool ok = false;
  const double value = text->trimmed().toDouble(&ok);
  return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Both are in ARGB order, the alpha in the top byte, as parseColor packs its parts.
const quint32 kOpaqueBlack = 0xFF000000u;
const quint32 kOpaqueWhite = 0xFFFFFFFFu;

// Reads the colour two levels down: the named child of the object, then its d5p1:Color. When
// either is missing the fallback is taken whole. A Color that is there is used even if some of its
// parts are not.
quint32 parseColor(Document& xml, int object, const QString& name, quint32 fallback) {
  const int holder = xml.firstChild(object, name);
  const int color = holder < 0 ? -1 : xml.firstChild(holder, s("d5p1:Color"));
  if (color < 0) return fallback;
  const auto component = [&xml, color](const char* part) -> quint32 {
    const std::optional<qint64> value = toInteger(childText(xml, color, s(part)));
    // A missing or unreadable part counts as 255, so a colour without alpha is opaque. The mask
    // keeps each part in its own byte, or a larger number would spill into its neighbour: 256
    // becomes 0.
    return quint32(value.value_or(255) & 0xFF);
  };
  // For example A 255, R 16, G 32, B 48 give 0xFF102030.
  return (component("d5p1:A") << 24) | (component("d5p1:R") << 16) | (component("d5p1:G") << 8) |
         component("d5p1:B");
}

// Fills the part all drawing objects share, and is called first by each of the three readers
// below. The type comes from the caller, not from the XML.
void setDrawingObjectValues(Document& xml, int element, DrawingObject& object, const char* type) {
  object.type = s(type);
  object.name = childValue(xml, element, s("Name")).value_or(QString());
  // Only "true", in any letter case, makes an object visible. One without the element is hidden,
  // although the struct's own default is visible.
  object.isVisible = childValue(xml, element, s("IsVisible")).value_or(QString()).toLower() == s("true");
  if (const std::optional<qint64> z = toInteger(childValue(xml, element, s("ZOrder")))) {
    object.zOrder = *z;
  } else {
    // An absent z-order ends here just like an unreadable one, and is logged too.
    object.zOrder = 99;
    qCWarning(lcBadgeLayout).noquote() << "Badge Layout Load Exception: Failed to parse Integer.";
  }
  // Without a Size element the box keeps its 0 by 0 and nothing is logged. The default further
  // down is only for a Size whose numbers do not read.
  if (const int size = xml.firstChild(element, s("Size")); size >= 0) {
    const std::optional<double> height = toReal(childValue(xml, size, s("Height")));
    const std::optional<double> width = toReal(childValue(xml, size, s("Width")));
    // Height and width are taken together or not at all, so one bad number replaces both and a box
    // never mixes a read side with a default one.
    if (height && width) {
      object.height = *height;
      object.width = *width;
    } else {
      object.height = 323.52;
      object.width = 204;
      qCWarning(lcBadgeLayout).noquote() << "Badge Layout Load Exception: Failed to parse Float.";
    }
  }
  if (const int location = xml.firstChild(element, s("Location")); location >= 0) {
    const std::optional<double> x = toReal(childValue(xml, location, s("X")));
    const std::optional<double> y = toReal(childValue(xml, location, s("Y")));
    // As with the size, one bad coordinate sends both to 0.
    if (x && y) {
      object.x = *x;
      object.y = *y;
    } else {
      object.x = 0;
      object.y = 0;
      qCWarning(lcBadgeLayout).noquote() << "Badge Layout Load Exception: Failed to parse Float.";
    }
  }
}

LabelDrawingObject labelFromXml(Document& xml, int element) {
  LabelDrawingObject label;
  setDrawingObjectValues(xml, element, label, "Label");
  label.drawingText = childValue(xml, element, s("Text")).value_or(QString());
  // A label read from XML has a font size in every case: a missing one or a fraction such as
  // "12.5" gives 16. One read from the cache may have none.
  label.fontSize = toInteger(childValue(xml, element, s("FontSize"))).value_or(16);
  // This and the other optional texts stay empty when the element is absent, and go to the cache
  // as null, so that absent and empty remain different.
  label.fontFamily = childValue(xml, element, s("FontFamilyAsString"));
  label.fontWeight = childValue(xml, element, s("FontWeightAsString"));
  label.fontStyle = childValue(xml, element, s("FontStyleAsString"));
  label.textDecoration = childValue(xml, element, s("TextDecoration"));
  label.verticalAlignment = childValue(xml, element, s("VerticalAlignment"));
  label.textAlignment = childValue(xml, element, s("TextAlignment"));
  label.foreColor = parseColor(xml, element, s("Stroke"), kOpaqueBlack);
  label.backColor = parseColor(xml, element, s("Fill"), kOpaqueWhite);
  return label;
}

ImageDrawingObject imageFromXml(Document& xml, int element) {
  ImageDrawingObject image;
  setDrawingObjectValues(xml, element, image, "Image");
  // The source is kept as text. Nothing is decoded here, and the image member stays empty.
  image.source = childValue(xml, element, s("Source"));
  image.stretch = childValue(xml, element, s("Stretch"));
  return image;
}

RectangleDrawingObject rectangleFromXml(Document& xml, int element) {
  RectangleDrawingObject rectangle;
  setDrawingObjectValues(xml, element, rectangle, "Rectangle");
  // Read with childText, so a reference is not followed. An unreadable thickness or radius becomes
  // 0.
  rectangle.borderThickness = toInteger(childText(xml, element, s("BorderThickness"))).value_or(0);
  rectangle.cornerRadius = toInteger(childText(xml, element, s("CornerRadius"))).value_or(0);
  rectangle.borderColor = parseColor(xml, element, s("Stroke"), kOpaqueBlack);
  rectangle.backColor = parseColor(xml, element, s("Fill"), kOpaqueWhite);
  return rectangle;
}

// Finds the badge's own size among all Size elements and throws when there is none to use. A size
// that is not positive does not end the search: after 0 by 0, a later 204 by 323.52 replaces it.
BadgeObject badgeFromXml(Document& xml) {
  BadgeObject badge;
  for (const int size : xml.named(s("Size"))) {
    const int parent = xml.parent(size);
    // Drawing objects have Size elements too; only one directly under a DrawingVM is the badge's.
    if (parent < 0 || xml.localName(parent) != s("DrawingVM")) continue;
    int used = size;
    if (const std::optional<QString> reference = xml.attribute(size, s("z:Ref"))) {
      // The size may be written once and referred to by its identity, so the numbers are read from
      // the target, which must itself be a Size.
      used = xml.byId(*reference, s("Size"));
      if (used < 0) throw BadgeLayoutError(QString(QStringLiteral("Reference not found for Id: ") + *reference).toStdString());
    }
    const std::optional<QString> heightText = childText(xml, used, s("Height"));
    const std::optional<QString> widthText = childText(xml, used, s("Width"));
    // A size with only one of its two numbers is passed over without an error, and the search goes
    // on.
    if (heightText && widthText) {
      bool heightOk = false;
      bool widthOk = false;
      // Not read through toReal, which would make a bad number look like a missing one. Here a
      // text that is no number must refuse the layout.
      const double h = heightText->trimmed().toDouble(&heightOk);
      const double w = widthText->trimmed().toDouble(&widthOk);
      if (!heightOk || !widthOk) throw BadgeLayoutError("Invalid double");
      // "nan" and "inf" are numbers to the reader but no size of a badge: refused as a negative is.
      badge.height = std::isfinite(h) ? h : -1;
      badge.width = std::isfinite(w) ? w : -1;
    }
    if (badge.height > 0 && badge.width > 0) break;
  }
  // Catches both a size never found, still at its initial -1, and a negative or non-finite one
  // left at the end of the search. Zero is not refused.
  if (badge.height < 0 || badge.width < 0) {
    throw BadgeLayoutError("Failed to Load Badge. Could not find size of badge_layout");
  }
  if (const int root = xml.root(); root >= 0) {
    // Only a direct child of the root counts as the title. Without one the title stays empty,
    // which is no error.
    if (const std::optional<QString> title = childText(xml, root, s("Title"))) badge.title = title->trimmed();
  }
  return badge;
}

QString tooManyObjects() {
  return QStringLiteral("The badge layout holds more than %1 drawing objects, the most a layout may hold")
      .arg(BadgeParser::kMostDrawingObjects);
}

QString tooManyParts() {
  return QStringLiteral("The badge layout holds more than %1 elements and attributes, the most a layout may hold")
      .arg(BadgeParser::kMostElementsAndAttributes);
}

QString tooManyAttributes() {
  return QStringLiteral("An element of the badge layout holds more than %1 attributes, the most an element may hold")
      .arg(BadgeParser::kMostAttributesOfAnElement);
}

QString tooLong() {
  return QStringLiteral("The badge layout is longer than %1 characters, the most a layout may hold")
      .arg(BadgeParser::kMostCharacters);
}

// Throws when the labels together hold more than a layout may show.
void checkLabelText(const QList<LabelDrawingObject>& labels) {
  // Counts the text as written, before placeholders are filled in, and for hidden labels too. The
  // unit is QString's UTF-16 code unit, so a character outside the basic plane counts as two.
  // Exactly the bound still passes.
  qsizetype characters = 0;
  for (const LabelDrawingObject& label : labels) {
    characters += label.drawingText.size();
    if (characters > BadgeParser::kMostLabelCharacters) {
      throw BadgeLayoutError(BadgeParser::tooMuchLabelText().toStdString());
    }
  }
}

// --- The JSON cache, written member by member so that the order stays as documented ------------

QString jsonText(const QString& text) {
  // QJsonDocument takes only an array or an object, so the text is wrapped in an array to have Qt
  // do the escaping, and the two brackets are cut off again: ["a"] becomes "a" with its quotes.
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}
QString jsonText(const std::optional<QString>& text) { return text ? jsonText(*text) : s("null"); }
QString jsonReal(double value) {
  // The same wrapping as for text. Qt writes a number that is not finite as null, which keeps the
  // cache valid JSON.
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}
// A colour is written as an unsigned decimal: opaque black, 0xFF000000, becomes 4278190080.
QString jsonColor(const BadgeColor& color) { return color ? QString::number(*color) : s("null"); }

// Builds a JSON object as text in the order of the add calls, which a QJsonObject would not keep
// because it sorts its keys.
class MemberWriter {
 public:
  // The name is escaped here but the value is inserted as it is, so it must already be JSON, such
  // as the result of jsonText or jsonReal.
  MemberWriter& add(const char* name, const QString& jsonValue) {
    if (!out_.isEmpty()) out_ += QLatin1Char(',');
    out_ += jsonText(s(name)) + QLatin1Char(':') + jsonValue;
    return *this;
  }
  QString object() const { return QLatin1Char('{') + out_ + QLatin1Char('}'); }

 private:
  // The members so far, separated by commas and without the braces, which object() puts around
  // them.
  QString out_;
};

// Writes the shared members, and is called first so that they lead in every kind of object.
void writeCommon(MemberWriter& writer, const DrawingObject& object) {
  writer.add("width", jsonReal(object.width))
      .add("height", jsonReal(object.height))
      .add("x", jsonReal(object.x))
      .add("y", jsonReal(object.y))
      .add("type", jsonText(object.type))
      .add("isVisible", object.isVisible ? s("true") : s("false"))
      .add("zOrder", QString::number(object.zOrder))
      .add("name", jsonText(object.name));
}

QString labelJson(const LabelDrawingObject& label) {
  MemberWriter writer;
  writeCommon(writer, label);
  writer.add("drawingText", jsonText(label.drawingText))
      .add("fontSize", label.fontSize ? QString::number(*label.fontSize) : s("null"))
      .add("fontFamily", jsonText(label.fontFamily))
      .add("fontWeight", jsonText(label.fontWeight))
      .add("foreColor", jsonColor(label.foreColor))
      .add("backColor", jsonColor(label.backColor))
      .add("verticalAlignment", jsonText(label.verticalAlignment))
      .add("textAlignment", jsonText(label.textAlignment))
      .add("fontStyle", jsonText(label.fontStyle))
      .add("textDecoration", jsonText(label.textDecoration));
  return writer.object();
}

QString imageJson(const ImageDrawingObject& image) {
  MemberWriter writer;
  writeCommon(writer, image);
  writer.add("source", jsonText(image.source)).add("stretch", jsonText(image.stretch));
  return writer.object();
}

QString rectangleJson(const RectangleDrawingObject& rectangle) {
  MemberWriter writer;
  writeCommon(writer, rectangle);
  writer.add("backColor", jsonColor(rectangle.backColor))
      .add("borderColor", jsonColor(rectangle.borderColor))
      .add("borderThickness", QString::number(rectangle.borderThickness))
      .add("cornerRadius", QString::number(rectangle.cornerRadius));
  return writer.object();
}

// Joins what the writer returns for each object, in list order. An empty list gives [], not null.
template <class T, class F>
QString jsonArray(const QList<T>& objects, F&& write) {
  QStringList parts;
  for (const T& object : objects) parts << write(object);
  return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// --- Reading the cache ------------------------------------------------------------------------

std::optional<QString> optionalText(const QJsonObject& object, const char* name) {
  // An absent member, a null and a value of another type all read as no text.
  const QJsonValue value = object.value(QLatin1String(name));
  if (value.isString()) return value.toString();
  return std::nullopt;
}

// A JSON number as the whole number the cache wrote: exactly, also beyond the 53 bits a double
// holds; a fraction is cut off, and a number no qint64 holds gives the fallback.
qint64 wholeNumber(const QJsonValue& value, qint64 fallback) {
  const double number = value.toDouble();
  // Casting a double that is out of range to qint64 is undefined behaviour, so the range is
  // checked first. The limits lie just inside those of a qint64, about 9.22e18.
  const bool fits = std::isfinite(number) && number > -9.2e18 && number < 9.2e18;
  // toInteger returns a whole number exactly and its argument otherwise. So 12.7 gives 12, the
  // cut-off double, and 1e30 gives the fallback.
  return value.toInteger(fits ? qint64(number) : fallback);
}

BadgeColor readColor(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (!value.isDouble()) return std::nullopt;
  // Keeps the low 32 bits, so a colour stored as a signed number reads the same: -16777216 gives
  // 0xFF000000.
  return quint32(wholeNumber(value, 0) & 0xFFFFFFFF);
}

// For members a cache must have: a missing, null or non-numeric one refuses the whole cache, where
// readCommon would take a default.
qint64 requiredInteger(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (!value.isDouble()) throw BadgeLayoutError(std::string("Badge layout cache without ") + name);
  return wholeNumber(value, 0);
}

// Never throws; a missing member takes the default given here. These differ from the XML reader's:
// without its member an object is visible and its z-order is 0, not hidden and 99.
void readCommon(const QJsonObject& object, DrawingObject& drawing) {
  drawing.width = object.value(QLatin1String("width")).toDouble(0);
  drawing.height = object.value(QLatin1String("height")).toDouble(0);
  drawing.x = object.value(QLatin1String("x")).toDouble(0);
  drawing.y = object.value(QLatin1String("y")).toDouble(0);
  drawing.type = object.value(QLatin1String("type")).toString();
  drawing.isVisible = object.value(QLatin1String("isVisible")).toBool(true);
  drawing.zOrder = wholeNumber(object.value(QLatin1String("zOrder")), 0);
  drawing.name = object.value(QLatin1String("name")).toString();
}

template <class F>
void readArray(const QJsonObject& object, const char* name, F&& read) {
  const QJsonValue value = object.value(QLatin1String(name));
  // A missing or null list counts as empty. Any other value that is no list, or an entry that is
  // no object, refuses the cache.
  if (value.isUndefined() || value.isNull()) return;
  if (!value.isArray()) throw BadgeLayoutError(std::string("Badge layout cache: ") + name + " is not a list");
  for (const QJsonValue& entry : value.toArray()) {
    if (!entry.isObject()) throw BadgeLayoutError(std::string("Badge layout cache: an entry of ") + name);
    read(entry.toObject());
  }
}

}  // namespace

QString BadgeParser::tooMuchLabelText() {
  return QStringLiteral("The labels of the badge layout hold more than %1 characters, the most a layout may show")
      .arg(kMostLabelCharacters);
}

QString BadgeParser::tooManyPicturePixels() {
  return QStringLiteral("The pictures of the badge layout hold more than %1 pixels, the most a layout may show")
      .arg(kMostPicturePixels);
}

QString BadgeParser::tooMuchPainting() {
  return QStringLiteral("The badge layout paints its area more than %1 times over, the most a layout may paint")
      .arg(kMostPaintedAreas);
}

BadgeParser::BadgeParser(const QString& layoutXml) {
  // An empty text leaves no objects and no badge at all, and is not an error, whereas a text
  // without a badge size throws below.
  if (layoutXml.isEmpty()) return;
  // Before the copy below, and before a character of it is read.
  if (layoutXml.size() > kMostCharacters) throw BadgeLayoutError(tooLong().toStdString());
  QString text = layoutXml;
  // Object identities become plain attributes, so that references find them by "Id".
  text.replace(s("z:Id="), s("Id="));
  Document xml(text, Document::Limit{kMostElementsAndAttributes, tooManyParts(), kMostAttributesOfAnElement,
                                     tooManyAttributes(), s("DrawingObject"), kMostDrawingObjects, tooManyObjects()});
  // Comes before the objects, so a layout without a usable size is refused before any of them is
  // built.
  badge = badgeFromXml(xml);
  for (const int element : xml.named(s("DrawingObject"))) {
    // An object without a type, or of a type not listed here, is skipped silently. Document order
    // is kept only within each list; between the kinds, the z-order decides what is painted first.
    const QString type = xml.attribute(element, s("i:type")).value_or(QString());
    if (type == s("Label")) {
      labels << labelFromXml(xml, element);
    } else if (type == s("Image")) {
      images << imageFromXml(xml, element);
    } else if (type == s("Rectangle")) {
      rectangles << rectangleFromXml(xml, element);
    }
  }
  checkLabelText(labels);
}

QString BadgeParser::toJson() const {
  MemberWriter writer;
  // Two of these names are singular and one is plural. fromJsonObject looks them up exactly so,
  // and a mismatch would go unnoticed, since a missing list reads as empty.
  writer.add("label_drawing_object", jsonArray(labels, labelJson))
      .add("rectangle_drawing_object", jsonArray(rectangles, rectangleJson))
      .add("image_drawing_objects", jsonArray(images, imageJson));
  if (badge) {
    MemberWriter badgeWriter;
    badgeWriter.add("title", jsonText(badge->title))
        .add("height", jsonReal(badge->height))
        .add("width", jsonReal(badge->width));
    writer.add("badge_object", badgeWriter.object());
  } else {
    writer.add("badge_object", s("null"));
  }
  return writer.object();
}

QVariantMap BadgeParser::toMap() const {
  // Goes through the JSON text so that the map holds just what the cache text does, with no second
  // list of members to keep in step.
  return QJsonDocument::fromJson(toJson().toUtf8()).object().toVariantMap();
}

BadgeParser BadgeParser::fromJson(const QString& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
  // A text that does not parse gives a null document, so this one check covers both bad JSON and a
  // root that is not an object.
  if (!document.isObject()) {
    throw BadgeLayoutError(QString(QStringLiteral("Badge layout cache does not read: ") + error.errorString()).toStdString());
  }
  return fromJsonObject(document.object());
}

BadgeParser BadgeParser::fromMap(const QVariantMap& map) { return fromJsonObject(QJsonObject::fromVariantMap(map)); }

BadgeParser BadgeParser::fromJsonObject(const QJsonObject& object) {
  // The bound is on the three lists together and is checked before an object is built: 4000, 4000
  // and 2001 are refused. A member that is no list counts as 0 here and is refused by readArray.
  qsizetype objects = 0;
  for (const char* kind : {"label_drawing_object", "rectangle_drawing_object", "image_drawing_objects"}) {
    objects += object.value(QLatin1String(kind)).toArray().size();
  }
  if (objects > kMostDrawingObjects) throw BadgeLayoutError(tooManyObjects().toStdString());
  BadgeParser layout;
  readArray(object, "label_drawing_object", [&layout](const QJsonObject& entry) {
    LabelDrawingObject label;
    readCommon(entry, label);
    label.drawingText = entry.value(QLatin1String("drawingText")).toString();
    const QJsonValue fontSize = entry.value(QLatin1String("fontSize"));
    // A null or missing size leaves the label without one; the 16 of the XML reader is not
    // applied.
    if (fontSize.isDouble()) label.fontSize = wholeNumber(fontSize, 0);
    label.fontFamily = optionalText(entry, "fontFamily");
    label.fontWeight = optionalText(entry, "fontWeight");
    label.foreColor = readColor(entry, "foreColor");
    label.backColor = readColor(entry, "backColor");
    label.verticalAlignment = optionalText(entry, "verticalAlignment");
    label.textAlignment = optionalText(entry, "textAlignment");
    label.fontStyle = optionalText(entry, "fontStyle");
    label.textDecoration = optionalText(entry, "textDecoration");
    layout.labels << label;
  });
  // Checked as soon as the labels are read, so that a cache past the bound is refused before its
  // other lists are gone through.
  checkLabelText(layout.labels);
  readArray(object, "rectangle_drawing_object", [&layout](const QJsonObject& entry) {
    RectangleDrawingObject rectangle;
    readCommon(entry, rectangle);
    rectangle.backColor = readColor(entry, "backColor");
    rectangle.borderColor = readColor(entry, "borderColor");
    rectangle.borderThickness = requiredInteger(entry, "borderThickness");
    rectangle.cornerRadius = requiredInteger(entry, "cornerRadius");
    layout.rectangles << rectangle;
  });
  readArray(object, "image_drawing_objects", [&layout](const QJsonObject& entry) {
    ImageDrawingObject image;
    readCommon(entry, image);
    image.source = optionalText(entry, "source");
    image.stretch = optionalText(entry, "stretch");
    layout.images << image;
  });
  const QJsonValue badge = object.value(QLatin1String("badge_object"));
  // A null or missing badge_object leaves the layout without a badge, the counterpart of the null
  // toJson writes.
  if (badge.isObject()) {
    const QJsonObject badgeObject = badge.toObject();
    BadgeObject read;
    read.title = optionalText(badgeObject, "title");
    // A side that is missing or no number becomes -1, the mark for no size. Unlike the XML reader,
    // this one does not throw for it.
    read.height = badgeObject.value(QLatin1String("height")).toDouble(-1);
    read.width = badgeObject.value(QLatin1String("width")).toDouble(-1);
    layout.badge = read;
  }
  return layout;
}

}  // namespace ktr
