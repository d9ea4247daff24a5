#pragma once
// The one look of every window: the brand colours, the text sizes, the
// button forms (primary, secondary, icon), the drawn images of the buttons
// and the style-sheet fragments the views share. A colour or a button form is
// named here and nowhere else.
//
// Thread rule: main thread only (widgets, pixmaps).

#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>

#include <initializer_list>

class ElidedLabel;
class FlatButton;
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace Theme {
// ---- Brand colours -------------------------------------------------------------
inline const QColor kWindowBackground(246, 248, 253); // window content, hover of a row
inline const QColor kSurface(255, 255, 255);          // boxes, cards, fields
inline const QColor kText(69, 83, 130);               // titles and body text
inline const QColor kTextSecondary(140, 148, 170);    // captions, addresses, ages
inline const QColor kTextMuted(162, 169, 192);        // choices shown as values
inline const QColor kTextDisabled(180, 186, 200);     // offline rows
inline const QColor kAccent(250, 95, 51);             // primary actions, warnings
inline const QColor kAccentPressed(230, 80, 40);
inline const QColor kBorder(212, 217, 230);
inline const QColor kTrack(234, 236, 244);     // spinner ring, progress groove
inline const QColor kSeparator(235, 235, 235); // list row separators
inline const QColor kShade(234, 238, 248);     // lower end of the background gradient
inline const QColor kHistoryBackground(244, 246, 246);
inline const QColor kRing(220, 225, 240);  // the search image's rings
inline const QColor kActive(46, 125, 246); // a device in use (room camera on)
inline const QColor kIconDisabled(200, 204, 214);
inline const QColor kBrand(31, 122, 255); // the application icon
inline const QColor kTrayInk(64, 64, 64); // the idle status item
inline const QColor kSignalGood(46, 184, 92);
inline const QColor kSignalFair(242, 177, 27);
inline const QColor kSignalPoor(229, 72, 59);
inline const QColor kSignalEmpty(208, 212, 220);

// ---- Text sizes (pixels) --------------------------------------------------------
constexpr int kTitleSize = 18;
constexpr int kNameSize = 16;
constexpr int kBodySize = 15;
constexpr int kButtonSize = 14;
constexpr int kNoteSize = 14;
constexpr int kSmallSize = 13;
constexpr int kCaptionSize = 12;

// ---- Style-sheet fragments -------------------------------------------------------------
// "rgb(r, g, b)" of a colour, for style sheets.
QString css(const QColor &colour);
// "color: ...; font-size: ...px;" and the weight.
QString textStyle(const QColor &colour, int pixelSize, bool bold = false);
// A borderless glyph or icon button in the text colour (settings, refresh).
QString flatButtonStyle(int pixelSize);
// The round accent arrow button of the IP-or-PIN field.
QString roundAccentButtonStyle(int radius, int pixelSize);
// A white rounded frame with a border, for a field's frame named objectName.
QString fieldFrameStyle(const QString &objectName, int radius, const QColor &border = kBorder);
// A borderless white line edit in the text colour.
QString lineEditStyle(int pixelSize);

// ---- Button forms ---------------------------------------------------------------------
// Text buttons are flat buttons with round ends: Primary has the accent
// background and a white title, Secondary is white with a border and turns
// accent when pressed.
enum class ButtonForm { Primary, Secondary };
void styleButton(FlatButton *button, ButtonForm form, QSize size);
// 130 x 38: the dialogs' pair.
void styleDialogButton(FlatButton *button, bool primary);
// The icon form: an image-only button without a frame, tinted on hover and
// press; its name is the accessible
// name and the tooltip. Images keep their own colours (the camera's state).
// The object name (a button's identifier) is left alone.
void styleIconButton(QAbstractButton *button, const QString &imageName, const QString &name, int side = 40,
                     int imageSide = 24);
// Shows another image on an icon button (pause and resume, the camera's
// state); the object name becomes the image's name.
void setButtonImage(QAbstractButton *button, const QString &imageName);

// ---- Outlets ---------------------------------------------------------------------------------
// Each takes the outlet name as its accessible description.
// A plain-text label in the colour and size.
QLabel *makeLabel(QWidget *parent, const QString &text, const char *outlet, const QColor &colour, int pixelSize,
                  bool bold = false);
// A text button of the form with its image before the title, at least
// minSize and wide enough for image and title; its title is its accessible name.
FlatButton *makeTextButton(QWidget *parent, const QString &title, const char *outlet, const QString &imageName,
                           ButtonForm form, QSize minSize);
// An icon-only button (styleIconButton) named after its image.
QPushButton *makeIconButton(QWidget *parent, const QString &imageName, const QString &name, const char *outlet,
                            int side = 40);
// A one-line bold name in the text colour, shortened with an ellipsis and
// whole in its tooltip.
ElidedLabel *makeNameLabel(QWidget *parent, const QString &text, const char *outlet, int pixelSize);
// The top row of the session views: caption, name and detail stacked on the
// left, the trailing controls (quality image, settings) at the top right.
QHBoxLayout *headerRow(QLabel *caption, QLabel *name, QLabel *detail, std::initializer_list<QWidget *> trailing);
// A click on the caption presses the button, so an image and its caption
// act as one control.
void pressOnCaptionClick(QLabel *caption, QAbstractButton *button);

// ---- Drawn images -------------------------------------------------------------------------
// The buttons' images by resource name, drawn in `ink` (the text colour by
// default): "ic_setting", "ic_refresh", "ic_share_file", "ic_main_disconnect_normal",
// "ic_main_control_screen_full_normal", "ic_share_pause_normal",
// "ic_share_play_normal", "ic_share_stop_normal", "ic_arrow_down",
// "ic_cast_screen", "ic_preview", "ic_camera_open", "ic_camera_close",
// "ic_camera_disable". An unknown name gives a null icon.
QIcon icon(const QString &imageName, const QColor &ink = kText);
// The connected view's picture: a laptop casting to a room display.
QPixmap castIllustration(QSize size);

// ---- Windows --------------------------------------------------------------------------------
// Fills the window with the shared background colour.
void setWindowBackground(QWidget *window, const QColor &colour = kWindowBackground);
// A centred, wrapping plain-text label in the text colour.
void styleTextLabel(QLabel *label, int pixelSize, bool bold = false);
// The dialog's button row: the secondary button left of the primary one,
// the pair centred.
QHBoxLayout *buttonRow(FlatButton *secondary, FlatButton *primary);
// A thin accent bar on the track colour, range 0..1000, no text.
void styleProgressBar(QProgressBar *bar);
} // namespace Theme
