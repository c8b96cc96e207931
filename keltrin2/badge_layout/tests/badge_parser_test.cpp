// Reading the server's layout XML (references, prefixed names, the badge size rules, defaults and
// colours) and the JSON cache it is kept as.

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "keltrin2/badge_layout/badge_layout_xml.h"
#include "keltrin2/badge_layout/badge_parser.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using ktr::s;

// A layout in the server's data-contract form: the badge's DrawingVM with its size, then the
// drawing objects given.
QString layoutXml(const QString& badgeSize, const QString& objects, const QString& title = s("Staff")) {
  return s(R"(<BadgeVM xmlns:i="http://www.w3.org/2001/XMLSchema-instance" xmlns:z="http://schemas.microsoft.com/2003/10/Serialization/" xmlns:d5p1="http://schemas.datacontract.org/2004/07/System.Windows.Media" z:Id="1">)"
           "<Title> %1 </Title><d2p1:DrawingVM z:Id=\"2\">%2</d2p1:DrawingVM><Objects>%3</Objects></BadgeVM>")
      .arg(title, badgeSize, objects);
}

QString size(const char* height, const char* width, const char* id = "s1") {
  return s("<Size z:Id=\"%1\"><Height>%2</Height><Width>%3</Width></Size>").arg(s(id), s(height), s(width));
}

QString color(const char* name, int a, int r, int g, int b) {
  return s("<%1><d5p1:Color><d5p1:A>%2</d5p1:A><d5p1:R>%3</d5p1:R><d5p1:G>%4</d5p1:G><d5p1:B>%5</d5p1:B></d5p1:Color></%1>")
      .arg(s(name))
      .arg(a)
      .arg(r)
      .arg(g)
      .arg(b);
}

// A run of the smallest drawing objects, the three kinds in turn.
QString smallObjects(qsizetype count) {
  static const char* const kinds[] = {"Label", "Rectangle", "Image"};
  QString objects;
  for (qsizetype i = 0; i < count; ++i) {
    objects += s(R"(<DrawingObject i:type="%1"><ZOrder>1</ZOrder></DrawingObject>)").arg(s(kinds[i % 3]));
  }
  return objects;
}

TEST(BadgeParserTest, AnEmptyTextIsAnEmptyLayout) {
  const BadgeParser layout{QString()};
  EXPECT_FALSE(layout.badge.has_value());
  EXPECT_EQ(layout.getDrawingCount(), 0);
  EXPECT_EQ(layout.toJson(),
            s(R"({"label_drawing_object":[],"rectangle_drawing_object":[],"image_drawing_objects":[],"badge_object":null})"));
}

