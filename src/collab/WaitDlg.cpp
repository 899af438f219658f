// The waiting window of a chat or group request.
#include "collab/WaitDlg.h"

#include "app/Controls.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

CWaitDlg::CWaitDlg() = default;

CWaitDlg::~CWaitDlg() = default;

void CWaitDlg::Open(QWidget* owner, const QString& text) {
    Close();
    m_window.Create(owner);
    m_window->setProperty(kControlIdProperty, 146);
    m_window->setWindowTitle(QStringLiteral("Waiting ..."));
    m_window->setAccessibleName(QStringLiteral("Waiting ..."));
    auto* layout = new QVBoxLayout(m_window.get());
    // A label: assistive tools read the message as the window's text.
    m_text = Tag(new QLabel(text, m_window.get()), 1038, text);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setMinimumWidth(260);
    layout->addWidget(m_text);
    // Escape and the close box cancel the wait like the button.
    layout->addWidget(m_window.AddCancelButton(QStringLiteral("Stops waiting for the answer"),
                                               [this] { emit cancelled(); }),
                      0, Qt::AlignCenter);
    m_window->setModal(false);
    m_window->show();
}

void CWaitDlg::Close() {
    m_window.Destroy();
    m_text = nullptr;
}

QString CWaitDlg::Text() const {
    return m_text ? m_text->text() : QString();
}
