#pragma once
// The row of the device tables: a white card inset 10 points horizontally
// and 5 vertically with a corner radius of 10, and a 1.5-point separator in
// RGB (235, 235, 235) at the bottom (and at the top of the first row).

#include <QWidget>

#include <cstdint>

class TableRowView : public QWidget {
    Q_OBJECT
public:
    explicit TableRowView(std::int64_t rowIndex, QWidget *parent = nullptr);
    std::int64_t rowIndex() const { return m_rowIndex; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::int64_t m_rowIndex;
};
