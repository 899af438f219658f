// The client's open and save dialogs, shared by every feature. The dialogs
// themselves are the prompter's, so tests answer them.
#include "session/SessionCore.h"

#include "app/Prompter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <cstring>

namespace {
// "*.*" of the original dialogs means every file; on Linux that is "*", or
// files without a dot in their name could not be picked.
const QString kAllFilesFilter = QStringLiteral("All Files (*)");

// The index of the first filter entry whose patterns match the file's name;
// 0 when none does.
int MatchingFilterEntry(const QString& filter, const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const QStringList entries = filter.split(QStringLiteral(";;"));
    static const QRegularExpression patternsRe(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto m = patternsRe.match(entries[i]);
        if (!m.hasMatch())
            continue;
        const QStringList patterns = m.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (QDir::match(patterns, name))
            return static_cast<int>(i);
    }
    return 0;
}

// The steps both file dialogs share: the remembered path, the filter, and
// which filter entry the chosen name matches. A local path has no length
// bound of its own (folders nest deeply); only names that travel in frames
// do, and the features that send them say so.
// Each kind of file (told by the dialog's filter) keeps the folder it was
// last chosen in, between runs too, in "vestrel.ini" beside "qln.ini".
QString FolderKey(const QString& filter) {
    return QStringLiteral("folders/") +
           QString::fromLatin1(
               QCryptographicHash::hash(filter.toUtf8(), QCryptographicHash::Md5).toHex().left(16));
}

QString LastFolder(const QString& filter) {
    const QString folder = QSettings(QStringLiteral("vestrel.ini"), QSettings::IniFormat)
                               .value(FolderKey(filter))
                               .toString();
    return QFileInfo(folder).isDir() ? folder : QString();
}

void KeepFolder(const QString& filter, const QString& path) {
    QSettings(QStringLiteral("vestrel.ini"), QSettings::IniFormat)
        .setValue(FolderKey(filter), QFileInfo(path).absolutePath());
}

template <typename Ask>
std::optional<QString> RunFileDialog(CSessionCore& session, const QString& defaultName,
                                     const QString& filter, int* selectedFilter, Ask ask) {
    if (session.QuitRequested())
        return std::nullopt;
    const QString shown = filter.isEmpty() ? kAllFilesFilter : filter;
    const QString folder = LastFolder(shown);
    // A bare proposed name is offered in that kind's folder.
    if (!defaultName.isEmpty())
        session.m_fileDialogPath = !folder.isEmpty() && !defaultName.contains(u'/')
                                       ? QDir(folder).filePath(defaultName)
                                       : defaultName;
    std::optional<QString> path = ask(shown, folder);
    if (!path || path->isEmpty())
        return std::nullopt;
    KeepFolder(shown, *path);
    session.m_fileDialogPath = *path;
    if (selectedFilter)
        *selectedFilter = MatchingFilterEntry(shown, *path);
    return path;
}
} // namespace

std::optional<QString> CSessionCore::ChooseOpenFile(const QString& defaultName,
                                                    const QString& filter, int* selectedFilter) {
    return RunFileDialog(*this, defaultName, filter, selectedFilter,
                         [this](const QString& shown, const QString& folder) {
                             return m_prompter.OpenFileIn(folder, shown);
                         });
}

// The entry the dialog reports, when it can tell, beats the one the name matches.
std::optional<QString> CSessionCore::ChooseSaveFile(const QString& defaultName,
                                                    const QString& filter, int* selectedFilter) {
    int reported = -1;
    std::optional<QString> path = RunFileDialog(
        *this, defaultName, filter, selectedFilter, [&](const QString& shown, const QString&) {
            return m_prompter.SaveFileFiltered(m_fileDialogPath, shown, QString(), reported);
        });
    if (path && selectedFilter && reported >= 0)
        *selectedFilter = reported;
    return path;
}

QString CSessionCore::SaveFailureReason(int error) {
    return error ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(error)))
                 : QString();
}
