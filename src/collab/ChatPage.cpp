// Chat tab layout and forwarding.
#include "collab/ChatPage.h"

#include "app/Controls.h"
#include "session/CSession.h"

#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

CChatPage::CChatPage(CSession& session, QWidget* parent) : QWidget(parent), m_session(session) {
    auto* layout = new QHBoxLayout(this);
    auto* texts = new QVBoxLayout;
    m_transcript = Tag(new QPlainTextEdit(this), 1033, QStringLiteral("Transcript"));
    m_transcript->setReadOnly(true);
    m_transcript->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_input = Tag(new QPlainTextEdit(this), 1032, QStringLiteral("Chat input"));
    m_input->setMaximumHeight(m_input->fontMetrics().lineSpacing() * 4);
    texts->addWidget(m_transcript, 1);
    texts->addWidget(m_input);
    layout->addLayout(texts, 1);

    auto* column = new QVBoxLayout;
    struct Button {
        int id;
        const char* caption;
        void (CSession::*action)();
    };
    const Button buttons[] = {
        {1029, "Whiteboard", &CSession::StartChatWhiteboard},
        {1036, "Sound", &CSession::OpenSoundWindowForChat},
        {1037, "URL", &CSession::ShareUrl},
        {1038, "File", &CSession::SendFile},
        {1039, "TextPad", &CSession::OpenTextPadForAll},
        {1040, "Disconnect", &CSession::Disconnect},
    };
    for (const Button& b : buttons) {
        QString caption = QString::fromLatin1(b.caption);
        auto* button = Tag(new QPushButton(caption, this), b.id, caption);
        connect(button, &QPushButton::clicked, this, [this, action = b.action] { (m_session.*action)(); });
        column->addWidget(button);
        m_buttons.append(button);
    }
    column->addStretch();
    layout->addLayout(column);
}

void CChatPage::SetChatControlsEnabled(bool on) {
    m_input->setEnabled(on);
    for (QPushButton* b : m_buttons)
        b->setEnabled(on);
}

QWidget* CChatPage::FocusControl() const {
    return m_input;
}
