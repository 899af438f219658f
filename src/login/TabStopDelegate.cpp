// Tab-stop rows for the directory and course-page lists.
#include "login/TabStopDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <cmath>

CTabStopDelegate::CTabStopDelegate(int dialogUnits, QObject* parent)
    : QStyledItemDelegate(parent), m_dialogUnits(dialogUnits) {}

qreal CTabStopDelegate::TabStopPixels(const QFont& font) const {
    // The dialog base unit is the average width of the Latin letters.
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    qreal average = QFontMetricsF(font).horizontalAdvance(letters) / letters.size();
    return m_dialogUnits * average / 4.0;
}

void CTabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The style sizes the text area for unexpanded text; the row's text may
    // run on to the item's right edge.
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    textRect.setRight(opt.rect.right());
    const QString text = opt.text;
    opt.text.clear();
    // Background, selection and focus as usual; the text is drawn here.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                 : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                      : QPalette::Inactive;
    QTextOption textOption(Qt::AlignLeft | Qt::AlignVCenter);
    textOption.setWrapMode(QTextOption::NoWrap);
    textOption.setTabStopDistance(TabStopPixels(opt.font));
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(
        group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    painter->setClipRect(textRect);
    painter->drawText(QRectF(textRect), text, textOption);
    painter->restore();
}

int CTabStopDelegate::RowWidth(const QString& text, const QFont& font) const {
    // Wide enough for the text even if every tab jumped a whole interval.
    QString plain = text;
    qsizetype tabs = plain.count(QLatin1Char('\t'));
    plain.remove(QLatin1Char('\t'));
    return QFontMetrics(font).horizontalAdvance(plain) +
           static_cast<int>(static_cast<qreal>(tabs) * TabStopPixels(font)) + 8;
}

void CTabStopDelegate::NoteRow(const QString& text, const QFont& font) {
    // Measuring each row with the font's shaping would cost more than the row itself: the
    // width is summed from the advances of single characters (held for the font), with the
    // tabs expanded to their stops. Kerning only narrows a text, so the sum is never short.
    if (m_noteTab < 0 || m_noteFont != font) {
        m_noteFont = font;
        m_noteTab = TabStopPixels(font);
        const QFontMetricsF metrics(font);
        m_noteMaxChar = metrics.maxWidth();
        for (int c = 0; c < 256; ++c)
            m_noteAdvance[static_cast<std::size_t>(c)] = metrics.horizontalAdvance(QChar(c));
    }
    qreal x = 0;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\t'))
            x = (std::floor(x / m_noteTab) + 1) * m_noteTab;
        else
            x += ch.unicode() < 256 ? m_noteAdvance[ch.unicode()] : m_noteMaxChar;
    }
    m_widest = std::max(m_widest, static_cast<int>(std::ceil(x)) + 8);
}

QSize CTabStopDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    size.setWidth(std::max({size.width(), RowWidth(opt.text, opt.font), m_widest}));
    return size;
}
