// Loading and saving the class-list server's address, and the Options dialog.
#include "app/Dialogs.h"
#include "app/Encryption.h"
#include "app/MainDlg.h"
#include "app/OwnedWindow.h"
#include "app/Settings.h"
#include "net/Connection.h"
#include "net/WireProtocol.h"
#include "net/WireText.h"
#include "session/CSession.h"

bool CSession::LoadSettings(std::string& host, std::int32_t& port) {
    ServerSettings settings;
    if (SettingsFileExists()) {
        if (ReadSettings(settings)) {
            host = settings.host;
            port = settings.port;
            m_classListHost = host;
            m_classListPort = port;
            return true;
        }
        FatalError(
            QStringLiteral("Cannot read initialization file.\nPlease delete it and restart Vestrel."));
        return false;
    }
    if (WriteSettings(kDefaultServerHost, kDefaultServerPort)) {
        host = kDefaultServerHost;
        port = kDefaultServerPort;
        m_classListHost = host;
        m_classListPort = port;
        return true;
    }
    FatalError(QStringLiteral("Cannot write initialization file.\nPlease check that your disk is "
                              "write-enabled and not full."));
    return false;
}

void CSession::SaveServerOptions(const std::string& host, std::int32_t port) {
    m_serverPort = port;
    m_serverHost = host;
    m_classListHost = host;
    m_classListPort = port;
    if (WriteSettings(host, port))
        ShowInfo(
            QStringLiteral("You must reload the class list for these changes to take effect."));
    else
        FatalError(
            QStringLiteral("Cannot write initialization file.\nPlease check that your disk is "
                           "write-enabled and not full."));
}

bool CSession::ApplyServerOptions(const QString& hostText, const QString& portText) {
    // The edits give at most 78 characters each.
    std::string host = ToWire(hostText.left(78));
    std::int32_t port = LenientInt(ToWire(portText.left(78)));
    // Zero and negative numbers stop here, before anything is stored, so a refused port leaves
    // both the members and the file as they were.
    if (port <= 0) {
        ShowWarning(
            QStringLiteral("You must put a number, greater than zero, for the port number."));
        return false;
    }
    // Only the low 16 bits would reach the connection: 99999 would go to 34463.
    if (port > kMaxPort) {
        ShowWarning(
            QStringLiteral("You must put a number between 1 and 65535 for the port number."));
        return false;
    }
    SaveServerOptions(host, port);
    // True means the input was accepted; the outcome of the file write is reported only by the
    // boxes that SaveServerOptions shows.
    return true;
}

void CSession::SaveEncryptionOption(EncryptionMode mode) {
    if (!WriteEncryptionMode(mode))
        ShowWarning(QStringLiteral("Cannot write \"%1\"; the encryption setting is unchanged.")
                        .arg(QString::fromLatin1(kEncryptionFile)));
}

void CSession::ForgetServerFingerprint(const std::string& host, std::int32_t port) {
    if (!ForgetServer(host, port))
        ShowWarning(QStringLiteral("Cannot write \"%1\"; the fingerprint is still kept.")
                        .arg(QString::fromLatin1(kKnownServersFile)));
}

void CSession::OpenOptions() {
    // The class-list server of the settings, which is what OK saves: after a
    // login m_serverHost and m_serverPort name the class's own server, and
    // saving those would send the next start to a server without a class list.
    auto* dlg = new COptionsDlg(FromWire(m_classListHost), QString::number(m_classListPort),
                                m_mainDlg);
    QObject::connect(dlg, &COptionsDlg::okClicked, dlg, [this, dlg] {
        if (!ApplyServerOptions(dlg->Host(), dlg->Port()))
            return; // the dialog stays for the port to be corrected
        SaveEncryptionOption(dlg->Encryption());
        dlg->AcceptOptions();
    });
    QObject::connect(dlg, &COptionsDlg::forgetClicked, dlg,
                     [this, dlg](const QString& host, int port) {
                         ForgetServerFingerprint(ToWire(host), port);
                         dlg->FillKnownServers();
                     });
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    InstallScreenFit(dlg);
    dlg->open();
}
