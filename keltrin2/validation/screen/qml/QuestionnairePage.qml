import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The questionnaire a holder answers before passing: the holder's photo and name, then one row
// per question, one under another, with a thin divider after each; while the questions load a
// progress indicator, and in their place the failure in red, or "no data available" when there
// is no question. The answers live in the state (a QuestionnaireState), so a reload keeps what
// was typed.
Rectangle {
    id: root
    objectName: "questionnairePage"

    property var questionnaire: null
    // The validation result's view: the holder's photo and name.
    property var view: ({})
    readonly property string listState: questionnaire ? questionnaire.listState : "loading"

    color: "white"

    // A tap beside the fields hides the keyboard.
    MouseArea {
        anchors.fill: parent
        onClicked: root.forceActiveFocus()
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 8

            Rectangle {
                objectName: "questionnaireHeader"
                width: parent.width
                height: 96
                color: "#F5F5F5"
                radius: 8
                Row {
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 16
                    UserPhoto {
                        width: 80
                        height: 80
                        size: 80
                        picture: root.view.picture !== undefined ? root.view.picture : null
                        placeholder: root.view.placeholder !== undefined ? root.view.placeholder
                                                                          : "assets/images/unknown_user.png"
                        genderFilter: root.view.genderFilter === true
                        gender: root.view.gender !== undefined ? root.view.gender : -1
                    }
                    PlainLabel {
                        objectName: "questionnaireName"
                        width: parent.width - 96
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.view.nameText !== undefined ? root.view.nameText.replace(/\n/g, " ") : ""
                        font.bold: true
                        font.pixelSize: 22
                        elide: Text.ElideRight
                    }
                }
            }

            LoadingPlaceholder {
                objectName: "questionnaireLoading"
                width: parent.width
                visible: root.listState === "loading"
            }
            PlainLabel {
                objectName: "questionnaireError"
                width: parent.width
                visible: root.listState === "error"
                text: Tr.t("error_") + " " + (root.questionnaire ? root.questionnaire.errorText : "")
                color: Theme.red
                font.pixelSize: 18
                wrapMode: Text.Wrap
            }
            MessagePlaceholder {
                objectName: "questionnaireNoData"
                width: parent.width
                visible: root.listState === "empty"
                text: Tr.t("no_data_available")
            }

            Repeater {
                model: root.questionnaire && root.listState === "list" ? root.questionnaire.questions : []
                delegate: Column {
                    id: entry
                    required property var modelData
                    readonly property string kind: modelData.kind
                    width: column.width
                    spacing: 8
                    visible: kind !== "none"

                    CheckRow {
                        objectName: "question_" + entry.modelData.id
                        visible: entry.kind === "boolean"
                        width: parent.width
                        label: entry.modelData.prompt
                        required: entry.modelData.required
                        checked: entry.modelData.answer === true
                        onToggled: value => root.questionnaire.setAnswer(entry.modelData.id, value)
                    }

                    Item {
                        visible: entry.kind === "string" || entry.kind === "integer" || entry.kind === "double"
                        width: parent.width
                        height: visible ? field.implicitHeight : 0
                        RequiredLabel {
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width / 2 - 8
                            label: entry.modelData.prompt
                            required: entry.modelData.required
                        }
                        KtrTextField {
                            id: field
                            objectName: "question_" + entry.modelData.id
                            anchors.right: parent.right
                            width: parent.width / 2
                            outlined: true
                            text: entry.modelData.text
                            inputMethodHints: entry.kind === "string" ? Qt.ImhNone
                                              : entry.kind === "integer" ? Qt.ImhDigitsOnly : Qt.ImhFormattedNumbersOnly
                            validator: RegularExpressionValidator {
                                regularExpression: entry.kind === "integer" ? /^\d*$/
                                                   : entry.kind === "double" ? /^\d*\.?\d*$/ : /.*/
                            }
                            onTextEdited: root.questionnaire.setText(entry.modelData.id, text)
                            keyboardAction: "next"
                        }
                    }

                    YesNoRow {
                        objectName: "question_" + entry.modelData.id
                        visible: entry.kind === "radioButton"
                        width: parent.width
                        label: entry.modelData.prompt
                        required: entry.modelData.required
                        yesText: Tr.t("yes")
                        noText: Tr.t("no")
                        value: entry.modelData.answer
                        onChosen: yes => root.questionnaire.setAnswer(entry.modelData.id, yes)
                    }

                    KtrButton {
                        id: denyButton
                        objectName: "question_" + entry.modelData.id
                        visible: entry.kind === "denyButton"
                        width: parent.width
                        minimumHeight: 50
                        text: entry.modelData.prompt.toUpperCase()
                        foregroundColor: "#D32F2F"
                        textFont: Qt.font({ pixelSize: 16, bold: true })
                        // The server's words: plain text.
                        contentItem: PlainLabel {
                            text: denyButton.text
                            font: denyButton.font
                            color: denyButton.foregroundColor
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                        }
                        onClicked: root.questionnaire.askDeny(entry.modelData.id)
                    }

                    RequiredLabel {
                        objectName: "question_" + entry.modelData.id
                        visible: entry.kind === "displayText"
                        width: parent.width
                        label: entry.modelData.prompt
                        required: entry.modelData.required
                        bold: true
                    }

                    Rectangle {
                        width: parent.width
                        height: 1
                        color: "#BDBDBD"
                    }
                }
            }
        }
    }

    AlertDialog {
        id: denyDialog
        objectName: "questionnaireDenyDialog"
        dismissible: false
        title: root.questionnaire ? root.questionnaire.title : ""
        message: Tr.t("questionnaire_deny_message")
        textPositive: Tr.t("yes")
        textNegative: Tr.t("no")
        onChosen: choice => root.questionnaire.answerDeny(choice === 0)
    }

    AlertDialog {
        id: skipDialog
        objectName: "questionnaireSkipDialog"
        dismissible: false
        title: root.questionnaire ? root.questionnaire.title : ""
        message: Tr.t("questionnaire_skip_message")
        textPositive: Tr.t("yes")
        textNegative: Tr.t("no")
        onChosen: choice => root.questionnaire.answerSkip(choice === 0)
    }

    // Each question asked opens its dialog once; its answer (or its closing) answers the state.
    function showDialogs() {
        if (!questionnaire)
            return
        if (questionnaire.denyAsked !== -1 && !denyDialog.visible) {
            denyDialog.answered = false
            denyDialog.open()
        }
        if (questionnaire.skipAsked && !skipDialog.visible) {
            skipDialog.answered = false
            skipDialog.open()
        }
    }
    Connections {
        target: root.questionnaire
        function onDialogsChanged() { root.showDialogs() }
    }
    Component.onCompleted: showDialogs()
}
