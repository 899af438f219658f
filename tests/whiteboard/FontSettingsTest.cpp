// Two real clients in two processes with different font settings (dpi, scale factor, desktop
// fonts and their hinting): both start a whiteboard at once and end with none; then they share
// one, with the same texts typed on each, an empty text and an Escape during a drag in between,
// each one's frames handed to the other. Both end with byte-identical pictures. The test runs itself under xvfb-run where it can, so the
// desktop's dpi setting really applies; each client is this binary run again as a child.
#include "PictureHelpers.h"
#include "WhiteboardFixture.h"

#include "support/BmpWrite.h"
#include "whiteboard/BmpFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <algorithm>

namespace {
constexpr int kWidth = 360, kHeight = 140;
const char kTyped[] = "Vestrel: the quick brown fox, 0123!";

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

// One client's part, run only as a child: WB_CHILD_ROLE says where it types ("first" at the
// top, "second" below), WB_CHILD_IN_CONFLICT and WB_CHILD_IN hold the other's frames of the two
// stages as they travel, WB_CHILD_OUT is where its own frames (.conflict.frames, .frames), what
// it holds after the conflict (.conflict) and its picture (.bmp) go.
class FontChild : public WhiteboardTest {
protected:
    // The whiteboard frames this client sent from the `from`th frame on, as they travel.
    QByteArray WhiteboardFrames(std::size_t from) {
        QByteArray frames;
        const auto all = m_server.Frames();
        for (std::size_t i = from; i < all.size(); ++i)
            if (IsWhiteboardFrame(all[i].opcode))
                frames += QByteArray::fromStdString(EncodeFrame(all[i].opcode, all[i].text));
        return frames;
    }
};

TEST_F(FontChild, DISABLED_OneClient) {
    const QString role = qEnvironmentVariable("WB_CHILD_ROLE");
    const QString conflictIn = qEnvironmentVariable("WB_CHILD_IN_CONFLICT");
    const QString in = qEnvironmentVariable("WB_CHILD_IN");
    const QString out = qEnvironmentVariable("WB_CHILD_OUT");
    ASSERT_FALSE(out.isEmpty());
    StartWbChat();

    // Both start a blank whiteboard at once: this one's is out when the other's arrives.
    m_prompter.selections.push_back(1);
    Button(Chat(), 1029)->click();
    if (!conflictIn.isEmpty()) {
        m_server.SendBytes(ReadAll(conflictIn).toStdString());
        Sync();
    }
    Sync();
    ASSERT_TRUE(WriteAll(out + ".conflict.frames", WhiteboardFrames(0)));
    ASSERT_TRUE(WriteAll(out + ".conflict", Board().Exists() ? "whiteboard" : "none"));
    if (Board().Exists()) { // the first run's, which had nothing to meet yet
        Board().Window()->close();
        Sync();
    }

    const std::size_t sentBefore = m_server.Frames().size();
    ReceiveBlank(kWidth, kHeight);
    QWidget* canvas = Board().Canvas();

    // Escape during a drag: nothing drawn, nothing sent, the window stays.
    PickTool(TOOL_FILLED_RECT);
    Mouse(canvas, QEvent::MouseButtonPress, {5, 100}, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseMove, {100, 130}, Qt::LeftButton);
    Key(canvas, Qt::Key_Escape, QString());
    Mouse(canvas, QEvent::MouseMove, {120, 135}, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, {120, 135}, Qt::NoButton);
    ASSERT_TRUE(Board().Exists());
    // An empty text: a click with the text tool and Enter at once.
    PickTool(TOOL_TEXT);
    Mouse(canvas, QEvent::MouseButtonPress, {200, 110}, Qt::LeftButton);
    Key(canvas, Qt::Key_Return, "\r");
    // The text, typed key by key.
    const bool first = role == QStringLiteral("first");
    PickColor(first ? 2 : 1);
    Mouse(canvas, QEvent::MouseButtonPress, first ? QPoint(6, 8) : QPoint(12, 55),
          Qt::LeftButton);
    for (const char c : std::string(kTyped))
        Key(canvas, 0, QString(QChar::fromLatin1(c)));
    Key(canvas, Qt::Key_Return, "\r");

    // The other client's frames, as the server relays them.
    if (!in.isEmpty()) {
        m_server.SendBytes(ReadAll(in).toStdString());
        Sync();
    }
    Sync();
    ASSERT_TRUE(WriteAll(out + ".frames", WhiteboardFrames(sentBefore)));
    ASSERT_TRUE(WriteAll(out + ".bmp", EncodeBitmap(Board().Picture(), 32)));
}

namespace {
// Runs this binary's child test with the given settings; true when it passed.
bool RunClient(const QProcessEnvironment& settings, const QString& role,
               const QString& otherOut, const QString& out, QString* log) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : settings.keys())
        env.insert(key, settings.value(key));
    env.insert(QStringLiteral("WB_CHILD_ROLE"), role);
    env.insert(QStringLiteral("WB_CHILD_IN_CONFLICT"),
               otherOut.isEmpty() ? QString() : otherOut + ".conflict.frames");
    env.insert(QStringLiteral("WB_CHILD_IN"), otherOut.isEmpty() ? QString() : otherOut + ".frames");
    env.insert(QStringLiteral("WB_CHILD_OUT"), out);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString dir = QDir::current().filePath(QStringLiteral("font_child_") + QFileInfo(out).fileName());
    QDir().mkpath(dir);
    child.setWorkingDirectory(dir);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=FontChild.DISABLED_OneClient"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    const bool finished = child.waitForFinished(120000);
    *log = QString::fromLocal8Bit(child.readAll());
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// A fontconfig setup whose sans-serif is a serif font, hinted fully and antialiased with
// subpixels: a desktop that draws its own text very differently.
QString OtherDesktopFonts() {
    const QString path = QDir::current().filePath(QStringLiteral("other-fonts.conf"));
    WriteAll(path, R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <alias binding="strong"><family>sans-serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <match target="font">
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintfull</const></edit>
    <edit name="autohint" mode="assign"><bool>true</bool></edit>
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="rgba" mode="assign"><const>rgb</const></edit>
  </match>
</fontconfig>
)");
    return path;
}
} // namespace

