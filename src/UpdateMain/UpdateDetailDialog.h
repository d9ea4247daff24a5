/*
 * A dialog around one label, whose text setUpdateDetails replaces on each call.
 */
#pragma once
// The launch-time update dialog.

#include <QDialog>

class QLabel;

class UpdateDetailDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDetailDialog();
    void setUpdateDetails(const QString &text);

private:
    QLabel *m_updateDetails;
};
