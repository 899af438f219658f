// Chat tab layout, the input's Enter filter and the arrival notification.
#include "collab/ChatPage.h"

#include "app/Controls.h"
#include "app/WireCheck.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSoundEffect>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

// Builds the chat tab and passes what the user does there to the session: transcript links to
// OnTranscriptLink, button clicks to one session call each, and Enter in the input to
// SendChatLine. LimitInput runs on each change of the input and keeps it within kChatInputLimit.
// PlayNotification looks up the sound file and gives its path to g_notificationPlayer when one is
// set; otherwise it plays the file itself or beeps.
std::function<void(const QString& soundPath)> g_notificationPlayer;

QString FindNotificationSound() {
    const QString name = QStringLiteral("ding.wav");
    // The working directory comes first, so a sound placed there wins over the one beside the
    // program.
    for (const QString& dir : {QDir::currentPath(), QCoreApplication::applicationDirPath()}) {
        QFileInfo file(QDir(dir).filePath(name));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return QString();
}

CChatPage::CChatPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    auto* texts = new QVBoxLayout;
    m_transcript = Tag(new CTranscript(this), 1033, QStringLiteral("Transcript"));
    m_transcript->SetLinkHandler([this](const QString& href) { emit linkClicked(href); });
    m_transcript->setReadOnly(true);
    m_transcript->AllowKeyboard();
    m_transcript->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_input = Tag(new QPlainTextEdit(this), 1032, QStringLiteral("Chat input"));
    m_input->setMaximumHeight(m_input->fontMetrics().lineSpacing() * 4);
    m_input->installEventFilter(this);
    MarkUnsendable(m_input);
    connect(m_input, &QPlainTextEdit::textChanged, this, [this] { LimitInput(); });
    // Tab moves on to the next control, as in any dialog.
    m_input->setTabChangesFocus(true);
    m_transcript->setTabChangesFocus(true);
    texts->addWidget(m_transcript, 1);
    texts->addWidget(m_input);
    layout->addLayout(texts, 1);

    auto* column = new QVBoxLayout;
    // Each button's click is the page's signal of it: connected signal to
    // signal, so no slot object holds the member pointer.
    struct Button {
        int id;
        const char* caption;
        void (CChatPage::*clicked)();
    };
    const Button buttons[] = {
        {1029, "Whiteboard", &CChatPage::whiteboardClicked},
        {1036, "Sound", &CChatPage::soundClicked},
        {1037, "URL", &CChatPage::urlClicked},
        {1038, "File", &CChatPage::fileClicked},
        {1039, "TextPad", &CChatPage::textPadClicked},
        {1040, "Disconnect", &CChatPage::disconnectClicked},
    };
    for (const Button& b : buttons) {
        QString caption = QString::fromLatin1(b.caption);
        auto* button = Tag(new QPushButton(caption, this), b.id, caption);
        connect(button, &QPushButton::clicked, this, b.clicked);
        column->addWidget(button);
        m_buttons.append(button);
    }
    column->addStretch();
    layout->addLayout(column);
}

void CChatPage::AppendChatLine(const QString& name, const QString& text, QTime time) {
    m_transcript->AppendLine(name, text, time);
    if (!OwnsFocus())
        PlayNotification();
}

void CChatPage::PutEvent(int tag, const QList<CTranscript::Piece>& pieces, QTime time) {
    m_transcript->PutEvent(tag, pieces, time);
}

bool CChatPage::ReplaceEvent(int tag, const QList<CTranscript::Piece>& pieces) {
    return m_transcript->ReplaceEvent(tag, pieces);
}

QString CChatPage::SavedChat(bool withTimes) const {
    return m_transcript->SavedText(withTimes);
}

void CChatPage::ClearChat() {
    m_input->clear();
    m_transcript->clear();
}

void CChatPage::ClearInput() {
    m_input->setPlainText(QString());
}

// The transcript is left enabled, so the chat can still be read and its links used.
void CChatPage::SetChatControlsEnabled(bool on) {
    m_input->setEnabled(on);
    for (QPushButton* b : m_buttons)
        b->setEnabled(on);
}

QWidget* CChatPage::FocusControl() const {
    return m_input;
}

// Enter sends the whole input and is swallowed. Shift+Enter and Ctrl+Enter
// start a new line (a plain line break, as pasting brings): a break cannot
// travel inside a chat line, so sending makes each line a line of its own.
bool CChatPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
            m_input->insertPlainText(QStringLiteral("\n"));
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // A refused line (characters that cannot travel) stays in the input.
            emit lineEntered(m_input->toPlainText().left(kChatInputLimit));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Cuts whatever goes past the limit, typed or pasted.
void CChatPage::LimitInput() {
    QTextDocument* doc = m_input->document();
    // The document counts a final paragraph separator that is not part of the text: an empty input
    // has a count of 1, hence the minus one.
    if (doc->characterCount() - 1 <= kChatInputLimit)
        return;
    QTextCursor cut(doc);
    // Selects from the limit to the end. With three characters too many, the last three go, even
    // if the new text was inserted in the middle.
    cut.setPosition(kChatInputLimit);
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // The removal fires textChanged and so calls this function again; that call returns at the
    // length check.
    cut.removeSelectedText();
}

bool CChatPage::OwnsFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    // The viewports are child widgets of the two text areas, so they are compared separately.
    if (focus == this || focus == m_input || focus == m_transcript ||
        focus == m_input->viewport() || focus == m_transcript->viewport())
        return true;
    for (const QPushButton* b : m_buttons)
        if (focus == b)
            return true;
    return false;
}

void CChatPage::PlayNotification() {
    const QString path = FindNotificationSound();
    // A set player replaces all playing here, the beep included, and gets an empty path when no
    // sound file was found.
    if (g_notificationPlayer) {
        g_notificationPlayer(path);
        return;
    }
    if (path.isEmpty()) {
        QApplication::beep();
        return;
    }
    // Made on first use and kept, with the page as its owner, for later arrivals.
    if (!m_ding)
        m_ding = new QSoundEffect(this);
    const QUrl source = QUrl::fromLocalFile(path);
    // Setting the source loads the file, so this is done only when the path differs from the last
    // one.
    if (m_ding->source() != source)
        m_ding->setSource(source);
    m_ding->play(); // returns at once; the sound plays on its own
}
