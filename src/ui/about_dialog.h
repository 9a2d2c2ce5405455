#pragma once
// frmAbout ("CVN Server Module Information"): the server's version and the
// client port. Once shown it stays loaded: "&Ok" only hides it, and every
// showing fills its two labels afresh.
#include <QDialog>

class QLabel;
struct ServerContext;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(ServerContext& ctx, QWidget* parent = nullptr);

    // The text of lblVersionInfo as the box shows it.
    QString versionText() const;
    QString portText() const;

    void cmdAboutquit_Click();

protected:
    // Form_Activate: the version and the client port held now.
    void showEvent(QShowEvent* event) override;

private:
    ServerContext& ctx_;
    QLabel* lblVersionInfo_ = nullptr;
    QLabel* lblTcpPort_ = nullptr;
};
