pragma Singleton

import QtQuick
import Keltrin.Localization

// The operator's texts in QML: `Tr.t("key")` gives the key's text in the current language (the
// key itself when the table lacks it), and a binding written with it follows every change of
// language. `Tr.faces(font)` gives the faces the language's characters are drawn in.
QtObject {
    readonly property string language: AppLocalizations.languageCode
    readonly property bool rightToLeft: AppLocalizations.rightToLeft

    function t(key) {
        // The revision is read here so that every binding calling t() depends on it: a new table
        // changes it, and the binding asks again.
        if (AppLocalizations.revision < 0)
            return key
        return AppLocalizations.text(key)
    }

    // `font` in the faces the current language is drawn in, its other properties kept; a binding
    // written with it follows every change of language.
    function faces(font) {
        if (AppLocalizations.revision < 0)
            return font
        return AppLocalizations.inLanguageFaces(font)
    }
}
