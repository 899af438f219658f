#pragma once
// The whiteboard window's two palettes: a column of 20-pixel rows with an icon each, the tools
// on the left of the canvas and the colours on its right.
#include <QFrame>
#include <functional>

class QPainter;

// A column of 20-pixel rows with an icon each and a frame round the selected row.
class CWbPalette : public QFrame {
public:
    CWbPalette(QWidget* parent, int rows, std::function<void(int row)> onRow,
               std::function<void(QPainter&, int row, QRect)> drawIcon);
    int SelectedRow() const { return m_selectedRow; }
    void SelectRow(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_rows;
    int m_selectedRow = 0;
    std::function<void(int)> m_onRow;
    std::function<void(QPainter&, int, QRect)> m_drawIcon;
};

// Draws the palettes' icons: the seven tools, and a square of each colour.
void DrawToolIcon(QPainter& p, int row, QRect box);
void DrawColorIcon(QPainter& p, int row, QRect box);
