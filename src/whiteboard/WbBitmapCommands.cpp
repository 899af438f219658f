// A whiteboard window's bitmap files: loading a picture, writing it, and "Save To Local Disk".
#include "whiteboard/WhiteboardDlg.h"

#include "app/Prompter.h"
#include "whiteboard/BmpFile.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>

namespace {
// The save dialog's path, shared by the ten whiteboard windows for the whole run, so the
// dialog offers the last chosen path again.
QString g_whiteboardSavePath;

const QString kSaveFilter =
    QStringLiteral("Bitmap Files (*.bmp);;PNG Image (*.png);;All Files (*)");

// A file written beside its place that takes the place only once written whole: a full disk
// leaves no truncated picture behind, and an earlier file of that name stays as it was. (Not
// synced to the disk: store files are read back at once, and a crash loses the store anyway.)
class WholeFile {
public:
    explicit WholeFile(const QString& path)
        : m_path(path), m_file(path + QStringLiteral(".partial")) {}
    ~WholeFile() {
        if (!m_committed)
            m_file.remove();
    }
    bool Open() {
        return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    }
    bool Write(const QByteArray& bytes) { return m_file.write(bytes) == bytes.size(); }
    QIODevice& Device() { return m_file; }
    bool Commit() {
        if (!m_file.flush() || m_file.error() != QFileDevice::NoError)
            return false;
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            return false;
        m_committed = std::rename(QFile::encodeName(m_file.fileName()).constData(),
                                  QFile::encodeName(m_path).constData()) == 0;
        return m_committed;
    }

private:
    QString m_path;
    QFile m_file;
    bool m_committed = false;
};

// The depth of the display the picture is written for.
int DisplayDepth() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 32;
}
} // namespace

bool CWhiteboardDlg::LoadBitmapFile(const QString& path) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<QImage> picture = ReadBitmapFile(QFile::encodeName(path).toStdString());
    QGuiApplication::restoreOverrideCursor();
    if (!picture)
        return false;
    SetPicture(std::move(*picture));
    LayoutWindow();
    return true;
}

std::optional<BitmapBlocks> CWhiteboardDlg::EncodePicture() {
    std::optional<BitmapBlocks> blocks = EncodeBitmapBlocks(m_picture, DisplayDepth());
    if (!blocks)
        m_prompter.Plain(QStringLiteral("Error Converting Bitmap"));
    return blocks;
}

bool CWhiteboardDlg::WriteBlocks(const QString& path, const BitmapBlocks& blocks) {
    CPrompter& prompter = m_prompter;
    WholeFile file(path);
    if (!file.Open()) {
        prompter.Plain(QStringLiteral("Couldn't open the file for writing."));
        return false;
    }
    // After a failed write the file is given up, so the rest is not tried.
    for (const QByteArray* block : {&blocks.fileHeader, &blocks.info, &blocks.pixels})
        if (!file.Write(*block)) {
            prompter.Plain(QStringLiteral("Couldn't write to the file for writing."));
            return false;
        }
    if (!file.Commit()) {
        prompter.Plain(QStringLiteral("Couldn't write to the file for writing."));
        return false;
    }
    return true;
}

bool CWhiteboardDlg::WriteBitmapFile(const QString& path) {
    const std::optional<BitmapBlocks> blocks = EncodePicture();
    return blocks && WriteBlocks(path, *blocks);
}

void CWhiteboardDlg::SaveToLocalDisk() {
    SavePictureToLocalDisk(m_picture);
}

void CWhiteboardDlg::SavePictureToLocalDisk(const QImage& picture) {
    // The dialog asks before replacing a file and adds ".bmp" to a name without extension.
    std::optional<QString> path =
        m_prompter.SaveFile(g_whiteboardSavePath, kSaveFilter, QStringLiteral("bmp"));
    // A local path has no length bound of its own.
    if (!path || path->isEmpty())
        return;
    g_whiteboardSavePath = *path;
    if (QFileInfo(*path).suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) == 0) {
        WholeFile file(*path);
        if (!file.Open())
            m_prompter.Plain(QStringLiteral("Couldn't open the file for writing."));
        else if (!picture.save(&file.Device(), "PNG") || !file.Commit())
            m_prompter.Plain(QStringLiteral("Couldn't write to the file for writing."));
        return;
    }
    const std::optional<BitmapBlocks> blocks = EncodeBitmapBlocks(picture, DisplayDepth());
    if (!blocks)
        m_prompter.Plain(QStringLiteral("Error Converting Bitmap"));
    else
        WriteBlocks(*path, *blocks);
}
