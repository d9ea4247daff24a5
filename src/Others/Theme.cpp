/*
 * Applies the shared colours and sizes to widgets that the caller has already made, and builds the
 * button row for dialogs.
 */
#include "Others/Theme.h"

#include "Others/FlatButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace Theme {

void styleDialogButton(FlatButton *b, bool primary)
{
    b->setFixedSize(130, 38);
    b->setCornerRadius(19);
    // The primary button has no border, so the border colours set below matter only for the
    // secondary one.
    b->setBorderWidth(primary ? 0 : 1);
    b->setBorderNormalColor(kBorder);
    b->setBorderHighlightColor(kAccent);
    b->setBackgroundNormalColor(primary ? kAccent : QColor(Qt::white));
    b->setBackgroundHighlightColor(primary ? kAccentPressed : kAccent);
    b->setTitleNormalColor(primary ? QColor(Qt::white) : kText);
    b->setTitleHighlightColor(Qt::white);
}

void setWindowBackground(QWidget *window)
{
    window->setAutoFillBackground(true);
    // This is a copy of the palette, so the change takes effect only through setPalette.
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, kWindowBackground);
    window->setPalette(pal);
}

void styleTextLabel(QLabel *label, int pixelSize, bool bold)
{
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    // With size 14 and bold this gives "color: rgb(69, 83, 130); font-size: 14px; font-weight:
    // 600;".
    label->setStyleSheet(QStringLiteral("color: rgb(%1, %2, %3); font-size: %4px;%5")
                             .arg(kText.red())
                             .arg(kText.green())
                             .arg(kText.blue())
                             .arg(pixelSize)
                             .arg(bold ? QStringLiteral(" font-weight: 600;") : QString()));
}

// The equal stretches at both ends centre the pair. The row is returned without a parent, so the
// caller must add it to a layout, which then owns it.
QHBoxLayout *buttonRow(FlatButton *secondary, FlatButton *primary)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    row->addStretch(1);
    row->addWidget(secondary);
    row->addWidget(primary);
    row->addStretch(1);
    return row;
}

} // namespace Theme