TEST(BadgeParserTest, ReadsEachKindWithItsValuesAndDefaults) {
  const QString objects =
      s(R"(<DrawingObject i:type="Label"><Name>first</Name><IsVisible>True</IsVisible><ZOrder>4</ZOrder>)"
        "<Size><Height>20</Height><Width>100.5</Width></Size><Location><X>10</X><Y>12</Y></Location>"
        "<Text>[@first_name]</Text><FontSize>12.5</FontSize><FontWeightAsString>Bold</FontWeightAsString>"
        "<TextAlignment>Right</TextAlignment>") +
      color("Stroke", 255, 1, 2, 3) +
      s("</DrawingObject>"
        R"(<DrawingObject i:type="Image"><ZOrder>x</ZOrder><Source>[@picture]</Source><Stretch>Uniform</Stretch></DrawingObject>)"
        R"(<DrawingObject i:type="Rectangle"><ZOrder>1</ZOrder><BorderThickness>2</BorderThickness><CornerRadius>x</CornerRadius>)") +
      color("Fill", 128, 0, 0, 255) +
      s("</DrawingObject>"
        R"(<DrawingObject i:type="Ellipse"><ZOrder>1</ZOrder></DrawingObject><DrawingObject><ZOrder>1</ZOrder></DrawingObject>)");
  const BadgeParser layout(layoutXml(size("323.52", "204"), objects));

  ASSERT_TRUE(layout.badge.has_value());
  EXPECT_EQ(layout.badge->title, s("Staff"));
  EXPECT_DOUBLE_EQ(layout.badge->height, 323.52);
  EXPECT_DOUBLE_EQ(layout.badge->width, 204);
  // The unknown kind and the object without a kind are skipped.
  ASSERT_EQ(layout.labels.size(), 1);
  ASSERT_EQ(layout.images.size(), 1);
  ASSERT_EQ(layout.rectangles.size(), 1);

  const LabelDrawingObject& label = layout.labels.first();
  EXPECT_EQ(label.type, s("Label"));
  EXPECT_EQ(label.name, s("first"));
  EXPECT_TRUE(label.isVisible);
  EXPECT_EQ(label.zOrder, 4);
  EXPECT_DOUBLE_EQ(label.width, 100.5);
  EXPECT_DOUBLE_EQ(label.height, 20);
  EXPECT_DOUBLE_EQ(label.x, 10);
  EXPECT_DOUBLE_EQ(label.y, 12);
  EXPECT_EQ(label.drawingText, s("[@first_name]"));
  EXPECT_EQ(label.fontSize, 16);  // 12.5 is not a whole number
  EXPECT_EQ(label.fontWeight, s("Bold"));
  EXPECT_FALSE(label.fontFamily.has_value());
  EXPECT_EQ(label.textAlignment, s("Right"));
  EXPECT_EQ(label.foreColor, 0xFF010203u);
  EXPECT_EQ(label.backColor, 0xFFFFFFFFu);  // no Fill: opaque white

  const ImageDrawingObject& image = layout.images.first();
  EXPECT_EQ(image.zOrder, 99);  // not an integer
  EXPECT_FALSE(image.isVisible);
  EXPECT_EQ(image.source, s("[@picture]"));
  EXPECT_EQ(image.stretch, s("Uniform"));
  EXPECT_DOUBLE_EQ(image.width, 0);  // no Size at all

  const RectangleDrawingObject& rectangle = layout.rectangles.first();
  EXPECT_EQ(rectangle.borderThickness, 2);
  EXPECT_EQ(rectangle.cornerRadius, 0);
  EXPECT_EQ(rectangle.backColor, 0x800000FFu);
  EXPECT_EQ(rectangle.borderColor, 0xFF000000u);
}

TEST(BadgeParserTest, SizesAndSharedValuesFollowReferences) {
  // The badge's size by reference to a Size element elsewhere; the label's own Size only by
  // reference; two labels sharing one Name.
  const QString badge = s(R"(<Size z:Ref="s9"/>)");
  const QString objects =
      s(R"(<Other><Size z:Id="s9"><Height>300</Height><Width>200</Width></Size></Other>)"
        R"(<DrawingObject i:type="Label"><Name z:Id="n1">shared</Name><ZOrder>1</ZOrder><Size z:Ref="s9"/></DrawingObject>)"
        R"(<DrawingObject i:type="Label"><Name z:Ref="n1"/><ZOrder>2</ZOrder><Size><Height z:Ref="h1"/><Width>5</Width></Size></DrawingObject>)"
        R"(<DrawingObject i:type="Label"><Name z:Ref="gone"/><ZOrder>3</ZOrder><Size><Height>7</Height><Width z:Ref="w1"/></Size></DrawingObject>)"
        R"(<Height z:Id="h1">40</Height><Width z:Id="w1">70</Width>)");
  const BadgeParser layout(layoutXml(badge, objects));
  ASSERT_TRUE(layout.badge.has_value());
  EXPECT_DOUBLE_EQ(layout.badge->height, 300);
  EXPECT_DOUBLE_EQ(layout.badge->width, 200);
  ASSERT_EQ(layout.labels.size(), 3);
  EXPECT_EQ(layout.labels.at(0).name, s("shared"));
  EXPECT_EQ(layout.labels.at(1).name, s("shared"));
  EXPECT_EQ(layout.labels.at(2).name, QString());  // a dangling reference: absent
  // A Size given only by reference is not followed: its Height and Width are missing.
  EXPECT_DOUBLE_EQ(layout.labels.at(0).height, 323.52);
  EXPECT_DOUBLE_EQ(layout.labels.at(0).width, 204);
  // Height and Width themselves do follow references.
  EXPECT_DOUBLE_EQ(layout.labels.at(1).height, 40);
  EXPECT_DOUBLE_EQ(layout.labels.at(1).width, 5);
  EXPECT_DOUBLE_EQ(layout.labels.at(2).height, 7);
  EXPECT_DOUBLE_EQ(layout.labels.at(2).width, 70);
}

