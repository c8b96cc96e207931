#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "keltrin2/credential_input/multi_scan_service.h"
#include "keltrin2/model/badge_scan_data.h"
#include "keltrin2/model/shared_values.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// The camera flows of the scan options: a barcode or an identity document's machine-readable
// zone becomes a badge read, routed by the mode of the screen that asked. A flow started while
// another runs is not refused; each goes on only while the screen that started it is still there.
// UI thread only.
namespace scan_options {

// `text` through the reader profile's filter of `type` (read afresh on every call).
QString applyRegexFilter(const QString& text, RegexType type = RegexType::barcode);
// Every non-overlapping match of `pattern` (ECMAScript, case-sensitive) in `text`, left to
// right, joined; `text` unchanged when the pattern does not compile.
QString applyRegexPattern(const QString& text, const QString& pattern);

// In entry or exit mode, the preference "enable_vehicle_multi_scan"; false in every other mode.
bool isVehicleMultiScanEnabled(Mode mode);
// The modes whose camera reads open the validation screen.
bool shouldNavigateToValidation(Mode mode);

// The barcode flow: the camera, its text, the document or badge it stands for.
QCoro::Task<void> doBarcodeScan(Mode mode);
QCoro::Task<void> processBarcodeData(QString text, Mode mode);
// The machine-readable-zone flow.
QCoro::Task<void> doMultiScan(Mode mode);
QCoro::Task<void> processMultiScanMrzResult(MrzScanResult result, Mode mode);

// Where a camera read goes in `mode`. `visitorData` is what a new visitor registration starts
// with when none is open.
void routeScan(const BadgeScanData& scan, Mode mode, const QVariantMap& visitorData);

}  // namespace scan_options
}  // namespace ktr
