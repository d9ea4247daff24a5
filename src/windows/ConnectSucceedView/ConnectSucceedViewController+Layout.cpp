// The connected view's controls and their layout: a white box with the
// receiver (connected-to, name, address), the quality icon and the settings
// button at the top; the picture and its caption; the preview and cast
// buttons with the cast-source choice under the cast button; the disconnect
// button at the bottom left and the file-share and room-camera buttons at the
// bottom right. Layouts keep every control in place when the window is
// resized; a long receiver name is shortened, never widening the window.
//
// Thread rule: main thread only.
#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include "App/VemoraGlobal.h"
#include "Others/ElidedLabel.h"
#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/SystemInfo.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QVBoxLayout>

namespace {
// Used both for drawing the picture and for fixing its label's size, so the two always match.
constexpr QSize kIllustrationSize(320, 160);
// Shared by the preview and cast buttons, which stand side by side and must be equally large.
constexpr QSize kMainButtonSize(200, 48);
} // namespace

// Builds the controls, then the layouts, then sets the defaults and connects the clicks last. It
// must run once per view: a second call would create a second set of controls, and Qt refuses a
// new layout on a widget that already has one.
void ConnectSucceedViewController::connectSucceed_initViewLabel()
{
    Theme::setWindowBackground(this, Theme::kSurface);

    // Without a chosen device the name and address stay empty and the view is still built in full.
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    const QString name = device ? device->mDevicename() : QString();
    const QString ip = device ? device->mHostIp() : QString();

    connectSucceed_boxView = new QFrame(this);
    // The same string is handed to Theme::fieldFrameStyle below; keep the two equal when renaming.
    connectSucceed_boxView->setObjectName("connectSucceed_boxView");
    connectSucceed_boxView->setAccessibleName(Localized("ConnectSucceed_ConnectToLable"));
    connectSucceed_boxView->setAccessibleDescription("connectSucceed_boxView");
    connectSucceed_boxView->setAttribute(Qt::WA_StyledBackground, true);
    connectSucceed_boxView->setStyleSheet(Theme::fieldFrameStyle("connectSucceed_boxView", 16, Theme::kTrack));
    // Parent of the controls made below, which Qt therefore deletes together with the box. The
    // cast-source menu is the exception and belongs to the view itself.
    QWidget *box = connectSucceed_boxView;

    connectSucceed_connectToLable =
        Theme::makeLabel(box, Localized("ConnectSucceed_ConnectToLable"), "connectSucceed_connectToLable",
                         Theme::kTextSecondary, Theme::kSmallSize);
    connectSucceed_connectDeviceName =
        Theme::makeNameLabel(box, name, "connectSucceed_connectDeviceName", Theme::kTitleSize);
    connectSucceed_connectDeviceIp =
        Theme::makeLabel(box, ip, "connectSucceed_connectDeviceIp", Theme::kTextSecondary, Theme::kSmallSize);
    connectSucceed_signalImage =
        Theme::makeLabel(box, QString(), "connectSucceed_signalImage", Theme::kText, Theme::kSmallSize);
    // The label starts without text, so a screen reader needs this name to announce it.
    connectSucceed_signalImage->setAccessibleName("Connection quality");
    // Keeps the icon's place in the header while the label is still empty; otherwise the row would
    // shift once a picture is set.
    connectSucceed_signalImage->setFixedSize(24, 24);
    connectSucceed_setButton = Theme::makeIconButton(box, QStringLiteral("ic_setting"), QStringLiteral("Settings"),
                                                     "connectSucceed_setButton");

    connectSucceed_imageView =
        Theme::makeLabel(box, QString(), "connectSucceed_imageView", Theme::kText, Theme::kBodySize);
    connectSucceed_imageView->setAccessibleName(Localized("ConnectSucceed_CastButton"));
    connectSucceed_imageView->setPixmap(Theme::castIllustration(kIllustrationSize));
    connectSucceed_imageView->setFixedSize(kIllustrationSize);
    connectSucceed_imageViewLabel = Theme::makeLabel(box, Localized("ConnectSucceed_imageViewLabel"),
                                                     "connectSucceed_imageViewLabel", Theme::kText, Theme::kBodySize);
    connectSucceed_imageViewLabel->setAlignment(Qt::AlignCenter);

    connectSucceed_ifpButton =
        Theme::makeTextButton(box, Localized("ConnectSucceed_IfpButton"), "connectSucceed_ifpButton", "ic_preview",
                              Theme::ButtonForm::Secondary, kMainButtonSize);
    connectSucceed_castButton =
        Theme::makeTextButton(box, Localized("ConnectSucceed_CastButton"), "connectSucceed_castButton",
                              "ic_cast_screen", Theme::ButtonForm::Primary, kMainButtonSize);

    connectSucceed_castSourceLabel =
        Theme::makeLabel(box, Localized("ConnectSucceed_CastSourceLabel"), "connectSucceed_castSourceLabel",
                         Theme::kTextSecondary, Theme::kSmallSize);
    connectSucceed_castSourceButton = new QPushButton(Localized("ConnectSucceed_CastSourceButton"), box);
    connectSucceed_castSourceButton->setAccessibleName(Localized("ConnectSucceed_CastSourceLabel"));
    connectSucceed_castSourceButton->setAccessibleDescription("connectSucceed_castSourceButton");
    connectSucceed_castSourceButton->setCursor(Qt::PointingHandCursor);
    // Makes the button look like plain text that is underlined on hover or focus. Border and
    // padding must stay zero, because updateCastSourceUIPosPack works out the width from the text
    // alone plus 4.
    connectSucceed_castSourceButton->setStyleSheet(
        QStringLiteral("QPushButton { %1 border: none; padding: 0px; text-align: left; }"
                       " QPushButton:hover, QPushButton:focus { text-decoration: underline; }")
            .arg(Theme::textStyle(Theme::kTextMuted, Theme::kSmallSize)));
    connectSucceed_castSourceImgButton =
        Theme::makeIconButton(box, QStringLiteral("ic_arrow_down"), Localized("ConnectSucceed_CastSourceLabel"),
                              "connectSucceed_castSourceImgButton", 24);

    connectSucceed_disconnectButton =
        Theme::makeIconButton(box, QStringLiteral("ic_main_disconnect_normal"),
                              Localized("ConnectSucceed_DisconnectLabel"), "connectSucceed_disconnectButton");
    connectSucceed_disconnectLabel =
        Theme::makeLabel(box, Localized("ConnectSucceed_DisconnectLabel"), "connectSucceed_disconnectLabel",
                         Theme::kText, Theme::kButtonSize);
    // A click on the caption counts as a click on the button, so both lead to the same handler.
    Theme::pressOnCaptionClick(connectSucceed_disconnectLabel, connectSucceed_disconnectButton);
    connectSucceed_fullScreenButton =
        Theme::makeIconButton(box, QStringLiteral("ic_main_control_screen_full_normal"),
                              Localized("ConnectSucceed_FullScreenLabel"), "connectSucceed_fullScreenButton");
    connectSucceed_fullScreenLabel =
        Theme::makeLabel(box, Localized("ConnectSucceed_FullScreenLabel"), "connectSucceed_fullScreenLabel",
                         Theme::kText, Theme::kButtonSize);
    connectSucceed_filzAdoveButton = Theme::makeIconButton(
        box, QStringLiteral("ic_share_file"), QStringLiteral("Share a file"), "connectSucceed_filzAdoveButton");
    connectSucceed_sharedFileLabel =
        Theme::makeNameLabel(box, QString(), "connectSucceed_sharedFileLabel", Theme::kSmallSize);
    // Replaces the name label's own style with the quieter secondary colour; the label still
    // shortens a long file name.
    connectSucceed_sharedFileLabel->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kSmallSize));
    connectSucceed_sharedFileLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Hidden until showSharedFile receives a file name, and hidden again when it receives an empty
    // one.
    connectSucceed_sharedFileLabel->hide();
    connectSucceed_byomBtn = Theme::makeIconButton(box, QStringLiteral("ic_camera_disable"),
                                                   QStringLiteral("Room camera"), "connectSucceed_byomBtn");
    // Starts disabled, and nothing in this method enables it.
    connectSucceed_byomBtn->setEnabled(false);

    // Kept hidden: the connected view's full-screen button does nothing, and
    // these offer nothing on this system.
    connectSucceed_masterControlButton =
        Theme::makeIconButton(box, QString(), "Master control", "connectSucceed_masterControlButton");
    connectSucceed_volumeAdjustButton =
        Theme::makeIconButton(box, QString(), "Volume", "connectSucceed_volumeAdjustButton");
    connectSucceed_volumeBackGroundImage =
        Theme::makeLabel(box, QString(), "connectSucceed_volumeBackGroundImage", Theme::kText, Theme::kSmallSize);
    connectSucceed_volumeAdjustSlider = new QSlider(Qt::Horizontal, box);
    connectSucceed_volumeAdjustSlider->setAccessibleName("Volume");
    connectSucceed_volumeAdjustSlider->setAccessibleDescription("connectSucceed_volumeAdjustSlider");
    for (QWidget *w :
         std::initializer_list<QWidget *>{connectSucceed_fullScreenButton, connectSucceed_fullScreenLabel,
                                          connectSucceed_masterControlButton, connectSucceed_volumeAdjustButton,
                                          connectSucceed_volumeBackGroundImage, connectSucceed_volumeAdjustSlider})
        w->hide();

    // The menu belongs to the view and its actions belong to the menu, so none of them needs
    // deleting by hand.
    connectSucceed_castSourceMenu = new QMenu(this);
    connectSucceed_castFromMainScreen =
        connectSucceed_castSourceMenu->addAction(Localized("ConnectSucceed_CastSourceButton"));
    connectSucceed_castFromExpandScreen =
        connectSucceed_castSourceMenu->addAction(Localized("ConnectSucceed_CastFromExpandScreen"));
    connectSucceed_castFromAppWindow =
        connectSucceed_castSourceMenu->addAction(Localized("ConnectSucceed_CastFromAppWindow"));
    // No QActionGroup joins the actions, so Qt does not untick one when another is picked; code
    // that changes the source has to keep the ticks in step.
    for (QAction *a :
         {connectSucceed_castFromMainScreen, connectSucceed_castFromExpandScreen, connectSucceed_castFromAppWindow})
        a->setCheckable(true);
    // Matches the source type 0 set further down; change the two together.
    connectSucceed_castFromMainScreen->setChecked(true);

    // A typed-address connection to a receiver without a name shows the
    // address in the name's place.
    if (VemoraGlobal::getIsConnectByIp() && (name.isEmpty() || name == " ")) {
        // A name of one single space counts as no name, but two spaces would still be shown. The
        // address then takes over the title size. When the connection was not made by address, an
        // empty name leaves both labels as they are.
        connectSucceed_connectDeviceName->hide();
        connectSucceed_connectDeviceIp->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kTitleSize, true));
    }

    // ---- Layout ----
    QHBoxLayout *header =
        Theme::headerRow(connectSucceed_connectToLable, connectSucceed_connectDeviceName,
                         connectSucceed_connectDeviceIp, {connectSucceed_signalImage, connectSucceed_setButton});

    // Under the cast button, starting 10 points to its right: label, 5
    // points, the choice, 3 points, the image button.
    auto *source = new QHBoxLayout;
    source->setContentsMargins(10, 0, 0, 0);
    // With no automatic spacing, the 5 and 3 added below are the whole gaps between the three
    // controls.
    source->setSpacing(0);
    source->addWidget(connectSucceed_castSourceLabel);
    source->addSpacing(5);
    source->addWidget(connectSucceed_castSourceButton);
    source->addSpacing(3);
    source->addWidget(connectSucceed_castSourceImgButton);
    // Takes up the spare width, so the line stays packed at the left instead of spreading out
    // under the button.
    source->addStretch(1);
    auto *castColumn = new QVBoxLayout;
    castColumn->setSpacing(8);
    castColumn->addWidget(connectSucceed_castButton);
    castColumn->addLayout(source);
    auto *ifpColumn = new QVBoxLayout;
    ifpColumn->setSpacing(8);
    ifpColumn->addWidget(connectSucceed_ifpButton);
    // The cast column is taller because of its source line. This stretch fills the difference, so
    // the preview button stays at the top, level with the cast button.
    ifpColumn->addStretch(1);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(24);
    // Equal stretches on both sides keep the pair of buttons centred at any window width.
    actions->addStretch(1);
    actions->addLayout(ifpColumn);
    actions->addLayout(castColumn);
    actions->addStretch(1);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addWidget(connectSucceed_disconnectButton);
    footer->addWidget(connectSucceed_disconnectLabel);
    footer->addSpacing(18);
    // The hidden controls are laid out as well: a box layout gives a hidden widget no room, so
    // they leave no hole, and they would appear in their proper place if shown.
    footer->addWidget(connectSucceed_fullScreenButton);
    footer->addWidget(connectSucceed_fullScreenLabel);
    // Pushes what follows to the right edge. While the shared-file label is hidden, this stretch
    // takes all the spare width.
    footer->addStretch(1);
    footer->addWidget(connectSucceed_masterControlButton);
    footer->addWidget(connectSucceed_volumeAdjustButton);
    footer->addWidget(connectSucceed_volumeBackGroundImage);
    footer->addWidget(connectSucceed_volumeAdjustSlider);
    // Weighs 2 against the gap's 1, so a visible file name gets the larger part of the spare
    // width. Its text is aligned right and so ends next to the share button.
    footer->addWidget(connectSucceed_sharedFileLabel, 2);
    footer->addWidget(connectSucceed_filzAdoveButton);
    footer->addWidget(connectSucceed_byomBtn);

    auto *boxLayout = new QVBoxLayout(connectSucceed_boxView);
    boxLayout->setContentsMargins(28, 22, 22, 18);
    // Gaps in the box come only from the explicit spacings and stretches below.
    boxLayout->setSpacing(0);
    boxLayout->addLayout(header);
    // The three stretches share the spare height 2:1:2, above the picture, below its caption and
    // above the footer. With 100 pixels to spare they get about 40, 20 and 40.
    boxLayout->addStretch(2);
    boxLayout->addWidget(connectSucceed_imageView, 0, Qt::AlignHCenter);
    boxLayout->addSpacing(12);
    boxLayout->addWidget(connectSucceed_imageViewLabel);
    boxLayout->addStretch(1);
    // A fixed gap that remains when a low window squeezes the stretch before it to nothing.
    boxLayout->addSpacing(16);
    boxLayout->addLayout(actions);
    boxLayout->addStretch(2);
    boxLayout->addLayout(footer);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 24);
    outer->addWidget(connectSucceed_boxView);

    // The source type is global and may still hold an earlier choice, so each new view sets it
    // back to match the ticked menu entry. With 0, startCastOperator also skips its check for a
    // free output, which it makes only for type 1.
    VemoraGlobal::setCastSourceType(0);
    // Runs after the button has its title and style, since both decide the measured width.
    updateCastSourceUIPosPack();
    // The cast-source choice exists only on the versions with screen capture.
    const bool castSourceShown = Platform::SystemInfo::osAtLeast(10, 14);
    // The label and its two buttons share one condition, so none of them is left standing alone;
    // when hidden, the line takes no room under the cast button.
    for (QWidget *w : std::initializer_list<QWidget *>{connectSucceed_castSourceLabel, connectSucceed_castSourceButton,
                                                       connectSucceed_castSourceImgButton})
        w->setVisible(castSourceShown);
    // Also global, and reset here so that a value from an earlier view does not stay beside the
    // newly disabled room-camera button.
    VemoraGlobal::setByomState(-1);

    // The view is the context object of these connections, so Qt drops them when it is destroyed
    // and no lambda runs with a dead pointer.
    connect(connectSucceed_castButton, &QPushButton::clicked, this, [this] { connectSucceed_castButtonClickAction(); });
    connect(connectSucceed_ifpButton, &QPushButton::clicked, this, [this] { connectSucceed_ifpButtonClickAction(); });
    connect(connectSucceed_filzAdoveButton, &QPushButton::clicked, this,
            [this] { connectSucceed_filzAdoveButtonClickAction(); });
    connect(connectSucceed_disconnectButton, &QPushButton::clicked, this,
            [this] { connectSucceed_disconnectButtonClickAction(); });
    connect(connectSucceed_castSourceButton, &QPushButton::clicked, this,
            [this] { connectSucceed_castSourceButtonClickAction(); });
    connect(connectSucceed_castSourceImgButton, &QPushButton::clicked, this,
            [this] { connectSucceed_castSourceImgButtonClickAction(); });
    connect(connectSucceed_setButton, &QPushButton::clicked, this, [this] { setButtonClickAction(); });
    connect(connectSucceed_byomBtn, &QPushButton::clicked, this, [this] { connectSucceed_byomBtnClickAction(); });
    // triggered comes from a user's pick and not from setChecked, so the default tick set above
    // does not run a handler.
    connect(connectSucceed_castFromMainScreen, &QAction::triggered, this,
            [this] { connectSucceed_castFromMainScreenItemClickAction(); });
    connect(connectSucceed_castFromExpandScreen, &QAction::triggered, this,
            [this] { connectSucceed_castFromExpandScreenItemClickAction(); });
}

// The width is fixed, so this must be called again after each change of the button's title;
// otherwise a longer title would be cut off.
void ConnectSucceedViewController::updateCastSourceUIPosPack()
{
    // The choice's width follows its title; the layout places the line.
    connectSucceed_castSourceButton->ensurePolished();
    // Polishing first matters because the style sheet's font is applied only then; before it, the
    // metrics could belong to the default font. The 4 is a small reserve: a title measuring 96
    // pixels gives a button 100 wide.
    connectSucceed_castSourceButton->setFixedWidth(
        connectSucceed_castSourceButton->fontMetrics().horizontalAdvance(connectSucceed_castSourceButton->text()) + 4);
}
