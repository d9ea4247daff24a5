/*
 * Shows one label in a dialog; PlainText keeps Qt from reading markup in the update text as rich
 * text.
 */
#include "UpdateMain/UpdateDetailDialog.h"

#include <QLabel>
#include <QVBoxLayout>

UpdateDetailDialog::UpdateDetailDialog() : m_updateDetails(new QLabel(this))
{
    setWindowTitle("Update");
    m_updateDetails->setTextFormat(Qt::PlainText);
    (new QVBoxLayout(this))->addWidget(m_updateDetails);
}

void UpdateDetailDialog::setUpdateDetails(const QString &text) { m_updateDetails->setText(text); }
