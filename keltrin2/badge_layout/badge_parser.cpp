#include "keltrin2/badge_layout/badge_parser.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcBadgeLayout, "ktr.badge_layout")

namespace ktr {

namespace {

QString s(const char* text) { return QString::fromLatin1(text); }

// --- A small element tree of the layout's XML -------------------------------------------------
//
// The server's data-contract XML refers to shared values by identity ("z:Ref" to an "Id"), and
// looks values up by full names, prefixes included; a tree with the elements in document order
// answers both without namespace processing.

struct XmlElement {
  QString name;  // as written, prefix included
  QHash<QString, QString> attributes;
  QString text;  // the whole text content, untrimmed
  XmlElement* parent = nullptr;
  std::vector<XmlElement*> children;

  const XmlElement* firstChild(const QString& childName) const {
    for (const XmlElement* child : children) {
      if (child->name == childName) return child;
    }
    return nullptr;
  }
  QString localName() const {
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
  }
};

class XmlTree {
 public:
  explicit XmlTree(const QString& text) {
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    std::vector<XmlElement*> open;
    while (!reader.atEnd()) {
      reader.readNext();
      if (reader.isStartElement()) {
        auto element = std::make_unique<XmlElement>();
        element->name = reader.qualifiedName().toString();
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
          element->attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
        }
        if (!open.empty()) {
          element->parent = open.back();
          open.back()->children.push_back(element.get());
        }
        open.push_back(element.get());
        const QString id = element->attributes.value(s("Id"));
        if (element->attributes.contains(s("Id")) && !byId_.contains(id)) byId_.insert(id, element.get());
        elements_.push_back(std::move(element));
      } else if (reader.isEndElement()) {
        if (!open.empty()) open.pop_back();
      } else if (reader.isCharacters()) {
        for (XmlElement* element : open) element->text += reader.text();
      }
    }
    if (reader.hasError()) {
      throw BadgeLayoutError(QStringLiteral("XML error at line %1: %2")
                                 .arg(reader.lineNumber())
                                 .arg(reader.errorString())
                                 .toStdString());
    }
  }

  const XmlElement* root() const { return elements_.empty() ? nullptr : elements_.front().get(); }
  const XmlElement* byId(const QString& id) const { return byId_.value(id, nullptr); }
  template <class F>
  void forEach(const QString& name, F&& visit) const {
    for (const auto& element : elements_) {
      if (element->name == name) visit(*element);
    }
  }

