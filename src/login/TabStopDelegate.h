#pragma once
// Draws list rows with their tabs expanded to a repeated tab stop, so the
// "Name\tStatus\tLocation" columns line up as in a list box with tab stops.
// The item text itself stays exactly as formed.
#include <QFont>
#include <QStyledItemDelegate>
#include <array>

class CTabStopDelegate : public QStyledItemDelegate {
public:
    // `dialogUnits`: the tab-stop interval in horizontal dialog units
    // (a quarter of the font's average character width each).
    CTabStopDelegate(int dialogUnits, QObject* parent);

    // The interval in pixels for a font.
    qreal TabStopPixels(const QFont& font) const;
    // The width a row's text takes with its tabs expanded.
    int RowWidth(const QString& text, const QFont& font) const;
    // Rows of uniform size take the size of one of them; the list's widest row
    // is noted here as rows come, so every row is wide enough to scroll to its end.
    void NoteRow(const QString& text, const QFont& font);
    void ForgetRows() { m_widest = 0; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_dialogUnits;
    int m_widest = 0;
    // NoteRow's measures of the font it was last given.
    QFont m_noteFont;
    qreal m_noteTab = -1;
    qreal m_noteMaxChar = 0;
    std::array<qreal, 256> m_noteAdvance{};
};
