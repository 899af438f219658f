// The program's prompter: real Qt message boxes and dialogs.
#include "app/Prompter.h"

#include "app/Dialogs.h"
#include "app/OwnedWindow.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

QString AppCaption() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void CQtPrompter::Warning(const QString& text) {
    QMessageBox::warning(m_parent, AppCaption(), text);
}

void CQtPrompter::Info(const QString& text) {
    QMessageBox::information(m_parent, AppCaption(), text);
}

bool CQtPrompter::YesNo(const QString& text) {
    return QMessageBox::question(m_parent, AppCaption(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void CQtPrompter::YesNoLater(const QString& text, std::function<void(bool)> answered) {
    // Window-modal over the main window, opened with open(): no nested event
    // loop, and the answer arrives through finished().
    auto* box = new QMessageBox(QMessageBox::Question, AppCaption(), text,
                                QMessageBox::Yes | QMessageBox::No, m_parent);
    box->setDefaultButton(QMessageBox::Yes);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box,
                     [answered = std::move(answered)](int result) {
                         answered(result == QMessageBox::Yes);
                     });
    box->open();
}

std::optional<QString> CQtPrompter::Text(const QString& prompt) {
    CInputDlg dlg(prompt, *this, m_parent);
    InstallScreenFit(&dlg);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.Text();
}

std::optional<QString> CQtPrompter::OpenFile(const QString& filter) {
    return OpenFileIn(QString(), filter);
}

std::optional<QString> CQtPrompter::OpenFileIn(const QString& folder, const QString& filter) {
    QString path = QFileDialog::getOpenFileName(m_parent, QString(), folder, filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> CPrompter::SaveFileFiltered(const QString& proposedName,
                                                   const QString& filter,
                                                   const QString& defaultSuffix,
                                                   int& selectedFilter) {
    selectedFilter = -1;
    return SaveFile(proposedName, filter, defaultSuffix);
}

std::optional<QString> CQtPrompter::SaveFile(const QString& proposedName, const QString& filter,
                                             const QString& defaultSuffix) {
    int selectedFilter = -1;
    return SaveFileFiltered(proposedName, filter, defaultSuffix, selectedFilter);
}

std::optional<QString> CQtPrompter::SaveFileFiltered(const QString& proposedName,
                                                     const QString& filter,
                                                     const QString& defaultSuffix,
                                                     int& selectedFilter) {
    selectedFilter = -1;
    QFileDialog dlg(m_parent, QString(), QString(), filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    if (!defaultSuffix.isEmpty())
        dlg.setDefaultSuffix(defaultSuffix);
    dlg.selectFile(proposedName);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    selectedFilter = static_cast<int>(dlg.nameFilters().indexOf(dlg.selectedNameFilter()));
    return dlg.selectedFiles().front();
}
