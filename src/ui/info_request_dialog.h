#pragma once
// frmInfoRequest ("System Request Status"): one tick box per kind of
// information (chkRequest0 to chkRequest69), ticked while the server awaits
// the switcher's answer for it. "&Edit" lets the operator change the ticks;
// "&Send" makes the ticked set the outstanding one and asks the switcher for
// it through the configured family (server/request_status.h). Only the boxes
// the family's own requests can ask for can be changed.
//
// While the window is open InfoRequestFormOpen is set and the poll cycle
// refreshes the ticks (ServerContext::UpdateRequestStatus) whenever the
// outstanding requests change, also while the operator is editing.
#include <QDialog>
#include <vector>

class QCheckBox;
class QPushButton;
struct ServerContext;

class InfoRequestDialog : public QDialog {
    Q_OBJECT
public:
    explicit InfoRequestDialog(ServerContext& ctx, QWidget* parent = nullptr);
    ~InfoRequestDialog() override;

    QCheckBox* box(int index) const { return chkRequest_.at(static_cast<size_t>(index)); }
    bool editing() const;

    // Re-ticks every box from the outstanding requests and remembers them
    // as shown.
    void UpdateRequestStatus();

    // The handlers (public so that tests can drive them).
    void cmdEdit_Click();
    void cmdCancel_Click();

    void done(int result) override;

private:
    // Form_Unload: the window's bookkeeping ends (once).
    void closeBookkeeping();

    ServerContext& ctx_;
    std::vector<QCheckBox*> chkRequest_;
    QPushButton* cmdEdit_ = nullptr;
    bool open_ = false;
};
