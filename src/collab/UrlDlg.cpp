// The URL window.
#include "collab/UrlDlg.h"

#include "app/Controls.h"
#include "app/WireCheck.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CUrlDlg::CUrlDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("URL"));
    setObjectName(QStringLiteral("urlDialog"));
    setProperty(kControlIdProperty, 161);
    setAccessibleName(QStringLiteral("URL"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(
        QStringLiteral("Please type the URL of the web page you would like to jointly view"), this);
    label->setWordWrap(true);
    layout->addWidget(label);
    m_address = Tag(new QLineEdit(this), 1059, QStringLiteral("URL"));
    m_address->setMaxLength(kMaxAddress);
    MarkUnsendable(m_address);
    m_address->setText(QStringLiteral("http://"));
    m_address->setCursorPosition(static_cast<int>(m_address->text().size()));
    label->setBuddy(m_address);
    layout->addWidget(m_address);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Tag(box->button(QDialogButtonBox::Ok), 1, QStringLiteral("OK"));
    Tag(box->button(QDialogButtonBox::Cancel), 2, QStringLiteral("Cancel"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    m_address->setFocus();
}

void CUrlDlg::setVisible(bool visible) {
    QDialog::setVisible(visible);
    if (visible) {
        m_address->deselect();
        m_address->setCursorPosition(static_cast<int>(m_address->text().size()));
    }
}

void CUrlDlg::accept() {
    emit addressEntered(m_address->text().left(kMaxAddress));
}

void CUrlDlg::AcceptAddress() {
    QDialog::accept();
}
