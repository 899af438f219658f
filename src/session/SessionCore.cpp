// The session core: frames going out, the questions and boxes of the
// session, the end of the run, and the services the session binds.
#include "session/SessionCore.h"

#include "app/Prompter.h"
#include "net/ServerLink.h"
#include "net/WireProtocol.h"
#include "net/WireText.h"

CSessionCore::CSessionCore(CServerLink& link, CPrompter& prompter)
    : m_link(link), m_prompter(prompter) {}

CSessionCore::~CSessionCore() = default;

// A quit drops the frame without a word to the caller. Otherwise the frame is queued first and the
// link's state read only after a refusal, so a link that closes during the attempt is noticed. A
// refusal before login, or with the link still open, does not reach m_sendFailed.
void CSessionCore::SendFrame(std::uint8_t opcode, std::string_view text) {
    if (m_quitRequested)
        return; // the application is ending; nothing more goes out
    // The frame joins the link's outgoing queue behind whatever is on its
    // way (a body never has a frame inside it). A connection that cannot
    // take it has failed: while logged in that is a close (the program goes
    // on); a failure the link saw itself is on its way there already.
    if (!m_link.Queue(EncodeFrame(opcode, text)) && !m_link.IsOpen() &&
        (m_state == STATE_LOGGED_IN || m_state == STATE_IN_CHAT) && m_sendFailed)
        m_sendFailed();
}

void CSessionCore::SendFrame(std::uint8_t opcode, const QString& text) {
    // The converted text is a temporary that lives until this call ends, so the view into it stays
    // valid while the other overload encodes the frame.
    SendFrame(opcode, std::string_view(ToWire(text)));
}

void CSessionCore::ShowWarning(const QString& text) {
    if (!m_quitRequested)
        m_prompter.Warning(text);
}

void CSessionCore::ShowInfo(const QString& text) {
    if (!m_quitRequested)
        m_prompter.Info(text);
}

// Once a quit is requested this returns false without asking, so callers must be able to treat
// false as "not answered" too.
bool CSessionCore::AskYesNo(const QString& text) {
    return !m_quitRequested && m_prompter.YesNo(text);
}

// The question goes to the back of the queue, so questions are asked in the order they were
// raised. If none is open and the prompter answers at once, the callback can run before this
// returns.
void CSessionCore::AskYesNoLater(const QString& text, std::function<void(bool)> answered) {
    m_laterQuestions.push_back({LaterKind::YesNo, text, std::move(answered)});
    AskNextLater();
}

void CSessionCore::ShowWarningLater(const QString& text) {
    m_laterQuestions.push_back({LaterKind::Warning, text, {}});
    AskNextLater();
}

void CSessionCore::ShowInfoLater(const QString& text) {
    m_laterQuestions.push_back({LaterKind::Info, text, {}});
    AskNextLater();
}

// The function waits until the queue is empty and no question is open. With nothing pending it
// runs before this call returns.
void CSessionCore::AfterLaterQuestions(std::function<void()> fn) {
    m_afterLaterQuestions.push_back(std::move(fn));
    AskNextLater();
}

void CSessionCore::AskNextLater() {
    // A prompter that answers at once (the tests', or a quit) would otherwise
    // recurse here once per question; the loop below takes the next instead.
    if (m_askingLater)
        return;
    m_askingLater = true;
    // The guard clears the flag on each way out of the loop, exceptions included; a flag left set
    // would stop all later questions.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_askingLater};
    for (;;) {
        // A prompter that answers later leaves its question open, and the loop ends here. The
        // answer then starts a new loop.
        if (m_laterQuestionOpen)
            return;
        if (m_laterQuestions.empty()) {
            if (m_afterLaterQuestions.empty())
                return;
            // The list is emptied before its functions run, because they may add to it. A question
            // raised by one of them is only queued, as m_askingLater is set, and is asked after
            // the remaining functions have run.
            auto waiting = std::move(m_afterLaterQuestions);
            m_afterLaterQuestions.clear();
            for (auto& fn : waiting)
                fn();
            continue;
        }
        LaterQuestion next = std::move(m_laterQuestions.front());
        m_laterQuestions.pop_front();
        // After a quit the queue is drained without showing anything. Each yes/no question is
        // answered with false so its owner still hears back, and the waiting functions run
        // afterwards.
        if (m_quitRequested) {
            if (next.answered)
                next.answered(false);
            continue;
        }
        m_laterQuestionOpen = true;
        auto answered = [this, answered = std::move(next.answered)](bool yes) {
            // The slot is freed before the callback runs. A yes that arrives after a quit was
            // requested is passed on as no.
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
            // Warnings and infos were queued with an empty callback, so the true goes nowhere;
            // closing the box only frees the slot for the next question.
            m_prompter.WarningLater(next.text,
                                    [answered = std::move(answered)] { answered(true); });
            break;
        case LaterKind::Info:
            m_prompter.InfoLater(next.text, [answered = std::move(answered)] { answered(true); });
            break;
        }
    }
}

