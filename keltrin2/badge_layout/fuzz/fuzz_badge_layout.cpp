// Any text a server could store as a badge layout, through the parse the reader runs on every
// profile change and the JSON cache the result screen reads back. The parse's promises are
// checked, so a wrong result fails as surely as a crash: what it keeps is a badge of finite size
// whose objects sit at finite places, its cache reads back to the same layout, and its tree holds
// no more text than the layout brought.

#include <QLoggingCategory>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "keltrin2/badge_layout/badge_layout_xml.h"
#include "keltrin2/badge_layout/badge_parser.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void quietOnce() {
  static const bool quiet = [] {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return true;
  }();
  (void)quiet;
}

bool finiteBox(const ktr::DrawingObject& object) {
  return std::isfinite(object.x) && std::isfinite(object.y) && std::isfinite(object.width) &&
         std::isfinite(object.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quietOnce();
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    const ktr::BadgeParser layout(text);
    if (!text.isEmpty()) {
      require(layout.badge.has_value());
      require(std::isfinite(layout.badge->height) && std::isfinite(layout.badge->width));
      require(layout.badge->height >= 0 && layout.badge->width >= 0);
    }
    for (const auto& label : layout.labels) require(finiteBox(label) && label.type == QLatin1String("Label"));
    for (const auto& image : layout.images) require(finiteBox(image) && image.type == QLatin1String("Image"));
    for (const auto& rectangle : layout.rectangles) {
      require(finiteBox(rectangle) && rectangle.type == QLatin1String("Rectangle"));
    }
    require(ktr::BadgeParser::fromJson(layout.toJson()) == layout);
  } catch (const ktr::BadgeLayoutError&) {
    // A layout that does not read: the reader keeps its previous one.
  }
  try {
    const ktr::badge_layout_xml::Document document(text);
    require(document.heldTextCharacters() <= text.size());
    for (int element = 0; element < document.count(); ++element) {
      const int parent = document.parent(element);
      require(parent < element);
      if (parent >= 0) require(document.firstChild(parent, document.name(element)) <= element);
    }
  } catch (const ktr::BadgeLayoutError&) {
  }
  return 0;
}
