#pragma once
// The URL window (dialog 161): the address a participant wants everyone in
// the session to open. It exists only while it is shown.
#include <QDialog>

class QLineEdit;

class CUrlDlg : public QDialog {
    Q_OBJECT
public:
    // At most this many characters of the address are shared.
    static constexpr int kMaxAddress = 78;

    explicit CUrlDlg(QWidget* parent);
    // Test seam: the address field itself.
    QLineEdit* AddressEdit() const { return m_address; }
    // OK and Enter ask for the address to be shared (addressEntered); the
    // window stays until AcceptAddress closes it, so a refused address can
    // be corrected.
    void accept() override;
    void AcceptAddress();
    // Showing a dialog gives its focus widget a Tab focus, which would select
    // the prefilled "http://" so that typing replaced it: the caret goes after it instead.
    void setVisible(bool visible) override;

signals:
    void addressEntered(const QString& address);

private:
    QLineEdit* m_address;
};
