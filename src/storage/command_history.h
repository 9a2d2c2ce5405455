#pragma once
// The command-history list of the main window, as the event-line writers see
// it. The main window implements it with its list view; tests use a recorder.
#include <QString>

class CommandHistory {
public:
    virtual ~CommandHistory() = default;
    virtual int rowCount() const = 0;
    // Adds a row at the end (address column, message column) and scrolls it
    // into view.
    virtual void appendRow(const QString& address, const QString& text) = 0;
    virtual void removeFirstRow() = 0;
    virtual void clear() = 0;
};
