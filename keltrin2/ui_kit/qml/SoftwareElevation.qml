import QtQuick

// Material's raised look for Qt Quick's software renderer. Material draws an elevated control
// (app bar, dialog, drawer, menu, button, pane...) through an effect whose last step is a shader,
// and the software renderer draws no shaders: the control would vanish. Here the control is
// drawn from its layer's picture as a plain texture, over a shadow made of a few translucent
// rounded rectangles stepping out from its outline, deeper and softer as it rises. The
// properties are those Material sets on its own effect. Without a source it is a shadow alone,
// laid under an item of the same size, in the caller's colour and corners.
Item {
    id: effect

    // The layer's texture source, set by the layer.
    property var source
    property int elevation: 0
    // The control spans its parent's width (height): its shadow runs straight to the edges
    // instead of rounding at the corners.
    property bool fullWidth: false
    property bool fullHeight: false
    // The colour of each of the four steps: where they all lie over each other, right under the
    // control's edge, the shadow is about four times as deep (black at 4 %: some 15 %).
    property color stepColor: Qt.rgba(0, 0, 0, 0.04)

    readonly property Item sourceItem: source ? source.sourceItem : null

    readonly property int level: Math.max(0, Math.min(elevation, 24))
    // How far the shadow falls below the control, and how far it spreads around it.
    readonly property real drop: level === 0 ? 0 : Math.ceil(level / 2)
    readonly property real spread: level === 0 ? 0 : Math.min(2 + level, 14)
    property real corner: sourceItem && sourceItem.radius !== undefined ? sourceItem.radius : 0

    Repeater {
        // Four steps, the outermost the faintest. Light falls from above: the shadow reaches
        // further below the control than beside it, and hardly above it.
        model: effect.level > 0 ? 4 : 0

        Rectangle {
            readonly property real grow: effect.spread * (4 - index) / 4
            readonly property real side: effect.fullWidth ? 0 : grow / 2
            readonly property real above: effect.fullHeight ? 0 : grow / 4

            x: -side
            y: effect.drop - above
            width: effect.width + 2 * side
            height: effect.height + (effect.fullHeight ? 0 : above + grow)
            radius: effect.corner + side
            color: effect.stepColor
        }
    }

    ShaderEffectSource {
        width: effect.width
        height: effect.height
        sourceItem: effect.sourceItem
        hideSource: true
        smooth: effect.source ? effect.source.smooth : true
    }
}
