// The program's prompter: real Qt message boxes and dialogs.
#include "app/Prompter.h"

#include "app/Controls.h"
#include "app/OwnedWindow.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

// Puts each question to the user in a Qt dialog, in one of two ways. The blocking calls build the
// dialog on the stack, wait in exec() and turn its result into a return value. The Later calls put
// a box on the heap, open it and return, and the answer reaches their callback from the event
// loop. Both kinds get the screen fit before they are shown, and both read m_parent at the time of
// the call, so a new parent counts only for later dialogs.
QString AppCaption() {
    // Only the directory and the last suffix go: "tool.v2.exe" gives "tool.v2".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

namespace {
// Qt's own dialogs keep to the screen like the program's windows: a file
// dialog is larger than a small screen at a scale factor of 2.
int ExecOnScreen(QDialog& dialog) {
    // Must come before exec(): the fit is made when the Show event arrives.
    InstallScreenFit(&dialog);
    return dialog.exec();
}

int ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton byDefault) {
    QMessageBox box(icon, AppCaption(), text, buttons, parent);
    box.setDefaultButton(byDefault);
    return ExecOnScreen(box);
}
} // namespace

void CQtPrompter::Warning(const QString& text) {
    ShowBox(m_parent, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

void CQtPrompter::Info(const QString& text) {
    ShowBox(m_parent, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Escape counts as No, the box's only button with a rejecting role, so everything but Yes gives
// false.
bool CQtPrompter::YesNo(const QString& text) {
    return ShowBox(m_parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Yes) == QMessageBox::Yes;
}

namespace {
// A message box opened with open(): window-modal over the main window, no
// nested event loop, and what the user chose arrives through finished().
void OpenBox(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
             QMessageBox::StandardButton defaultButton, QWidget* parent,
             std::function<void(int)> finished) {
    auto* box = new QMessageBox(icon, AppCaption(), text, buttons, parent);
    box->setDefaultButton(defaultButton);
    // The caller keeps no pointer to the box, so it has to free itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    InstallScreenFit(box);
    // Connected before open() so that no answer can be missed; the lambda owns the callback for as
    // long as the box lives.
    QObject::connect(box, &QMessageBox::finished, box,
                     [finished = std::move(finished)](int result) { finished(result); });
    box->open();
}
} // namespace

void CQtPrompter::YesNoLater(const QString& text, std::function<void(bool)> answered) {
    OpenBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
            m_parent,
            [answered = std::move(answered)](int result) { answered(result == QMessageBox::Yes); });
}

void CQtPrompter::WarningLater(const QString& text, std::function<void()> closed) {
    OpenBox(QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok, m_parent,
            [closed = std::move(closed)](int) { closed(); });
}

void CQtPrompter::InfoLater(const QString& text, std::function<void()> closed) {
    OpenBox(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok, m_parent,
            [closed = std::move(closed)](int) { closed(); });
}

std::optional<QString> CQtPrompter::Text(const QString& prompt) {
    CInputDlg dlg(prompt, *this, m_parent);
    InstallScreenFit(&dlg);
    // Accepted comes only through CInputDlg::accept, which refuses an empty line, so a returned
    // text has at least one character.
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.Text();
}

std::optional<QString> CQtPrompter::OpenFile(const QString& filter) {
    return OpenFileIn(QString(), filter);
}

std::optional<QString> CQtPrompter::OpenFileIn(const QString& folder, const QString& filter) {
    QFileDialog dlg(m_parent, QString(), folder, filter);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    // The order matters: exec() fills the selection, and front() may be called only once the list
    // is known not to be empty.
    if (ExecOnScreen(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty() ||
        dlg.selectedFiles().front().isEmpty())
        return std::nullopt;
    return dlg.selectedFiles().front();
}

std::optional<QString> CPrompter::SaveFileFiltered(const QString& proposedName,
                                                   const QString& filter,
                                                   const QString& defaultSuffix,
                                                   int& selectedFilter) {
    selectedFilter = -1;
    return SaveFile(proposedName, filter, defaultSuffix);
}

// Relies on the SaveFileFiltered override below. The base version calls SaveFile, so without that
// override the two would call each other endlessly.
std::optional<QString> CQtPrompter::SaveFile(const QString& proposedName, const QString& filter,
                                             const QString& defaultSuffix) {
    int selectedFilter = -1;
    return SaveFileFiltered(proposedName, filter, defaultSuffix, selectedFilter);
}

std::optional<QString> CQtPrompter::SaveFileFiltered(const QString& proposedName,
                                                     const QString& filter,
                                                     const QString& defaultSuffix,
                                                     int& selectedFilter) {
    // Set first, so a cancelled dialog leaves -1 and not the caller's old value.
    selectedFilter = -1;
    QFileDialog dlg(m_parent, QString(), QString(), filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    if (!defaultSuffix.isEmpty())
        dlg.setDefaultSuffix(defaultSuffix);
    dlg.selectFile(proposedName);
    if (ExecOnScreen(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    // Position in the filter list: with "Text (*.txt);;All Files (*)", choosing the second entry
    // gives 1. An entry not found gives -1.
    selectedFilter = static_cast<int>(dlg.nameFilters().indexOf(dlg.selectedNameFilter()));
    return dlg.selectedFiles().front();
}

CInputDlg::CInputDlg(const QString& prompt, CPrompter& prompter, QWidget* parent)
    : QDialog(parent), m_prompter(prompter) {
    setWindowTitle(QStringLiteral("Vestrel"));
    auto* layout = new QVBoxLayout(this);
    auto* text = Tag(new QPlainTextEdit(prompt, this), 1056, QStringLiteral("Prompt"));
    text->setReadOnly(true);
    text->setFocusPolicy(Qt::NoFocus);
    // Caps the prompt at about four lines, 64 pixels for a line spacing of 16; a longer one
    // scrolls.
    text->setMaximumHeight(text->fontMetrics().lineSpacing() * 4);
    layout->addWidget(text);
    m_input = Tag(new QLineEdit(this), 1055, prompt);
    m_input->setMaxLength(127);
    layout->addWidget(m_input);
    layout->addWidget(OkCancelButtons(this));
    m_input->setFocus();
}

QString CInputDlg::Text() const {
    return m_input->text();
}

// Returning without the base call keeps the dialog open and exec() running, so the user can go on
// typing. Only an empty line is refused; a single space passes.
void CInputDlg::accept() {
    if (m_input->text().isEmpty()) {
        m_prompter.Warning(QStringLiteral("Please type a subject, or press 'Cancel'"));
        return;
    }
    QDialog::accept();
}
