#pragma once
// The URL window (dialog 161): the address a participant wants everyone in
// the session to open. It exists only while it is shown.
#include <QDialog>

class CSession;
class QLineEdit;

class CUrlDlg : public QDialog {
public:
    // At most this many characters of the address are shared.
    static constexpr int kMaxAddress = 78;

    CUrlDlg(CSession& session, QWidget* parent);
    QLineEdit* AddressEdit() const { return m_address; }
    void accept() override;
    // Showing a dialog gives its focus widget a Tab focus, which would select
    // the prefilled "http://" so that typing replaced it: the caret goes after it instead.
    void setVisible(bool visible) override;

private:
    CSession& m_session;
    QLineEdit* m_address;
};
