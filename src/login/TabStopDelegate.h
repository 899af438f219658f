#pragma once
// Draws list rows with their tabs expanded to a repeated tab stop, so the
// "Name\tStatus\tLocation" columns line up as in a list box with tab stops.
// The item text itself stays exactly as formed.
#include <QStyledItemDelegate>

class CTabStopDelegate : public QStyledItemDelegate {
public:
    // `dialogUnits`: the tab-stop interval in horizontal dialog units
    // (a quarter of the font's average character width each).
    CTabStopDelegate(int dialogUnits, QObject* parent);

    // The interval in pixels for a font.
    qreal TabStopPixels(const QFont& font) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_dialogUnits;
};
