// The two store operations built on the client's file dialogs (which are
// the session core's: session/CoreFileDialogs.cpp).
#include "session/CSession.h"
#include "store/TempStore.h"

#include <QFileInfo>

bool CSession::ExportFromStore(std::string_view name, const QString& proposed) {
    std::optional<QString> path = ChooseSaveFile(
        proposed.isEmpty() ? QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
                           : proposed);
    if (!path)
        return true;
    int error = 0;
    if (CopyFromStore(name, path->toStdString(), &error))
        return true;
    ReportSaveFailure(error);
    return false;
}

void CSession::ReportSaveFailure(int error) {
    ShowInfo(QStringLiteral("Couldn't save the file you selected.") + SaveFailureReason(error));
}
