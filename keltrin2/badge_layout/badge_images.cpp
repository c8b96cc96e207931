// The decoding of a layout's images before it is painted: each distinct Base64 text and each
// photo decodes once while the layout shown uses it, on a worker thread, and painting never
// decodes.

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QFuture>
#include <QHash>
#include <QImageReader>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/badge_layout/badge_parser.h"

Q_DECLARE_LOGGING_CATEGORY(lcBadgeLayout)

namespace ktr {

namespace {

// A finished decoding: the picture, or why there is none (empty for a text not worth decoding).
struct DecodeOutcome {
  std::optional<QImage> image;
  QString error;
  // The picture would have taken the layout's pictures past what they may hold together.
  bool pastBound = false;
};

// The pixels the pictures a layout decodes may still take. Each decoding takes its picture's
// pixels, as its header gives them, before it decodes: pictures that together would take
// gigabytes are refused before one of them is read.
class PictureBudget {
 public:
  bool take(qint64 pixels) {
    if (pixels < 0 || pixels > BadgeParser::kMostPicturePixels) return false;
    if (left_.fetch_sub(pixels) >= pixels) return true;
    left_.fetch_add(pixels);
    return false;
  }
  qint64 left() const { return std::max<qint64>(0, left_.load()); }

 private:
  std::atomic<qint64> left_{BadgeParser::kMostPicturePixels};
};
using SharedBudget = std::shared_ptr<PictureBudget>;
using Decoding = QFuture<DecodeOutcome>;

// Both caches hold what the layout shown last uses, and nothing else: a picture of another layout,
// or the photo of the holder before, is dropped when the next layout is prepared, and a layout
// refused for its pictures leaves none of them, so they stay as large as one layout however many
// layouts and holders the reader shows. They are read and written on the UI thread only (the
// workers see nothing but their own bytes).
QHash<QString, Decoding>& decodedImages() {
  static QHash<QString, Decoding> cache;
  return cache;
}
QHash<QString, bool>& base64Validity() {
  static QHash<QString, bool> cache;
  return cache;
}
std::atomic<int>& decodeCount() {
  static std::atomic<int> count{0};
  return count;
}

DecodeOutcome pastBound() { return {std::nullopt, BadgeParser::tooManyPicturePixels(), true}; }

// A picture of the layout's takes its pixels from `budget`; the holder's photo has none.
DecodeOutcome decodePicture(QByteArray bytes, const SharedBudget& budget = nullptr) {
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (budget) {
    if (size.isValid()) {
      if (!budget->take(qint64(size.width()) * size.height())) return pastBound();
    } else {
      // A kind of picture whose header does not say its size: the reader stops at what is left
      // (in whole megabytes of four bytes a pixel).
      reader.setAllocationLimit(int(std::max<qint64>(1, budget->left() * 4 >> 20)));
    }
  }
  ++decodeCount();
  QImage image;
  if (!reader.read(&image)) return {std::nullopt, QStringLiteral("the data is not a picture")};
  if (budget && !size.isValid() && !budget->take(qint64(image.width()) * image.height())) return pastBound();
  return {image, {}};
}

DecodeOutcome decodeBase64Picture(const QString& text, const SharedBudget& budget) {
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {std::nullopt, QStringLiteral("Invalid Base64 data")};
  return decodePicture(decoded.decoded, budget);
}

qint64 pixelsOf(const DecodeOutcome& outcome) {
  return outcome.image ? qint64(outcome.image->width()) * outcome.image->height() : 0;
}

Decoding startDecoding(const QString& key, std::function<DecodeOutcome()> decode) {
  // Stored while pending, so that every request for the same key shares this one decoding.
  Decoding decoding = QtConcurrent::run(std::move(decode));
  decodedImages().insert(key, decoding);
  return decoding;
}

Decoding base64Decoding(const QString& text, const SharedBudget& budget) {
  if (!badge_images::isValidBase64(text)) {
    Decoding none = QtFuture::makeReadyFuture(DecodeOutcome{});
    decodedImages().insert(text, none);
    return none;
  }
  return startDecoding(text, [text, budget] { return decodeBase64Picture(text, budget); });
}

// Drops every entry of both caches that `used` does not name. A decoding still running goes on
// for whoever awaits it.
void keepOnly(const QSet<QString>& used) {
  const auto unused = [&used](auto entry) { return !used.contains(entry.key()); };
  decodedImages().removeIf(unused);
  base64Validity().removeIf(unused);
}

// Drops every entry of both caches that `used` names.
void forget(const QSet<QString>& used) {
  const auto named = [&used](auto entry) { return used.contains(entry.key()); };
  decodedImages().removeIf(named);
  base64Validity().removeIf(named);
}

// One picture a layout shows, however many of its objects show it.
struct ShownPicture {
  QString key;
  bool photo = false;  // the holder's: the layout's bound does not count it
  QList<qsizetype> objects;
  std::optional<Decoding> decoding;
  // A decoding another layout started and that was still running: it took its pixels from that
  // layout's bound, and takes them from this one's once it is done.
  bool chargedElsewhere = false;
};

}  // namespace

namespace badge_images {

bool isValidBase64(const QString& text) {
  QHash<QString, bool>& cache = base64Validity();
  if (const auto it = cache.constFind(text); it != cache.constEnd()) return *it;
  static const QRegularExpression head(QStringLiteral("^[A-Za-z0-9+/]*={0,3}$"));
  const bool valid = !text.isEmpty() && text.size() % 4 == 0 && head.match(text.left(20)).hasMatch();
  cache.insert(text, valid);
  return valid;
}

void resetCachesForTests() {
  for (Decoding& decoding : decodedImages()) decoding.waitForFinished();
  decodedImages().clear();
  base64Validity().clear();
  decodeCount() = 0;
}

int decodeCountForTests() { return decodeCount(); }

qsizetype cachedCountForTests() { return decodedImages().size() + base64Validity().size(); }

qint64 cachedPixelsForTests() {
  qint64 pixels = 0;
  for (const Decoding& decoding : std::as_const(decodedImages())) {
    if (decoding.isFinished()) pixels += pixelsOf(decoding.result());
  }
  return pixels;
}

}  // namespace badge_images

QCoro::Task<QList<ImageDrawingObject>> BadgeParser::convertImagesToUiImages(QList<ImageDrawingObject> objects,
                                                                            std::optional<QByteArray> photo) {
  QList<ShownPicture> pictures;
  QHash<QString, qsizetype> byKey;
  for (qsizetype i = 0; i < objects.size(); ++i) {
    const std::optional<QString>& source = objects.at(i).source;
    if (!source || source->isEmpty()) continue;
    const bool isPhoto = source->contains(QLatin1String("[@picture]"));
    if (isPhoto && (!photo || photo->isEmpty())) continue;
    // The photo is keyed by its content: two holders never share a key, however their bytes were
    // held in memory.
    const QString key =
        isPhoto ? QStringLiteral("user_") +
                      QString::fromLatin1(QCryptographicHash::hash(*photo, QCryptographicHash::Sha256).toHex())
                : *source;
    if (const auto known = byKey.constFind(key); known != byKey.constEnd()) {
      pictures[*known].objects.append(i);
      continue;
    }
    byKey.insert(key, pictures.size());
    pictures.append(ShownPicture{key, isPhoto, {i}, std::nullopt, false});
  }
  const QSet<QString> used(byKey.keyBegin(), byKey.keyEnd());
  keepOnly(used);

  // Every picture the layout shows takes its pixels from the layout's bound, whether it decodes
  // now or an earlier layout left it decoded. Those left decoded take theirs first, so that the
  // headers of the others are measured against what is really left before any of them decodes.
  QHash<QString, Decoding>& cache = decodedImages();
  const SharedBudget budget = std::make_shared<PictureBudget>();
  bool refused = false;
  for (ShownPicture& picture : pictures) {
    const auto cached = cache.constFind(picture.key);
    if (picture.photo || cached == cache.constEnd() || !cached->isFinished()) continue;
    // Another layout's refusal, not yet forgotten: decoded again against this layout's bound.
    if (cached->result().pastBound) continue;
    picture.decoding = *cached;
    if (!budget->take(pixelsOf(cached->result()))) refused = true;
  }
  // Every decoding starts first; then each is awaited in turn.
  for (ShownPicture& picture : pictures) {
    if (refused) break;
    if (picture.decoding) continue;
    const auto cached = cache.constFind(picture.key);
    if (picture.photo) {
      picture.decoding = cached != cache.constEnd()
                             ? *cached
                             : startDecoding(picture.key, [bytes = *photo] { return decodePicture(bytes); });
    } else if (cached != cache.constEnd() && !cached->isFinished()) {
      picture.decoding = *cached;
      picture.chargedElsewhere = true;
    } else {
      picture.decoding = base64Decoding(picture.key, budget);
    }
  }
  for (ShownPicture& picture : pictures) {
    if (!picture.decoding) continue;
    DecodeOutcome outcome = co_await *picture.decoding;
    if (picture.chargedElsewhere && !refused) {
      if (outcome.pastBound) {
        // That layout's bound had no room left for it; this one's may.
        picture.decoding = base64Decoding(picture.key, budget);
        outcome = co_await *picture.decoding;
      } else if (!budget->take(pixelsOf(outcome))) {
        outcome = pastBound();
      }
    }
    if (outcome.pastBound) {
      refused = true;
    } else if (outcome.image) {
      for (const qsizetype index : std::as_const(picture.objects)) objects[index].image = *outcome.image;
    } else if (!outcome.error.isEmpty()) {
      for (qsizetype shown = 0; shown < picture.objects.size(); ++shown) {
        qCWarning(lcBadgeLayout).noquote() << QStringLiteral("Error processing image: ") + outcome.error;
      }
    }
  }
  if (refused) {
    // Nothing of a refused layout is kept: read again, it is measured again from nothing and
    // refused again, and the cache holds no more after many refusals than after one.
    forget(used);
    throw BadgeLayoutError(BadgeParser::tooManyPicturePixels().toStdString());
  }
  co_return objects;
}

}  // namespace ktr
