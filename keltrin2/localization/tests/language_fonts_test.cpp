// The fonts the machine draws each language with, as the program's screens draw them: bold text
// (a page's title, the door line, the drawer's red entry) must come out bold in every language.
// Qt Quick draws a script in the face the machine gives it and does not thicken a regular face
// itself, so this takes a font with a bold face for each script (the install adds them for
// Devanagari and for Chinese and Japanese).

#include <QImage>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"
#include "tools/testing/window_picture.h"

namespace ktr {
namespace {

// One word three times, in the application's font at 32 pixels: regular, semi-bold as the pages'
// titles are, and bold as the drawer's red entry is.
constexpr char kWords[] = R"(
import QtQuick

Item {
    property string word
    width: 800
    height: 240
    Text { objectName: "regular"; y: 0; width: 800; height: 80; text: parent.word; font.pixelSize: 32 }
    Text {
        objectName: "semiBold"; y: 80; width: 800; height: 80; text: parent.word; font.pixelSize: 32
        font.weight: Font.DemiBold
    }
    Text { objectName: "bold"; y: 160; width: 800; height: 80; text: parent.word; font.pixelSize: 32; font.bold: true }
}
)";

class LanguageFontsTest : public ::testing::Test {
 protected:
  void TearDown() override { AppLocalizations::instance().reset(); }
};

// The inked pixels of the band of `picture` that `item` covers.
int ink(const QImage& picture, const QQuickItem* item) {
  const QRect band = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
  int inked = 0;
  for (int y = band.top(); y <= band.bottom(); ++y) {
    for (int x = band.left(); x <= band.right(); ++x) inked += qGray(picture.pixel(x, y)) < 128 ? 1 : 0;
  }
  return inked;
}

// The demo's title without the product's Latin name, in each language: semi-bold and bold, it
// carries clearly more ink than in regular weight ("डेमो", "デモ" and "演示" as much as "Demo").
TEST_F(LanguageFontsTest, BoldTextIsDrawnHeavierInEveryLanguage) {
  QQuickView view;
  view.setColor(Qt::white);
  view.resize(800, 240);
  QQmlComponent component(view.engine());
  component.setData(kWords, QUrl(QStringLiteral("qrc:/keltrin/localization/tests/Words.qml")));
  std::unique_ptr<QObject> created(component.create());
  auto* words = qobject_cast<QQuickItem*>(created.get());
  ASSERT_NE(words, nullptr) << component.errorString().toStdString();
  words->setParentItem(view.contentItem());
  for (const QString& code : AppLocalizations::supportedLanguageCodes()) {
    ASSERT_TRUE(AppLocalizations::instance().load(code));
    const QString word = AppLocalizations::translate("keltrin_demo").remove(QStringLiteral("Keltrin")).trimmed();
    ASSERT_FALSE(word.isEmpty()) << code.toStdString();
    words->setProperty("word", word);
    const QImage picture = keltrin::testing::hiddenWindowPicture(view);
    const int regular = ink(picture, words->findChild<QQuickItem*>(QStringLiteral("regular")));
    EXPECT_GT(regular, 0) << code.toStdString();
    for (const char* weight : {"semiBold", "bold"}) {
      const int heavier = ink(picture, words->findChild<QQuickItem*>(QString::fromLatin1(weight)));
      EXPECT_GT(heavier, regular * 1.15) << code.toStdString() << " \"" << word.toStdString() << "\": " << heavier
                                         << " pixels inked " << weight << ", " << regular << " in regular";
    }
  }
}

}  // namespace
}  // namespace ktr
