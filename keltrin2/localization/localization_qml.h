#pragma once

namespace ktr {

// Makes the localization known to QML under `Keltrin` 1.0: the singletons `Tr` (texts by key:
// `Tr.t("key")`, plus `Tr.language` and `Tr.rightToLeft`) and `AppLocalizations`. The
// application's start-up calls it before the root loads; a test that loads QML using Tr calls it
// first. Idempotent.
void registerLocalizationQmlTypes();

}  // namespace ktr
