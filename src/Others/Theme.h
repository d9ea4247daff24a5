#pragma once
// The shared look of the client's small windows: the window background, the
// text and accent colours, and the two dialog button styles.
//
// Thread rule: main thread only (widgets).

#include <QColor>

class FlatButton;
class QHBoxLayout;
class QLabel;
class QWidget;

namespace Theme {
inline const QColor kWindowBackground(246, 248, 253);
inline const QColor kText(69, 83, 130);
inline const QColor kAccent(250, 95, 51);
inline const QColor kAccentPressed(230, 80, 40);
inline const QColor kBorder(212, 217, 230);

// 130 x 38, round ends. Primary: accent background, white title; secondary:
// white with a border, accent when pressed.
void styleDialogButton(FlatButton *button, bool primary);
// Fills the window with the shared background colour.
void setWindowBackground(QWidget *window);
// A centred, wrapping plain-text label in the text colour.
void styleTextLabel(QLabel *label, int pixelSize, bool bold = false);
// The dialog's button row: the secondary button left of the primary one,
// the pair centred.
QHBoxLayout *buttonRow(FlatButton *secondary, FlatButton *primary);
} // namespace Theme
