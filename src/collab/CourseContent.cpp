// Course pages and shared web addresses.
#include "app/MainDlg.h"
#include "app/OwnedWindow.h"
#include "collab/ContentPage.h"
#include "collab/OpenUrl.h"
#include "collab/UrlDlg.h"
#include "net/WireText.h"
#include "session/CSession.h"


void CSession::OnUrlList(const WireMessage& frame) {
    // It opens a login's snapshot; at any other time it would log the
    // display in (or back out of a chat) while the server's session goes on.
    if (m_conn.CurrentState() != CConnection::State::LoggingIn)
        return;
    FieldReader f(frame.text);
    const std::int32_t count = std::max<std::int32_t>(0, f.ReadInt(0));
    m_state = STATE_LOGGED_IN;
    SetTitle(FromWire(m_userName), FromWire(m_className));
    SetStatus(QStringLiteral("Loading URL's"));
    SetProgressRange(0, count);
    m_urlCount = 0;
    // Records and rows stay index for index: both are refilled from here.
    m_urlTable.clear();
    if (CContentPage* pages = ContentPageOf(m_mainDlg))
        pages->ClearPages();
    m_classMembers.Clear();
    m_groupRoster.Clear();
}

void CSession::OnUrlEntry(const WireMessage& frame) {
    FieldReader f(frame.text);
    UrlEntry e;
    // Every record is kept whole, however many the server sends.
    f.ReadField(e.title);
    f.ReadField(e.address);
    e.address.erase(0, e.address.find_first_not_of(' '));
    if (CContentPage* pages = ContentPageOf(m_mainDlg))
        pages->AddPage(FromWire(e.title));
    m_urlTable.push_back(std::move(e));
    StepProgress();
    m_urlCount = static_cast<std::int32_t>(m_urlTable.size());
}

void CSession::OnUrlListEnd(const WireMessage&) {}

void CSession::OnShowUrl(const WireMessage& frame) {
    FieldReader f(frame.text);
    std::string address;
    f.ReadField(address);
    AlertArrival(Arrival::Url, QString(), FromWire(address));
    // Shown (and copyable) even when the browser cannot open it.
    AppendChatEvent({{QStringLiteral("Shared address: "), QString()},
                     {FromWire(address), FromWire(address)}});
    OpenUrl(FromWire(address));
}

void CSession::ViewContent(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_urlTable.size()) {
        ShowWarning(QStringLiteral("You must choose some content to view."));
        return;
    }
    OpenUrl(FromWire(m_urlTable[static_cast<std::size_t>(row)].address));
}

void CSession::ShareUrl() {
    // Window-modal and not waited for: frames go on being handled, and the
    // window deletes itself when it closes.
    auto* dlg = new CUrlDlg(m_mainDlg);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dlg, &CUrlDlg::addressEntered, dlg, [this, dlg](const QString& address) {
        if (!CheckSendable(address, QStringLiteral("The address")))
            return; // the window stays for the user to correct it
        // Closed first: sharing may show a warning, which should not sit on
        // top of a window that is about to go.
        dlg->AcceptAddress();
        ShareUrl(address);
    });
    InstallScreenFit(dlg);
    dlg->open();
}

void CSession::ShareUrl(const QString& address) {
    // A field cannot carry a newline; the address ends at the first one.
    const QString shared = address.left(address.indexOf(u'\n'));
    SendFrame(OP_SHOW_URL, ToWire(shared) + "\n");
    AppendChatEvent({{QStringLiteral("You shared the address: "), QString()}, {shared, shared}});
    OpenUrl(shared);
}

void CSession::OpenUrl(const QString& address) {
    // Only web addresses are handed on, so an address received from another
    // participant can never name a program or a local file.
    const QUrl url = WebUrlOf(address);
    UrlOpenResult result = url.isValid() && g_openUrl ? g_openUrl(url) : UrlOpenResult::Failed;
    switch (result) {
    case UrlOpenResult::Opened:
        break;
    case UrlOpenResult::OutOfMemory:
        ShowWarningLater(QStringLiteral("The system is out of memory."));
        break;
    case UrlOpenResult::NoBrowser:
        ShowWarningLater(QStringLiteral(
            "Vestrel could not open the URL because URL's are not associated with a browser."));
        break;
    case UrlOpenResult::Failed:
        ShowWarningLater(QStringLiteral("There was an error trying to open the URL."));
        break;
    }
}
