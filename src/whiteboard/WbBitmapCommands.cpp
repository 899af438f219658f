// A whiteboard window's bitmap files: loading a picture, writing it, and "Save To Local Disk".
#include "whiteboard/WhiteboardDlg.h"

#include "app/Prompter.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "whiteboard/BmpFile.h"

#include <QFile>
#include <QSaveFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace {
// The save dialog's path, shared by the ten whiteboard windows for the whole run, so the
// dialog offers the last chosen path again.
QString g_whiteboardSavePath;

const QString kSaveFilter =
    QStringLiteral("Bitmap Files (*.bmp);;PNG Image (*.png);;All Files (*)");

// The depth of the display the picture is written for.
int DisplayDepth() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 32;
}
} // namespace

bool CWhiteboardDlg::LoadBitmapFile(const QString& path, bool announce) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<QImage> picture = ReadBitmapFile(QFile::encodeName(path).toStdString());
    QGuiApplication::restoreOverrideCursor();
    if (!picture) {
        m_session.ShowWarning(QStringLiteral("Can't read bitmap file."));
        return false;
    }
    SetPicture(std::move(*picture));
    LayoutWindow();
    if (announce)
        m_session.SendWhiteboard(PICTURE_CAPTURE, m_width, m_height, m_slot);
    return true;
}

bool CWhiteboardDlg::WriteBitmapFile(const QString& path) {
    CPrompter& prompter = m_session.Prompter();
    std::optional<BitmapBlocks> blocks = EncodeBitmapBlocks(m_picture, DisplayDepth());
    if (!blocks) {
        prompter.Plain(QStringLiteral("Error Converting Bitmap"));
        return false;
    }
    // The file is written beside its place and takes it only once written whole: a full disk
    // leaves no truncated picture behind (and an earlier file of that name as it was).
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        prompter.Plain(QStringLiteral("Couldn't open the file for writing."));
        return false;
    }
    // After a failed write the file is given up, so the rest is not tried.
    for (const QByteArray* block : {&blocks->fileHeader, &blocks->info, &blocks->pixels})
        if (file.write(*block) != block->size()) {
            prompter.Plain(QStringLiteral("Couldn't write to the file for writing."));
            return false;
        }
    if (!file.commit()) {
        prompter.Plain(QStringLiteral("Couldn't write to the file for writing."));
        return false;
    }
    return true;
}

void CWhiteboardDlg::SaveToLocalDisk() {
    if (m_session.QuitRequested())
        return;
    // The dialog asks before replacing a file and adds ".bmp" to a name without extension.
    std::optional<QString> path =
        m_session.Prompter().SaveFile(g_whiteboardSavePath, kSaveFilter, QStringLiteral("bmp"));
    if (!path || path->isEmpty())
        return;
    if (static_cast<std::size_t>(path->size()) > kMaxText) {
        m_session.Prompter().Plain(
            QStringLiteral("Error with choosing file name. Whiteboard was not saved."));
        return;
    }
    g_whiteboardSavePath = *path;
    if (QFileInfo(*path).suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) == 0) {
        QSaveFile file(*path);
        file.setDirectWriteFallback(true);
        if (!file.open(QIODevice::WriteOnly))
            m_session.Prompter().Plain(QStringLiteral("Couldn't open the file for writing."));
        else if (!m_picture.save(&file, "PNG") || !file.commit())
            m_session.Prompter().Plain(QStringLiteral("Couldn't write to the file for writing."));
        return;
    }
    WriteBitmapFile(*path);
}
