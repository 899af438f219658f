// The user-interface operations of the session: status line, progress,
// title, enabling by state and the progress dialog (the message boxes and
// questions are the session core's).
#include "app/Attention.h"
#include "app/Dialogs.h"
#include "app/MainDlg.h"
#include "messages/Messages.h"
#include "app/Prompter.h"
#include "session/CSession.h"

// Passes the session's display requests on to the main window and the progress dialog, each behind
// a null check, so the session can run with neither. What the session itself has to know is kept
// or announced even then: the title's user name, the dialog's open flag and the login state sent
// to the hooks.
void CSession::SetStatus(const QString& text) {
    if (m_mainDlg)
        m_mainDlg->SetStatusText(text);
}

void CSession::SetProgressRange(int low, int high) {
    if (m_mainDlg)
        m_mainDlg->SetProgressRange(low, high);
}

void CSession::StepProgress() {
    if (m_mainDlg)
        m_mainDlg->StepProgress();
}

void CSession::SetTitle(const QString& user, const QString& className) {
    // An empty user changes only the title; the last name stays, and SaveChatText still builds its
    // proposed file name from it.
    if (!user.isEmpty())
        m_titleUserName = user.toStdString();
    if (!m_mainDlg)
        return;
    m_mainDlg->setWindowTitle(
        user.isEmpty() ? QStringLiteral("Vestrel 3.0: Not Logged In")
                       : QStringLiteral("Vestrel 3.0: %1 Logged Into %2").arg(user, className));
}

void CSession::ApplyUiState(std::int32_t state, const QString& partner) {
    // The class list state never reaches the window, yet the hook below is told of every state.
    if (m_mainDlg && state != STATE_CLASS_LIST)
        m_mainDlg->ApplyUiState(state, partner);
    Hooks().loginStateChanged.Notify(state);
}

void CSession::SelectPage(int index) {
    if (m_mainDlg)
        m_mainDlg->SelectPage(index);
}

void CSession::OpenProgressDialog() {
    if (m_progressDlg)
        m_progressDlg->Open(m_mainDlg);
    m_progressDlgOpen = 1;
}

void CSession::CloseProgressDialog() {
    // Cleared before Close(), so anything that runs during the closing already finds the dialog
    // marked as closed.
    m_progressDlgOpen = 0;
    if (m_progressDlg)
        m_progressDlg->Close();
}

void CSession::SetProgressDialogText(const QString& text) {
    if (m_progressDlg)
        m_progressDlg->SetText(text);
}

void CSession::SetProgressDialogRange(int low, int high) {
    if (m_progressDlg)
        m_progressDlg->SetRange(low, high);
}

void CSession::StepProgressDialog() {
    if (m_progressDlg)
        m_progressDlg->Step();
}

void CSession::AlertArrival(Arrival what, const QString& sender, const QString& text) {
    if (!m_mainDlg || m_quitRequested || !InBackground(m_mainDlg))
        return;
    // Every kind of arrival asks for attention and marks the chat tab; only the bubble depends on
    // the kind.
    if (g_requestAttention)
        g_requestAttention(m_mainDlg);
    m_mainDlg->SetChatTabMark(true);
    // Only a request and a line are worth a bubble on the desktop.
    if ((what == Arrival::ChatLine || what == Arrival::Request) && g_desktopNotifier)
        g_desktopNotifier(sender.isEmpty() ? QStringLiteral("vestrel") : sender, text);
}
