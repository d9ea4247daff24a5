#include "Others/Theme.h"

#include "Others/FlatButton.h"

#include <QWidget>

namespace Theme {

void styleDialogButton(FlatButton *b, bool primary)
{
    b->setFixedSize(130, 38);
    b->setCornerRadius(19);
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
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, kWindowBackground);
    window->setPalette(pal);
}

} // namespace Theme
