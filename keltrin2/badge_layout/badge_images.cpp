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
// or the photo of the holder before, is dropped when the next layout is prepared, so they stay
// as large as one layout however many layouts and holders the reader shows. They are read and
// written on the UI thread only (the workers see nothing but their own bytes).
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

Decoding cachedDecoding(const QString& key, std::function<DecodeOutcome()> decode) {
  QHash<QString, Decoding>& cache = decodedImages();
  if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  // Stored while pending, so that every request for the same key shares this one decoding.
  Decoding decoding = QtConcurrent::run(std::move(decode));
  cache.insert(key, decoding);
  return decoding;
}

Decoding base64Decoding(const QString& text, const SharedBudget& budget) {
  if (const auto it = decodedImages().constFind(text); it != decodedImages().constEnd()) return *it;
  if (!badge_images::isValidBase64(text)) {
    Decoding none = QtFuture::makeReadyFuture(DecodeOutcome{});
    decodedImages().insert(text, none);
    return none;
  }
  return cachedDecoding(text, [text, budget] { return decodeBase64Picture(text, budget); });
}

// Drops every entry of both caches that `used` does not name. A decoding still running goes on
// for whoever awaits it.
void keepOnly(const QSet<QString>& used) {
  const auto unused = [&used](auto entry) { return !used.contains(entry.key()); };
  decodedImages().removeIf(unused);
  base64Validity().removeIf(unused);
}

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

}  // namespace badge_images

QCoro::Task<QList<ImageDrawingObject>> BadgeParser::convertImagesToUiImages(QList<ImageDrawingObject> objects,
                                                                            std::optional<QByteArray> photo) {
  // Every decoding starts first; then each is awaited in turn.
  QList<std::pair<qsizetype, Decoding>> pending;
  QSet<QString> used;
  const SharedBudget budget = std::make_shared<PictureBudget>();
  for (qsizetype i = 0; i < objects.size(); ++i) {
    const std::optional<QString>& source = objects.at(i).source;
    if (!source || source->isEmpty()) continue;
    if (source->contains(QLatin1String("[@picture]"))) {
      if (!photo || photo->isEmpty()) continue;
      // Keyed by the photo's content: two holders never share a key, however their bytes were
      // held in memory.
      const QString key = QStringLiteral("user_") +
                          QString::fromLatin1(QCryptographicHash::hash(*photo, QCryptographicHash::Sha256).toHex());
      used.insert(key);
      pending.append({i, cachedDecoding(key, [bytes = *photo] { return decodePicture(bytes); })});
    } else {
      used.insert(*source);
      pending.append({i, base64Decoding(*source, budget)});
    }
  }
  keepOnly(used);
  bool refused = false;
  for (auto& [index, decoding] : pending) {
    const DecodeOutcome outcome = co_await decoding;
    if (outcome.pastBound) {
      refused = true;
      // Forgotten, so that a layout of fewer pictures tries it again.
      decodedImages().remove(*objects.at(index).source);
    } else if (outcome.image) {
      objects[index].image = *outcome.image;
    } else if (!outcome.error.isEmpty()) {
      qCWarning(lcBadgeLayout).noquote() << QStringLiteral("Error processing image: ") + outcome.error;
    }
  }
  if (refused) throw BadgeLayoutError(BadgeParser::tooManyPicturePixels().toStdString());
  co_return objects;
}

}  // namespace ktr
