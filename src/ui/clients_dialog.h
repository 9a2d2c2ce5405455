#pragma once
// frmClients ("Clients "): every open connection of the server, one row per
// client, locked client slot, QLT and Logitek connection, with its address,
// its type and a tick box. " Selected" disconnects the ticked rows, "All"
// every connection, "&Close" nothing. The list is built once, when the
// dialog opens (server/clients_list.h).
//
// A row's controls are named after their control array with the row's
// element index appended: lblIPAddr3, lblType3, chkDisconnect3 for client
// slot 3, 100 + index for QLT rows, 200 + index for Logitek rows; element 0
// is the header ("IP Address", "Type").
#include <QDialog>
#include <vector>

#include "server/clients_list.h"

class QCheckBox;
struct ServerContext;

class ClientsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ClientsDialog(ServerContext& ctx, QWidget* parent = nullptr);

    const std::vector<ConnectionRow>& rows() const { return rows_; }
    // The tick box of row (in row order).
    QCheckBox* tickBox(int row) const { return ticks_.at(static_cast<size_t>(row)); }

    // The handlers (public so that tests can drive them).
    void cmdSelected_Click();
    void cmdAll_Click();
    void cmdClose_Click();

private:
    ServerContext& ctx_;
    std::vector<ConnectionRow> rows_;
    std::vector<QCheckBox*> ticks_;
};
