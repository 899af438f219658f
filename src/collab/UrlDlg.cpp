// The URL window.
#include "collab/UrlDlg.h"

#include "app/Controls.h"
#include "app/WireCheck.h"
#include "session/CSession.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CUrlDlg::CUrlDlg(CSession& session, QWidget* parent) : QDialog(parent), m_session(session) {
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
    // Close first: sharing may show a warning, which should not sit on top
    // of a window that is about to go.
    const QString address = m_address->text().left(kMaxAddress);
    if (!m_session.CheckSendable(address, QStringLiteral("The address")))
        return; // the window stays for the user to correct it
    CSession& session = m_session; // the window may be deleted once closed
    QDialog::accept();
    session.ShareUrl(address);
}
