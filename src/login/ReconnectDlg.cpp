// The "Reconnecting..." window.
#include "login/ReconnectDlg.h"

#include "app/Controls.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

CReconnectDlg::CReconnectDlg() = default;

CReconnectDlg::~CReconnectDlg() = default;

void CReconnectDlg::Open(QWidget* owner, const QString& lost) {
    Close();
    m_window.Create(owner);
    m_window->setProperty(kControlIdProperty, kReconnectDlgId);
    m_window->setWindowTitle(QStringLiteral("Reconnecting..."));
    m_window->setAccessibleName(QStringLiteral("Reconnecting..."));
    auto* layout = new QVBoxLayout(m_window.get());
    m_lost = Tag(new QLabel(lost, m_window.get()), kReconnectLostId, lost);
    m_lost->setTextFormat(Qt::PlainText);
    m_lost->setWordWrap(true);
    m_lost->setMinimumWidth(300);
    layout->addWidget(m_lost);
    m_progress = Tag(new QLabel(m_window.get()), kReconnectStatusId, QString());
    m_progress->setTextFormat(Qt::PlainText);
    m_progress->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_progress);
    layout->addWidget(
        m_window.AddCancelButton(QStringLiteral("Stops reconnecting and shows the Login page"),
                                 [this] { emit cancelled(); }),
        0, Qt::AlignCenter);
    m_window->setModal(false);
    m_window->show();
}

void CReconnectDlg::SetProgressText(const QString& text) {
    // The session reports progress even if no window was opened.
    if (!m_progress)
        return;
    m_progress->setText(text);
    m_progress->setAccessibleName(text);
}

void CReconnectDlg::Close() {
    m_window.Destroy();
    // The labels belong to the window, so their pointers are dropped with it.
    m_lost = nullptr;
    m_progress = nullptr;
}

QString CReconnectDlg::LostText() const {
    return m_lost ? m_lost->text() : QString();
}

QString CReconnectDlg::ProgressText() const {
    return m_progress ? m_progress->text() : QString();
}