bool CSessionCore::AskText(const QString& prompt, QString& out) {
    if (m_quitRequested)
        return false;
    auto text = m_prompter.Text(prompt);
    if (!text)
        return false;
    // The text is cut to 127 UTF-16 units: 200 typed become 127, while 50 stay as they are. On a
    // cancel or a quit, out keeps its old value.
    out = text->left(127);
    return true;
}

void CSessionCore::EndConnection(const QString& warning, bool mayReconnect) {
    if (m_endConnection)
        m_endConnection(warning, mayReconnect);
}

void CSessionCore::FailConnection(const QString& warning) {
    if (m_failConnection)
        m_failConnection(warning);
}

void CSessionCore::FatalError(const QString& text) {
    // The warning must come first, since ShowWarning shows nothing once the quit is requested.
    ShowWarning(text);
    RequestQuit();
}

void CSessionCore::RequestQuit() {
    if (m_quitRequested)
        return;
    // The flag is set before the handler runs, so a handler that calls back in here returns at
    // once and the handler runs only once.
    m_quitRequested = true;
    if (m_quitHandler)
        m_quitHandler();
}

void CSessionCore::AddEventLine(bool self, const QString& did, const QString& unknown) {
    if (m_services.eventLine)
        m_services.eventLine(self, did, unknown);
}

// With no service bound, the bytes are dropped and the callback is not called, so nothing may
// depend on it before the services are set. The same holds for the other body calls below.
void CSessionCore::SendBody(std::string bytes, std::function<void()> sent) {
    if (m_services.sendBody)
        m_services.sendBody(std::move(bytes), std::move(sent));
}

void CSessionCore::TakeBody(std::int32_t size, std::function<void(BodyEnd, std::string)> then) {
    if (m_services.takeBody)
        m_services.takeBody(size, std::move(then));
}

void CSessionCore::DropBody(std::int32_t size, std::function<void(BodyEnd)> then) {
    if (m_services.dropBody)
        m_services.dropBody(size, std::move(then));
}

void CSessionCore::AlertFeatureArrival(Arrival what) {
    if (m_services.alert)
        m_services.alert(what);
}

void CSessionCore::ResetProgress() {
    if (m_services.resetProgress)
        m_services.resetProgress();
}

bool CSessionCore::StoreNameTaken(const std::string& name) const {
    return m_services.storeNameTaken && m_services.storeNameTaken(name);
}

void CSessionCore::AddStoreNameLister(std::function<bool(const std::string& name)> lists) {
    m_storeNameListers.push_back(std::move(lists));
}

// The listers are asked in the order they were added, and the first that knows the name ends the
// search. With none added, the answer is false.
bool CSessionCore::StoreNameListed(const std::string& name) const {
    for (const auto& lists : m_storeNameListers)
        if (lists(name))
            return true;
    return false;
}

void CSessionCore::ShowStatus(const QString& text) {
    if (m_services.status)
        m_services.status(text);
}

void CSessionCore::SetProgress(int low, int high) {
    if (m_services.progress)
        m_services.progress(low, high);
}

void CSessionCore::StepProgressBar() {
    if (m_services.progressStep)
        m_services.progressStep();
}

void CSessionCore::DropLink(const QString& warning) {
    if (m_services.dropLink)
        m_services.dropLink(warning);
}

void CSessionCore::ReceiveInto(std::unique_ptr<CBodySink> sink) {
    if (m_services.receiveInto)
        m_services.receiveInto(std::move(sink));
}

// Without a bound service the result is -1, which sets it apart from a count of 0.
int CSessionCore::QueueRaw(const char* bytes, std::size_t n) {
    return m_services.queueRaw ? m_services.queueRaw(bytes, n) : -1;
}

void CSessionCore::SendStoreBody(std::int32_t size, StoreFileReader file, BodySent then) {
    if (m_services.sendStoreBody)
        m_services.sendStoreBody(size, std::move(file), std::move(then));
}

void CSessionCore::SendHeldBody(std::string bytes, BodySent then) {
    if (m_services.sendHeldBody)
        m_services.sendHeldBody(std::move(bytes), std::move(then));
}

bool CSessionCore::ExportStoreFile(std::string_view name, const QString& proposed) {
    return m_services.exportStoreFile && m_services.exportStoreFile(name, proposed);
}

void CSessionCore::AddChatEventPieces(const EventPieces& pieces) {
    if (m_services.eventPieces)
        m_services.eventPieces(pieces, false);
}

// This uses the same service as AddChatEventPieces; only the flag, true here and false there,
// tells the two apart.
void CSessionCore::AddTransferOutcome(const EventPieces& pieces) {
    if (m_services.eventPieces)
        m_services.eventPieces(pieces, true);
}

// The reader comes by rvalue reference and is handed on only if a service is bound. Without one,
// this returns false, the caller's reader is untouched and the callback is not run.
bool CSessionCore::SendStoreFile(StoreFileReader&& file,
                                 std::function<void(BodySend, const QString& why)> sent) {
    return m_services.sendFile && m_services.sendFile(std::move(file), std::move(sent));
}

void CSessionCore::TakeStoreFile(std::int32_t size, const std::string& file,
                                 std::function<void(BodyEnd, const QString& why)> then) {
    if (m_services.takeFile)
        m_services.takeFile(size, file, std::move(then));
}