TEST(FontSettings, TwoClientsWithDifferentFontSettingsHoldTheSamePicture) {
    QProcessEnvironment low, high;
    low.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("72"));
    low.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1"));
    high.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("144"));
    high.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    high.insert(QStringLiteral("FONTCONFIG_FILE"), OtherDesktopFonts());
    const QString a1 = QDir::current().filePath(QStringLiteral("first1"));
    const QString b = QDir::current().filePath(QStringLiteral("second"));
    const QString a2 = QDir::current().filePath(QStringLiteral("first2"));
    QString log;
    // The first types and sends; the second takes that in, types and sends; the first (the
    // same client again) types the same and takes in the second's frames.
    ASSERT_TRUE(RunClient(low, QStringLiteral("first"), QString(), a1, &log)) << log.toStdString();
    ASSERT_TRUE(RunClient(high, QStringLiteral("second"), a1, b, &log)) << log.toStdString();
    ASSERT_TRUE(RunClient(low, QStringLiteral("first"), b, a2, &log)) << log.toStdString();

    // After the two whiteboards started at once, neither holds one: each closed its own and
    // told the other.
    EXPECT_EQ(ReadAll(b + ".conflict"), "none");
    EXPECT_EQ(ReadAll(a2 + ".conflict"), "none");
    // Each sent its blank (of the size its screen allows) and then the close.
    const std::string close = EncodeFrame(OP_WB_CLOSE, "");
    for (const QString& side : {b, a2}) {
        const std::string frames = ReadAll(side + ".conflict.frames").toStdString();
        ASSERT_GT(frames.size(), close.size()) << side.toStdString();
        EXPECT_EQ(static_cast<std::uint8_t>(frames.front()), OP_WB_BLANK) << side.toStdString();
        EXPECT_EQ(frames.substr(frames.size() - close.size()), close) << side.toStdString();
        EXPECT_EQ(std::count(frames.begin(), frames.end(), '\0'), 2) << side.toStdString();
    }

    // Each sent exactly its one text: the empty text and the cancelled drag sent nothing.
    for (const QString& side : {a1, b}) {
        const QByteArray frames = ReadAll(side + ".frames");
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_EQ(static_cast<std::uint8_t>(frames.at(0)), OP_WB_TEXT) << side.toStdString();
        EXPECT_EQ(frames.count('\0'), 1) << side.toStdString();
    }
    const QByteArray mine = ReadAll(a2 + ".bmp");
    const QByteArray theirs = ReadAll(b + ".bmp");
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_TRUE(mine == theirs) << "the two clients' pictures differ";
    // Both texts are there, in their colours, and nothing else was drawn.
    const std::optional<QImage> picture = DecodeBitmap(mine);
    ASSERT_TRUE(picture);
    EXPECT_GT(CountColor(*picture, 0xFF0000FFu), 100);
    EXPECT_GT(CountColor(*picture, 0xFFFF0000u), 100);
    EXPECT_EQ(CountColor(*picture, 0xFF0000FFu) + CountColor(*picture, 0xFFFF0000u) +
                  CountColor(*picture, 0xFFFFFFFFu),
              kWidth * kHeight);
    EXPECT_EQ(CountColor(picture->copy(0, 95, kWidth, kHeight - 95), 0xFFFFFFFFu),
              kWidth * (kHeight - 95));
}
