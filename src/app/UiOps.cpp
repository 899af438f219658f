// The user-interface operations through which the controller talks to the
// user: status line, progress, message boxes, questions, title, enabling by
// state and the progress dialog. Once the application is ending no further
// modal box is opened.
#include "app/Attention.h"
#include "app/Dialogs.h"
#include "app/MainDlg.h"
#include "app/Prompter.h"
#include "session/CSession.h"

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

void CSession::ShowWarning(const QString& text) {
    if (!m_quitRequested)
        m_prompter.Warning(text);
}

void CSession::ShowInfo(const QString& text) {
    if (!m_quitRequested)
        m_prompter.Info(text);
}

bool CSession::AskYesNo(const QString& text) {
    return !m_quitRequested && m_prompter.YesNo(text);
}

void CSession::AskYesNoLater(const QString& text, std::function<void(bool)> answered) {
    m_laterQuestions.push_back({LaterKind::YesNo, text, std::move(answered)});
    AskNextLater();
}

void CSession::ShowWarningLater(const QString& text) {
    m_laterQuestions.push_back({LaterKind::Warning, text, {}});
    AskNextLater();
}

void CSession::ShowInfoLater(const QString& text) {
    m_laterQuestions.push_back({LaterKind::Info, text, {}});
    AskNextLater();
}

void CSession::AfterLaterQuestions(std::function<void()> fn) {
    m_afterLaterQuestions.push_back(std::move(fn));
    AskNextLater();
}

void CSession::AskNextLater() {
    // A prompter that answers at once (the tests', or a quit) would otherwise
    // recurse here once per question; the loop below takes the next instead.
    if (m_askingLater)
        return;
    m_askingLater = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_askingLater};
    for (;;) {
        if (m_laterQuestionOpen)
            return;
        if (m_laterQuestions.empty()) {
            if (m_afterLaterQuestions.empty())
                return;
            auto waiting = std::move(m_afterLaterQuestions);
            m_afterLaterQuestions.clear();
            for (auto& fn : waiting)
                fn();
            continue;
        }
        LaterQuestion next = std::move(m_laterQuestions.front());
        m_laterQuestions.pop_front();
        if (m_quitRequested) {
            if (next.answered)
                next.answered(false);
            continue;
        }
        m_laterQuestionOpen = true;
        auto answered = [this, answered = std::move(next.answered)](bool yes) {
            m_laterQuestionOpen = false;
            if (answered)
                answered(yes && !m_quitRequested);
            AskNextLater();
        };
        switch (next.kind) {
        case LaterKind::YesNo:
            m_prompter.YesNoLater(next.text, std::move(answered));
            break;
        case LaterKind::Warning:
            m_prompter.WarningLater(next.text, [answered = std::move(answered)] { answered(true); });
            break;
        case LaterKind::Info:
            m_prompter.InfoLater(next.text, [answered = std::move(answered)] { answered(true); });
            break;
        }
    }
}

bool CSession::AskText(const QString& prompt, QString& out) {
    if (m_quitRequested)
        return false;
    auto text = m_prompter.Text(prompt);
    if (!text)
        return false;
    out = text->left(127);
    return true;
}

void CSession::FatalError(const QString& text) {
    ShowWarning(text);
    RequestQuit();
}

void CSession::RequestQuit() {
    if (m_quitRequested)
        return;
    m_quitRequested = true;
    if (m_quitHandler)
        m_quitHandler();
}

void CSession::SetTitle(const QString& user, const QString& className) {
    if (!user.isEmpty())
        g_titleUserName = user.toStdString();
    if (!m_mainDlg)
        return;
    m_mainDlg->setWindowTitle(
        user.isEmpty() ? QStringLiteral("Vestrel 3.0: Not Logged In")
                       : QStringLiteral("Vestrel 3.0: %1 Logged Into %2").arg(user, className));
}

void CSession::ApplyUiState(std::int32_t state, const QString& partner) {
    if (m_mainDlg && state != STATE_CLASS_LIST)
        m_mainDlg->ApplyUiState(state, partner);
    FollowLoginState(state);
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
    if (g_requestAttention)
        g_requestAttention(m_mainDlg);
    m_mainDlg->SetChatTabMark(true);
    // Only a request and a line are worth a bubble on the desktop.
    if ((what == Arrival::ChatLine || what == Arrival::Request) && g_desktopNotifier)
        g_desktopNotifier(sender.isEmpty() ? QStringLiteral("vestrel") : sender, text);
}
