// Replying to a stored message: the Read Message window's Reply fills a new
// draft with the recipients, subject, quoted text and attachments.
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessageOps.h"
#include "messages/ReadMsgDlg.h"
#include "net/WireText.h"

using namespace messages;

void CMessages::BeginReply(ReplyKind kind) {
    if (!m_readDlg || !m_readDlg->Exists())
        return;
    const QString subject = m_readDlg->Subject().left(kMaxReplySubject);
    const QString body = m_readDlg->Body().left(kMaxReplyBody);
    const QString sender = m_readDlg->From().left(kMaxReplyName);
    // An answer goes to whoever wrote the message; to all, also to the
    // others it went to, never to the user. Names are compared whole and
    // without regard to case. A forward is for whomever the user picks.
    QStringList recipients;
    auto add = [&](const QString& name) {
        const QString n = name.trimmed();
        if (n.isEmpty() || n.compare(FromWire(m_core.m_userName), Qt::CaseInsensitive) == 0)
            return;
        for (const QString& r : recipients)
            if (r.compare(n, Qt::CaseInsensitive) == 0)
                return;
        recipients << n;
    };
    if (kind != ReplyKind::Forward)
        add(sender);
    if (kind == ReplyKind::All)
        for (const QString& r : m_readDlg->To().split(QLatin1Char(',')))
            add(r);

    // Only a forward passes the attachments on; an answer starts without any.
    TextList names;
    int counts[3] = {0, 0, 0};
    if (kind == ReplyKind::Forward)
        for (int k = 0; k < 3; ++k) {
            const std::vector<std::string> stored = m_readDlg->StoreNames(kKinds[k]);
            for (const std::string& n : stored)
                names.PushFront(n);
            counts[k] = static_cast<int>(stored.size());
        }
    const QString replySubject =
        (kind == ReplyKind::Forward ? QStringLiteral("fw: ") : QStringLiteral("re: ")) + subject;
    const QString replyBody = QStringLiteral("\n------ Original Message ------\n") + body;
    if (!BeginCompose())
        return;
    FillReplyDraft(recipients.join(QLatin1Char(',')), replySubject, replyBody, names, counts);
    if (kind != ReplyKind::Forward)
        m_composeDlg->FocusSubject(); // a forward starts where any new message does
    // Only the window goes; whiteboards opened from it stay open.
    m_readDlg->Close();
}

void CMessages::FillReplyDraft(const QString& recipients, const QString& subject,
                               const QString& body, TextList& names, const int counts[3]) {
    if (!m_composeDlg)
        return;
    for (const QString& r : recipients.split(QLatin1Char(','), Qt::SkipEmptyParts))
        m_composeDlg->SelectRecipient(r);
    m_composeDlg->SetSubject(subject);
    m_composeDlg->SetBody(body);
    // The sounds of the answer are the draft's sounds, as if recorded for it,
    // so the Record Sound window lists them in message mode.
    m_draftAttachments.Clear();
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < counts[k]; ++i) {
            std::string name;
            if (!names.PopLast(name))
                return;
            // Listed and sent again under the name it arrived with; its
            // store file is the one downloaded.
            const std::string arrived =
                m_readDlg && m_readDlg->Exists()
                    ? m_readDlg->ArrivedName(kKinds[k], name).value_or(FsNameToWire(name))
                    : FsNameToWire(name);
            m_composeDlg->AddArrivedEntry(kKinds[k], FromWire(arrived), name, arrived);
            if (kKinds[k] == ATTACH_SOUND)
                m_draftAttachments.PushFront(name);
        }
    }
}