 private:
  std::vector<std::unique_ptr<XmlElement>> elements_;
  QHash<QString, XmlElement*> byId_;
};

// A drawing object's value: its first direct child of that name, or what that child refers to.
std::optional<QString> childValue(const XmlTree& tree, const XmlElement& object, const QString& name) {
  const XmlElement* child = object.firstChild(name);
  if (!child) return std::nullopt;
  if (child->attributes.contains(s("z:Ref"))) {
    const XmlElement* target = tree.byId(child->attributes.value(s("z:Ref")));
    if (!target) return std::nullopt;
    return target->text;
  }
  return child->text;
}

std::optional<qint64> toInteger(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const qint64 value = text->trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> toReal(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const double value = text->trimmed().toDouble(&ok);
  return ok ? std::optional<double>(value) : std::nullopt;
}

const quint32 kOpaqueBlack = 0xFF000000u;
const quint32 kOpaqueWhite = 0xFFFFFFFFu;

quint32 parseColor(const XmlElement& object, const QString& name, quint32 fallback) {
  const XmlElement* holder = object.firstChild(name);
  const XmlElement* color = holder ? holder->firstChild(s("d5p1:Color")) : nullptr;
  if (!color) return fallback;
  const auto component = [color](const char* part) -> quint32 {
    const XmlElement* child = color->firstChild(s(part));
    bool ok = false;
    const qint64 value = child ? child->text.trimmed().toLongLong(&ok) : 0;
    return quint32((ok ? value : 255) & 0xFF);
  };
  return (component("d5p1:A") << 24) | (component("d5p1:R") << 16) | (component("d5p1:G") << 8) |
         component("d5p1:B");
}

void setDrawingObjectValues(const XmlTree& tree, const XmlElement& element, DrawingObject& object,
                            const char* type) {
  object.type = s(type);
  object.name = childValue(tree, element, s("Name")).value_or(QString());
  object.isVisible = childValue(tree, element, s("IsVisible")).value_or(QString()).toLower() == s("true");
  if (const std::optional<qint64> z = toInteger(childValue(tree, element, s("ZOrder")))) {
    object.zOrder = *z;
  } else {
    object.zOrder = 99;
    qCWarning(lcBadgeLayout).noquote() << "Badge Layout Load Exception: Failed to parse Integer.";
  }
  if (const XmlElement* size = element.firstChild(s("Size"))) {
    const std::optional<double> height = toReal(childValue(tree, *size, s("Height")));
    const std::optional<double> width = toReal(childValue(tree, *size, s("Width")));
    if (height && width) {
      object.height = *height;
      object.width = *width;
    } else {
      object.height = 323.52;
      object.width = 204;
      qCWarning(lcBadgeLayout).noquote() << "Badge Layout Load Exception: Failed to parse Float.";
    }
  }
  if (const XmlElement* location = element.firstChild(s("Location"))) {
    const std::optional<double> x = toReal(childValue(tree, *location, s("X")));
    const std::optional<double> y = toReal(childValue(tree, *location, s("Y")));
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

LabelDrawingObject labelFromXml(const XmlTree& tree, const XmlElement& element) {
  LabelDrawingObject label;
  setDrawingObjectValues(tree, element, label, "Label");
  label.drawingText = childValue(tree, element, s("Text")).value_or(QString());
  label.fontSize = toInteger(childValue(tree, element, s("FontSize"))).value_or(16);
  label.fontFamily = childValue(tree, element, s("FontFamilyAsString"));
  label.fontWeight = childValue(tree, element, s("FontWeightAsString"));
  label.fontStyle = childValue(tree, element, s("FontStyleAsString"));
  label.textDecoration = childValue(tree, element, s("TextDecoration"));
  label.verticalAlignment = childValue(tree, element, s("VerticalAlignment"));
  label.textAlignment = childValue(tree, element, s("TextAlignment"));
  label.foreColor = parseColor(element, s("Stroke"), kOpaqueBlack);
  label.backColor = parseColor(element, s("Fill"), kOpaqueWhite);
  return label;
}

ImageDrawingObject imageFromXml(const XmlTree& tree, const XmlElement& element) {
  ImageDrawingObject image;
  setDrawingObjectValues(tree, element, image, "Image");
  image.source = childValue(tree, element, s("Source"));
  image.stretch = childValue(tree, element, s("Stretch"));
  return image;
}

RectangleDrawingObject rectangleFromXml(const XmlTree& tree, const XmlElement& element) {
  RectangleDrawingObject rectangle;
  setDrawingObjectValues(tree, element, rectangle, "Rectangle");
  const auto integer = [&element](const char* name) -> qint64 {
    const XmlElement* child = element.firstChild(s(name));
    bool ok = false;
    const qint64 value = child ? child->text.trimmed().toLongLong(&ok) : 0;
    return ok ? value : 0;
  };
  rectangle.borderThickness = integer("BorderThickness");
  rectangle.cornerRadius = integer("CornerRadius");
  rectangle.borderColor = parseColor(element, s("Stroke"), kOpaqueBlack);
  rectangle.backColor = parseColor(element, s("Fill"), kOpaqueWhite);
  return rectangle;
}

BadgeObject badgeFromXml(const XmlTree& tree) {
  BadgeObject badge;
  bool found = false;
  tree.forEach(s("Size"), [&](const XmlElement& size) {
    if (found || !size.parent || size.parent->localName() != s("DrawingVM")) return;
    const XmlElement* used = &size;
    if (size.attributes.contains(s("z:Ref"))) {
      const QString reference = size.attributes.value(s("z:Ref"));
      used = nullptr;
      tree.forEach(s("Size"), [&](const XmlElement& candidate) {
        if (!used && candidate.attributes.contains(s("Id")) && candidate.attributes.value(s("Id")) == reference) {
          used = &candidate;
        }
      });
      if (!used) throw BadgeLayoutError(QString(QStringLiteral("Reference not found for Id: ") + reference).toStdString());
    }
    const XmlElement* height = used->firstChild(s("Height"));
    const XmlElement* width = used->firstChild(s("Width"));
    if (height && width) {
      bool heightOk = false;
      bool widthOk = false;
      const double h = height->text.trimmed().toDouble(&heightOk);
      const double w = width->text.trimmed().toDouble(&widthOk);
      if (!heightOk || !widthOk) throw BadgeLayoutError("Invalid double");
      badge.height = h;
      badge.width = w;
    }
    if (badge.height > 0 && badge.width > 0) found = true;
  });
  if (badge.height < 0 || badge.width < 0) {
    throw BadgeLayoutError("Failed to Load Badge. Could not find size of badge_layout");
  }
  if (const XmlElement* root = tree.root()) {
    if (const XmlElement* title = root->firstChild(s("Title"))) badge.title = title->text.trimmed();
  }
  return badge;
}

// --- The JSON cache, written member by member so that the order stays as documented ------------

QString jsonText(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}
QString jsonText(const std::optional<QString>& text) { return text ? jsonText(*text) : s("null"); }
QString jsonReal(double value) {
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}
QString jsonColor(const BadgeColor& color) { return color ? QString::number(*color) : s("null"); }

class MemberWriter {
 public:
  MemberWriter& add(const char* name, const QString& jsonValue) {
    if (!out_.isEmpty()) out_ += QLatin1Char(',');
    out_ += jsonText(s(name)) + QLatin1Char(':') + jsonValue;
    return *this;
  }
  QString object() const { return QLatin1Char('{') + out_ + QLatin1Char('}'); }

 private:
  QString out_;
};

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

template <class T, class F>
QString jsonArray(const QList<T>& objects, F&& write) {
  QStringList parts;
  for (const T& object : objects) parts << write(object);
  return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// --- Reading the cache ------------------------------------------------------------------------

std::optional<QString> optionalText(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (value.isString()) return value.toString();
  return std::nullopt;
}

BadgeColor readColor(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (!value.isDouble()) return std::nullopt;
  return quint32(qint64(value.toDouble()) & 0xFFFFFFFF);
}

qint64 requiredInteger(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (!value.isDouble()) throw BadgeLayoutError(std::string("Badge layout cache without ") + name);
  return qint64(value.toDouble());
}

void readCommon(const QJsonObject& object, DrawingObject& drawing) {
  drawing.width = object.value(QLatin1String("width")).toDouble(0);
  drawing.height = object.value(QLatin1String("height")).toDouble(0);
  drawing.x = object.value(QLatin1String("x")).toDouble(0);
  drawing.y = object.value(QLatin1String("y")).toDouble(0);
  drawing.type = object.value(QLatin1String("type")).toString();
  drawing.isVisible = object.value(QLatin1String("isVisible")).toBool(true);
  drawing.zOrder = qint64(object.value(QLatin1String("zOrder")).toDouble(0));
  drawing.name = object.value(QLatin1String("name")).toString();
}

template <class F>
void readArray(const QJsonObject& object, const char* name, F&& read) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (value.isUndefined() || value.isNull()) return;
  if (!value.isArray()) throw BadgeLayoutError(std::string("Badge layout cache: ") + name + " is not a list");
  for (const QJsonValue& entry : value.toArray()) {
    if (!entry.isObject()) throw BadgeLayoutError(std::string("Badge layout cache: an entry of ") + name);
    read(entry.toObject());
  }
}

}  // namespace

BadgeParser::BadgeParser(const QString& layoutXml) {
  if (layoutXml.isEmpty()) return;
  QString text = layoutXml;
  // Object identities become plain attributes, so that references find them by "Id".
  text.replace(s("z:Id="), s("Id="));
  const XmlTree tree(text);
  badge = badgeFromXml(tree);
  tree.forEach(s("DrawingObject"), [&](const XmlElement& element) {
    const QString type = element.attributes.value(s("i:type"));
    if (type == s("Label")) {
      labels << labelFromXml(tree, element);
    } else if (type == s("Image")) {
      images << imageFromXml(tree, element);
    } else if (type == s("Rectangle")) {
      rectangles << rectangleFromXml(tree, element);
    }
  });
}

QString BadgeParser::toJson() const {
  MemberWriter writer;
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
  return QJsonDocument::fromJson(toJson().toUtf8()).object().toVariantMap();
}

BadgeParser BadgeParser::fromJson(const QString& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (!document.isObject()) {
    throw BadgeLayoutError(QString(QStringLiteral("Badge layout cache does not read: ") + error.errorString()).toStdString());
  }
  return fromJsonObject(document.object());
}

BadgeParser BadgeParser::fromMap(const QVariantMap& map) { return fromJsonObject(QJsonObject::fromVariantMap(map)); }

BadgeParser BadgeParser::fromJsonObject(const QJsonObject& object) {
  BadgeParser layout;
  readArray(object, "label_drawing_object", [&layout](const QJsonObject& entry) {
    LabelDrawingObject label;
    readCommon(entry, label);
    label.drawingText = entry.value(QLatin1String("drawingText")).toString();
    const QJsonValue fontSize = entry.value(QLatin1String("fontSize"));
    if (fontSize.isDouble()) label.fontSize = qint64(fontSize.toDouble());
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
  if (badge.isObject()) {
    const QJsonObject badgeObject = badge.toObject();
    BadgeObject read;
    read.title = optionalText(badgeObject, "title");
    read.height = badgeObject.value(QLatin1String("height")).toDouble(-1);
    read.width = badgeObject.value(QLatin1String("width")).toDouble(-1);
    layout.badge = read;
  }
  return layout;
}

}  // namespace ktr
