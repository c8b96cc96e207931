import QtQuick
import QtQuick.Controls

// Every text that comes from outside the reader's own tables (server, database, badge, document)
// is shown through this label: as plain text, never as markup that could draw, link or fetch.
Label {
    id: label
    textFormat: Text.PlainText
    onTextFormatChanged: if (label.textFormat !== Text.PlainText) label.textFormat = Text.PlainText
}
