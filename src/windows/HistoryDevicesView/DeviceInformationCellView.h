#pragma once
// A device table cell: the receiver's name above its address; a name too
// long for the cell is cut with an ellipsis and shown whole as its tooltip.
// Also the row builder shared by the list view and the history view.

#include <QWidget>

#include <cstdint>

class QLabel;
class ElidedLabel;
class TableRowView;

class DeviceInformationCellView : public QWidget {
    Q_OBJECT
public:
    // The two columns right of the name have fixed widths, so they line up
    // across rows and across the live and history tables.
    static constexpr int kAgeColumnWidth = 150;
    static constexpr int kTrailingColumnWidth = 130;

    explicit DeviceInformationCellView(QWidget *parent = nullptr);
    ElidedLabel *deviceName() const { return m_name; }
    QLabel *deviceIp() const { return m_ip; }

    // A row of `height` pixels: the name and address, then the age column.
    static TableRowView *makeRow(std::int64_t index, int height, const QString &name, const QString &ip,
                                 const QString &age);
    // The row's last column: its Connect button cell or its offline text.
    static void addTrailingCell(TableRowView *row, QWidget *cell);

private:
    ElidedLabel *m_name;
    QLabel *m_ip;
};
