// Messages tab layout; its buttons come out as signals.
#include "messages/MessagesPage.h"

#include "app/Controls.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {
// The columns of a row ("%d\t%s\t%s\t%s\t%d\t%d\t%d"): number, the
// recipients, the sender ("From:"), the subject and the three attachment
// counts. The recipients always include the user, so their column shows the
// message's date instead (MessageDateTextOfRow).
struct Column {
    const char* title;
    int width;
};
constexpr Column kColumns[] = {{"No.", 60},         {"Date", 150},  {"From", 100}, {"Subject", 220},
                               {"Whiteboards", 86}, {"Sounds", 60}, {"Files", 50}};
constexpr int kDateColumn = 1;
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// Draws each tab-separated field of a row in its header column, so the
// columns line up under their headings whatever the fields hold. The item
// text stays exactly the row as formed. An unread message's row is drawn in
// bold behind a dot. Whether a row is unread, and its date, are asked of the
// page's row details as the row is drawn, so the rows carry nothing but their
// text (a list of thousands is listed at the speed of its rows).
class CColumnDelegate : public QStyledItemDelegate {
public:
    CColumnDelegate(QHeaderView* header, const std::function<QString(int)>& dateOfRow,
                    const std::function<bool(std::int32_t)>& isUnread, QObject* parent)
        : QStyledItemDelegate(parent), m_header(header), m_dateOfRow(dateOfRow),
          m_isUnread(isUnread) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        QStringList fields = opt.text.split(QLatin1Char('\t'));
        if (fields.size() > kDateColumn && m_dateOfRow)
            fields[kDateColumn] = m_dateOfRow(index.row());
        opt.text.clear();
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        const QPalette::ColorGroup group =
            opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        const QColor ink = opt.palette.color(
            group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
        const bool unread = !fields.isEmpty() && m_isUnread && m_isUnread(fields[0].toInt());
        painter->save();
        QFont font = opt.font;
        font.setBold(unread);
        painter->setFont(font);
        const QFontMetrics metrics(font);
        constexpr int kPad = 3;
        const int mark = metrics.height() / 3;
        if (unread) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink);
            painter->drawEllipse(QRect(opt.rect.x() + m_header->sectionPosition(0) + kPad,
                                       opt.rect.center().y() - mark / 2, mark, mark));
        }
        painter->setPen(ink);
        for (int i = 0; i < fields.size() && i < kColumnCount; ++i) {
            // A field with a tab of its own keeps it inside the last column.
            const QString text =
                i + 1 == kColumnCount ? fields.mid(i).join(QLatin1Char(' ')) : fields[i];
            // The number column leaves room for the mark before the number.
            const int indent = i == 0 ? mark + kPad : 0;
            QRect cell(opt.rect.x() + m_header->sectionPosition(i) + kPad + indent, opt.rect.y(),
                       m_header->sectionSize(i) - 2 * kPad - indent, opt.rect.height());
            painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(text, Qt::ElideRight, cell.width()));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(m_header->length());
        return size;
    }

private:
    QHeaderView* m_header;
    // The page's, which it may set after the delegate is made.
    const std::function<QString(int)>& m_dateOfRow;
    const std::function<bool(std::int32_t)>& m_isUnread;
};
} // namespace

CMessagesPage::CMessagesPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Messages:"), this));
    m_list = Tag(new QListWidget(this), 1025, QStringLiteral("Messages:"));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setAccessibleDescription(QStringLiteral("Your stored messages"));
    // Every row has the same height and width, so the list need not
    // measure each one.
    m_list->setUniformItemSizes(true);
    // The headings over the columns of the rows.
    auto* headings = new QStandardItemModel(0, kColumnCount, this);
    // The headings take 1030, an ID this page leaves free.
    m_header = Tag(new QHeaderView(Qt::Horizontal, this), 1030, QStringLiteral("Message columns"));
    m_header->setModel(headings);
    m_header->setAccessibleDescription(
        QStringLiteral("Number, date, sender, subject and attachment counts"));
    for (int i = 0; i < kColumnCount; ++i) {
        headings->setHeaderData(i, Qt::Horizontal, QString::fromLatin1(kColumns[i].title));
        m_header->resizeSection(i, kColumns[i].width);
    }
    m_header->setStretchLastSection(false);
    m_header->setSectionsClickable(false);
    m_header->setFixedHeight(m_header->sizeHint().height());
    m_list->setItemDelegate(new CColumnDelegate(m_header, m_dateOfRow, m_isUnread, m_list));
    connect(m_list->horizontalScrollBar(), &QScrollBar::valueChanged, m_header,
            &QHeaderView::setOffset);
    connect(m_header, &QHeaderView::sectionResized, m_list, [this] { m_list->doItemsLayout(); });
    layout->addWidget(m_header);
    layout->addWidget(m_list, 1);
    auto* row = new QHBoxLayout;
    auto* read = Tag(new QPushButton(QStringLiteral("Read"), this), 1026, QStringLiteral("Read"));
    read->setDefault(true);
    auto* create = Tag(new QPushButton(QStringLiteral("Create New Message"), this), 1027,
                       QStringLiteral("Create New Message"));
    auto* remove = Tag(new QPushButton(QStringLiteral("Delete Message"), this), 1028,
                       QStringLiteral("Delete Message"));
    read->setAccessibleDescription(QStringLiteral("Read the selected message"));
    create->setAccessibleDescription(QStringLiteral("Write a new message"));
    remove->setAccessibleDescription(QStringLiteral("Delete the selected message"));
    m_buttons = {read, create, remove};
    for (QPushButton* b : m_buttons)
        row->addWidget(b);
    layout->addLayout(row);

    connect(read, &QPushButton::clicked, this, [this] { OnRead(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnRead(); });
    connect(create, &QPushButton::clicked, this, [this] { emit createRequested(); });
    connect(remove, &QPushButton::clicked, this, [this] { emit deleteRequested(SelectedRow()); });
}

void CMessagesPage::SetRowDetails(std::function<QString(int row)> dateOfRow,
                                  std::function<bool(std::int32_t number)> isUnread) {
    m_dateOfRow = std::move(dateOfRow);
    m_isUnread = std::move(isUnread);
    RedrawRows();
}

void CMessagesPage::ClearRows() {
    m_list->clear();
}

void CMessagesPage::AddRows(const QStringList& rows) {
    // One insertion, with one signal of the model, for the whole batch.
    m_list->addItems(rows);
}

std::optional<QString> CMessagesPage::RowText(int row) const {
    QListWidgetItem* item = row >= 0 ? m_list->item(row) : nullptr;
    if (!item)
        return std::nullopt;
    return item->text();
}

void CMessagesPage::RedrawRows() {
    m_list->viewport()->update();
}

void CMessagesPage::OnRead() {
    if (m_buttons.front()->isEnabled())
        emit readRequested(SelectedRow());
}

void CMessagesPage::keyPressEvent(QKeyEvent* event) {
    // Enter on the page presses its default button, "Read".
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnRead();
        return;
    }
    QWidget::keyPressEvent(event);
}

int CMessagesPage::SelectedRow() const {
    auto* item = m_list->currentItem();
    return item && item->isSelected() ? m_list->row(item) : -1;
}

void CMessagesPage::SetButtonsEnabled(bool on) {
    for (QPushButton* b : m_buttons)
        b->setEnabled(on);
}

QWidget* CMessagesPage::FocusControl() const {
    return m_list;
}