TEST(BadgeParserTest, TheBadgeSizeRules) {
  struct Case {
    const char* name;
    QString badgeSizes;
    double height;
    double width;
    const char* failure;  // nullptr: loads
  };
  const QList<Case> cases = {
      {"zero by zero loads", size("0", "0"), 0, 0, nullptr},
      {"the first positive size wins", size("10", "20", "a") + size("30", "40", "b"), 10, 20, nullptr},
      {"otherwise the last read stands", size("0", "0", "a") + size("0", "5", "b"), 0, 5, nullptr},
      {"no size", QString(), 0, 0, "Failed to Load Badge. Could not find size of badge_layout"},
      {"a dangling reference", s(R"(<Size z:Ref="nowhere"/>)"), 0, 0, "Reference not found for Id: nowhere"},
      {"not a number", size("tall", "20"), 0, 0, "Invalid double"},
      // Numbers to the reader, but no size: refused as a negative one is.
      {"a negative size", size("-5", "20"), 0, 0, "Failed to Load Badge. Could not find size of badge_layout"},
      {"nan", size("nan", "20"), 0, 0, "Failed to Load Badge. Could not find size of badge_layout"},
      {"infinity", size("inf", "inf"), 0, 0, "Failed to Load Badge. Could not find size of badge_layout"},
      {"a later positive size after nan", size("NaN", "5", "a") + size("10", "20", "b"), 10, 20, nullptr},
      {"a later positive size after infinity", size("10", "-inf", "a") + size("30", "40", "b"), 30, 40, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString xml = layoutXml(c.badgeSizes, QString());
    if (c.failure) {
      try {
        BadgeParser layout(xml);
        ADD_FAILURE() << "loaded";
      } catch (const BadgeLayoutError& error) {
        EXPECT_EQ(std::string(error.what()), std::string(c.failure));
      }
    } else {
      const BadgeParser layout(xml);
      ASSERT_TRUE(layout.badge.has_value());
      EXPECT_DOUBLE_EQ(layout.badge->height, c.height);
      EXPECT_DOUBLE_EQ(layout.badge->width, c.width);
    }
  }
  // A size outside a DrawingVM does not count.
  EXPECT_THROW(BadgeParser(s("<BadgeVM><Other>") + size("10", "10") + s("</Other></BadgeVM>")), BadgeLayoutError);
  EXPECT_THROW(BadgeParser(s("<BadgeVM><DrawingVM>")), BadgeLayoutError);
}

TEST(BadgeParserTest, ColourComponentsKeepTheirLowEightBits) {
  const QString objects = s(R"(<DrawingObject i:type="Rectangle"><ZOrder>1</ZOrder>)") + color("Fill", 300, 1, 2, 3) +
                          s("<Stroke><Other/></Stroke></DrawingObject>"
                            R"(<DrawingObject i:type="Label"><ZOrder>1</ZOrder><Fill><d5p1:Color><d5p1:R>x</d5p1:R></d5p1:Color></Fill></DrawingObject>)");
  const BadgeParser layout(layoutXml(size("1", "1"), objects));
  ASSERT_EQ(layout.rectangles.size(), 1);
  EXPECT_EQ(layout.rectangles.first().backColor, quint32(44u << 24 | 0x010203u));
  // A colour element without its Color child: the default.
  EXPECT_EQ(layout.rectangles.first().borderColor, 0xFF000000u);
  // Missing and unreadable components count as 255.
  EXPECT_EQ(layout.labels.first().backColor, 0xFFFFFFFFu);
}

TEST(BadgeParserTest, BadNumbersInsideObjectsTakeDefaultsAndSaySo) {
  keltrin::testing::LogCapture log(QStringLiteral("ktr.badge_layout"));
  // The second label's numbers read as numbers but are no place or size.
  const QString objects =
      s(R"(<DrawingObject i:type="Label"><Location><X>a</X><Y>3</Y></Location><Size><Height>5</Height></Size></DrawingObject>)"
        R"(<DrawingObject i:type="Label"><ZOrder>1</ZOrder><Location><X>inf</X><Y>3</Y></Location>)"
        R"(<Size><Height>nan</Height><Width>5</Width></Size></DrawingObject>)");
  const BadgeParser layout(layoutXml(size("1", "1"), objects));
  ASSERT_EQ(layout.labels.size(), 2);
  for (const LabelDrawingObject& label : layout.labels) {
    EXPECT_DOUBLE_EQ(label.x, 0);
    EXPECT_DOUBLE_EQ(label.y, 0);
    EXPECT_DOUBLE_EQ(label.height, 323.52);
    EXPECT_DOUBLE_EQ(label.width, 204);
  }
  EXPECT_EQ(layout.labels.first().zOrder, 99);
  EXPECT_EQ(log.linesStartingWith(s("Badge Layout Load Exception: Failed to parse Integer.")).size(), 1);
  EXPECT_EQ(log.linesStartingWith(s("Badge Layout Load Exception: Failed to parse Float.")).size(), 4);
}

TEST(BadgeParserTest, TheJsonCacheKeepsItsOrderAndReadsBackEqual) {
  const QString objects =
      s(R"(<DrawingObject i:type="Label"><Name>a "quoted" name</Name><ZOrder>2</ZOrder><Text>Line\nTwo</Text>)"
        "<TextDecoration>Underline</TextDecoration></DrawingObject>"
        R"(<DrawingObject i:type="Image"><ZOrder>1</ZOrder><Source>iVBORw0KGgo=</Source></DrawingObject>)"
        R"(<DrawingObject i:type="Rectangle"><ZOrder>0</ZOrder><Size><Height>1.25</Height><Width>0.1</Width></Size></DrawingObject>)"
        // Whole numbers beyond a double's 53 bits come back exactly.
        R"(<DrawingObject i:type="Rectangle"><ZOrder>9223372036854775807</ZOrder><CornerRadius>9007199254740993</CornerRadius></DrawingObject>)"
        R"(<DrawingObject i:type="Label"><ZOrder>-9223372036854775808</ZOrder><FontSize>9007199254740993</FontSize></DrawingObject>)");
  const BadgeParser layout(layoutXml(size("323.52", "204"), objects, s("")));
  const QString json = layout.toJson();
  // Members in their documented order, colours as 32-bit ARGB integers.
  EXPECT_LT(json.indexOf(s("\"label_drawing_object\"")), json.indexOf(s("\"rectangle_drawing_object\"")));
  EXPECT_LT(json.indexOf(s("\"rectangle_drawing_object\"")), json.indexOf(s("\"image_drawing_objects\"")));
  EXPECT_LT(json.indexOf(s("\"image_drawing_objects\"")), json.indexOf(s("\"badge_object\"")));
  EXPECT_TRUE(json.contains(s("\"foreColor\":4278190080")));
  EXPECT_TRUE(json.startsWith(s(R"({"label_drawing_object":[{"width":0,"height":0,"x":0,"y":0,"type":"Label")")))
      << json.toStdString();

  const BadgeParser read = BadgeParser::fromJson(json);
  EXPECT_EQ(read, layout);
  EXPECT_EQ(read.labels.first().name, s("a \"quoted\" name"));
  EXPECT_EQ(read.badge->title, s(""));
  EXPECT_EQ(BadgeParser::fromMap(layout.toMap()), layout);
  // The query text is never part of the cache.
  BadgeParser withQuery = layout;
  withQuery.queryText = s("SELECT 1");
  EXPECT_EQ(withQuery.toJson(), json);
}

TEST(BadgeParserTest, ReadingTheCacheFillsMissingMembersAndRejectsWhatIsNotALayout) {
  const BadgeParser read = BadgeParser::fromJson(
      s(R"({"label_drawing_object":[{"drawingText":"x","foreColor":null,"fontSize":null}],)"
        R"("rectangle_drawing_object":[{"borderThickness":1,"cornerRadius":2,"backColor":2147483903}],"badge_object":null})"));
  ASSERT_EQ(read.labels.size(), 1);
  const LabelDrawingObject& label = read.labels.first();
  EXPECT_TRUE(label.isVisible);
  EXPECT_EQ(label.zOrder, 0);
  EXPECT_EQ(label.type, QString());
  EXPECT_FALSE(label.foreColor.has_value());
  EXPECT_FALSE(label.fontSize.has_value());
  EXPECT_EQ(read.rectangles.first().backColor, 0x800000FFu);
  EXPECT_FALSE(read.badge.has_value());
  EXPECT_TRUE(read.images.isEmpty());

  EXPECT_THROW(BadgeParser::fromJson(s("not json")), BadgeLayoutError);
  EXPECT_THROW(BadgeParser::fromJson(s(R"({"rectangle_drawing_object":[{"cornerRadius":2}]})")), BadgeLayoutError);
  // A cache of more drawing objects than a layout may hold (one stored before they were
  // counted) is not read either; one of as many is.
  const auto cacheOf = [](qsizetype labels) {
    QStringList objects(labels, s("{}"));
    return s(R"({"label_drawing_object":[%1],"rectangle_drawing_object":[{"borderThickness":0,"cornerRadius":0}]})")
        .arg(objects.join(QLatin1Char(',')));
  };
  EXPECT_EQ(BadgeParser::fromJson(cacheOf(BadgeParser::kMostDrawingObjects - 1)).getDrawingCount(),
            BadgeParser::kMostDrawingObjects);
  EXPECT_THROW(BadgeParser::fromJson(cacheOf(BadgeParser::kMostDrawingObjects)), BadgeLayoutError);
  // Nor is a cache whose labels hold more text than a layout may show.
  const auto textOf = [](qsizetype characters) {
    return s(R"({"label_drawing_object":[{"drawingText":"%1"},{"drawingText":"%2"}]})")
        .arg(QString(characters / 2, QLatin1Char('a')), QString(characters - characters / 2, QLatin1Char('b')));
  };
  EXPECT_EQ(BadgeParser::fromJson(textOf(BadgeParser::kMostLabelCharacters)).labels.at(1).drawingText.size(),
            BadgeParser::kMostLabelCharacters - BadgeParser::kMostLabelCharacters / 2);
  try {
    BadgeParser::fromJson(textOf(BadgeParser::kMostLabelCharacters + 1));
    ADD_FAILURE() << "read";
  } catch (const BadgeLayoutError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The labels of the badge layout hold more than 100000 characters, the most a layout may show");
  }
}

// The tree of a layout keeps its character data once, however deep the elements that hold it:
// each element holds a span of it, and a text is made only when a value asks for it.
TEST(BadgeParserTest, TheTreeKeepsEachTextOnceHoweverDeepItsElements) {
  const int depth = 2000;
  const QString leafText(32768, QLatin1Char('x'));
  QString xml;
  for (int level = 0; level < depth; ++level) xml += s("<e>t");
  xml += s("<leaf>") + leafText + s("</leaf>");
  for (int level = 0; level < depth; ++level) xml += s("</e>");

  badge_layout_xml::Document document(xml);
  ASSERT_EQ(document.count(), depth + 1);
  EXPECT_LE(document.heldTextCharacters(), xml.size());
  // Each text is still the element's whole content: its own and its descendants'.
  const int leaf = depth;
  EXPECT_EQ(document.text(leaf), leafText);
  EXPECT_EQ(document.text(depth - 1), QString(s("t") + leafText));
  EXPECT_EQ(document.text(document.root()), QString(QString(depth, QLatin1Char('t')) + leafText));
  EXPECT_LE(document.heldTextCharacters(), 4 * xml.size());
}

// What would make a layout cost far more than its bytes, or more than any badge, is refused as a
// layout that does not read: entities that expand, values repeated through references or nesting
// beyond the budget, more drawing objects than a layout may hold, more elements and attributes of
// any name, an element of more attributes, a longer text, more label text than a layout may show. A layout that shares a picture between
// two images is none of these, nor is one of exactly as many objects as it may hold, or one whose
// picture makes it exactly as long as it may be. (The tree's own counts, to the last element and
// attribute, are the next test's.)
TEST(BadgeParserTest, ALayoutThatWouldMultiplyItsTextIsRefused) {
  const QString picture(300000, QLatin1Char('A'));
  const auto image = [](const QString& source) {
    return s(R"(<DrawingObject i:type="Image"><ZOrder>1</ZOrder>%1</DrawingObject>)").arg(source);
  };
  QString manyReferences = image(s(R"(<Source z:Id="p">)") + picture + s("</Source>"));
  for (int i = 0; i < 40; ++i) manyReferences += image(s(R"(<Source z:Ref="p"/>)"));
  // Each label's text holds the next label: its own text is all of theirs.
  QString nested;
  for (int i = 0; i < 300; ++i) nested += s(R"(<DrawingObject i:type="Label"><ZOrder>1</ZOrder><Text>)");
  nested += QString(20000, QLatin1Char('n'));
  for (int i = 0; i < 300; ++i) nested += s("</Text></DrawingObject>");
  QString entities = s(R"(<!DOCTYPE BadgeVM [<!ENTITY big ")") + QString(4000, QLatin1Char('e')) + s(R"(">]>)");
  entities += layoutXml(size("1", "1"), s(R"(<DrawingObject i:type="Label"><Text>&big;&big;&big;</Text></DrawingObject>)"));
  // The parts of the layout around its objects: the elements BadgeVM, Title, DrawingVM, Size,
  // Height, Width and Objects, and the six attributes of BadgeVM, DrawingVM and Size.
  const qsizetype frame = 13;
  const auto emptyElements = [](qsizetype count) { return QString(s("<Other/>")).repeated(count); };
  QString crowded = s("<Other");
  for (qsizetype i = 0; i <= BadgeParser::kMostAttributesOfAnElement; ++i) crowded += s(R"( a%1="")").arg(i);
  crowded += s("/>");
  const qsizetype pictureRoom = BadgeParser::kMostCharacters - layoutXml(size("1", "1"), image(s("<Source></Source>"))).size();
  // Two labels sharing the text given.
  const auto labelsOf = [](qsizetype characters) {
    const auto label = [](qsizetype length) {
      return s(R"(<DrawingObject i:type="Label"><ZOrder>1</ZOrder><Text>%1</Text></DrawingObject>)")
          .arg(QString(length, QLatin1Char('t')));
    };
    return layoutXml(size("1", "1"), label(characters / 2) + label(characters - characters / 2));
  };
  const QString longestPicture(pictureRoom, QLatin1Char('B'));

  struct Case {
    const char* name;
    QString xml;
    const char* failure;  // nullptr: loads
    int drawingObjects = 0;  // when it loads
    const QString* source = nullptr;  // every image's, when it loads: the picture when none
  };
  const QList<Case> cases = {
      {"a document type with an entity", entities, "A badge layout has no document type declaration"},
      {"one picture by reference forty times", layoutXml(size("1", "1"), manyReferences),
       "The badge layout's values add up to more than its size allows"},
      {"labels nested in each other's text", layoutXml(size("1", "1"), nested),
       "The badge layout's values add up to more than its size allows"},
      {"one picture shared by two images",
       layoutXml(size("1", "1"), image(s(R"(<Source z:Id="p">)") + picture + s("</Source>")) +
                                     image(s(R"(<Source z:Ref="p"/>)"))),
       nullptr, 2},
      {"one drawing object more than a layout may hold",
       layoutXml(size("1", "1"), smallObjects(BadgeParser::kMostDrawingObjects + 1)),
       "The badge layout holds more than 10000 drawing objects, the most a layout may hold"},
      {"as many drawing objects as a layout may hold",
       layoutXml(size("1", "1"), smallObjects(BadgeParser::kMostDrawingObjects)), nullptr,
       int(BadgeParser::kMostDrawingObjects)},
      // Counted whatever their name: none of these is a drawing object.
      {"one element more than a layout may hold",
       layoutXml(size("1", "1"), emptyElements(BadgeParser::kMostElementsAndAttributes - frame + 1)),
       "The badge layout holds more than 500000 elements and attributes, the most a layout may hold"},
      {"one attribute more than an element may hold", layoutXml(size("1", "1"), crowded),
       "An element of the badge layout holds more than 100 attributes, the most an element may hold"},
      {"one character longer than a layout may be",
       layoutXml(size("1", "1"), image(s("<Source>") + longestPicture + s("B</Source>"))),
       "The badge layout is longer than 16777216 characters, the most a layout may hold"},
      {"labels of one character more than a layout may show", labelsOf(BadgeParser::kMostLabelCharacters + 1),
       "The labels of the badge layout hold more than 100000 characters, the most a layout may show"},
      {"labels of as much text as a layout may show", labelsOf(BadgeParser::kMostLabelCharacters), nullptr, 2},
      {"a picture that makes the layout as long as it may be",
       layoutXml(size("1", "1"), image(s("<Source>") + longestPicture + s("</Source>"))), nullptr, 1, &longestPicture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure) {
      try {
        BadgeParser layout(c.xml);
        ADD_FAILURE() << "loaded";
      } catch (const BadgeLayoutError& error) {
        EXPECT_EQ(std::string(error.what()), std::string(c.failure));
      }
    } else {
      const BadgeParser layout(c.xml);
      EXPECT_EQ(layout.getDrawingCount(), c.drawingObjects);
      for (const ImageDrawingObject& shared : layout.images) {
        if (shared.source) {
          EXPECT_EQ(*shared.source, c.source ? *c.source : picture);
        }
      }
    }
  }
}

// The tree counts every element and attribute as it reads them, at any depth and whatever their
// names, the elements of the limit's name apart, and no start tag may hold more attributes than
// the limit allows (what comments, character data sections, instructions, texts and quoted
// values hold is none). As many as it may hold of each are read; one more is refused, before the
// rest of the text is looked at.
TEST(BadgeParserTest, TheTreeCountsEveryElementAndAttributeToItsLimit) {
  const badge_layout_xml::Document::Limit limit{10,
                                                s("too many elements and attributes"),
                                                3,
                                                s("too many attributes in one element"),
                                                s("DrawingObject"),
                                                3,
                                                s("too many drawing objects")};
  const auto repeated = [](const char* element, int count) { return QString(s(element)).repeated(count); };
  struct Case {
    const char* name;
    QString xml;
    const char* failure;  // nullptr: read, with 5 elements
  };
  const Case cases[] = {
      {"as many of each as it may hold",
       s(R"(<?p a=1 b=2 c=3 d=4?><r a="1" b='2'><!-- a=1 b=2 c=3 d=4 --><DrawingObject/><DrawingObject>)"
         R"(a=1 b=2 c=3 d=4<![CDATA[<e a=1 b=2 c=3 d=4>]]></DrawingObject><DrawingObject x="a=b>c" y='=' z="2"/><c/></r>)"),
       nullptr},
      {"one element more", s("<r>") + repeated("<a/>", 10) + s("</r>"), "too many elements and attributes"},
      {"one element more, nested", repeated("<a>", 11) + repeated("</a>", 11), "too many elements and attributes"},
      {"one attribute more, spread over the elements", s(R"(<r a="1"><e a="1" b="2" c="3"/><e a="1" b="2" c="3"/><e/></r>)"),
       "too many elements and attributes"},
      {"one element more, the text breaking after it", s("<r>") + repeated("<a/>", 10) + s("<broken"),
       "too many elements and attributes"},
      {"one attribute more in one element", s(R"(<r><e a="1" b="2" c="3" d="4"/></r>)"),
       "too many attributes in one element"},
      {"one of the limit's name more", s("<r>") + repeated("<DrawingObject/>", 4) + s("</r>"),
       "too many drawing objects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure) {
      try {
        badge_layout_xml::Document document(c.xml, limit);
        ADD_FAILURE() << "read";
      } catch (const BadgeLayoutError& error) {
        EXPECT_EQ(std::string(error.what()), std::string(c.failure));
      }
    } else {
      const badge_layout_xml::Document document(c.xml, limit);
      EXPECT_EQ(document.count(), 5);
      EXPECT_EQ(document.named(s("DrawingObject")).size(), 3u);
      EXPECT_EQ(document.attribute(3, s("x")), s("a=b>c"));
    }
  }
}

}  // namespace
}  // namespace ktr
