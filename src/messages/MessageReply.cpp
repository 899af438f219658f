// Replying to a stored message: the Read Message window's Reply fills a new
// draft with the recipients, subject, quoted text and attachments.
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessageOps.h"
#include "messages/ReadMsgDlg.h"
#include "net/WireText.h"

using namespace messages;

void CSession::BeginReply() {
    if (!m_readDlg || !m_readDlg->Exists())
        return;
    const QString subject = m_readDlg->Subject().left(kMaxReplySubject);
    const QString body = m_readDlg->Body().left(kMaxReplyBody);
    const QString sender = m_readDlg->From().left(kMaxReplyName);
    QString recipients = m_readDlg->To().left(kMaxReplyName);
    // The sender is added unless already one of the recipients; names are
    // compared whole, so "al" is still added to a message for "sally".
    bool listed = false;
    for (const QString& r : recipients.split(QLatin1Char(',')))
        listed = listed || r.compare(sender, Qt::CaseInsensitive) == 0;
    if (!listed && !sender.isEmpty())
        recipients += QLatin1Char(',') + sender;

    TextList names;
    int counts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        for (const std::string& n : m_readDlg->StoreNames(kKinds[k]))
            names.PushFront(n);
        counts[k] = static_cast<int>(m_readDlg->StoreNames(kKinds[k]).size());
    }
    const QString replySubject = QStringLiteral("re: ") + subject;
    const QString replyBody = QStringLiteral("\n------ Original Message ------\n") + body;
    if (!BeginCompose())
        return;
    FillReplyDraft(recipients, replySubject, replyBody, names, counts);
    // Only the window goes; whiteboards opened from it stay open.
    m_readDlg->Close();
}

void CSession::FillReplyDraft(const QString& recipients, const QString& subject,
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
