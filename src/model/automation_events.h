#pragma once
// The switcher's list of system automation events, kept as it last reported
// it. The server does not interpret the events.
#include <QString>
#include <QtGlobal>
#include <array>
#include <vector>

inline constexpr int kAutomationEventTableSize = 2001;  // events 0 to 2000
inline constexpr int kAutomationEventWords = 12;

struct AutomationEventRecord {
    qint16 EventNumber = 0;
    QString EventLabel;
    std::array<qint16, kAutomationEventWords> EventWords{};
};

struct AutomationEvents {
    std::vector<AutomationEventRecord> AutomationEventTable =
        std::vector<AutomationEventRecord>(kAutomationEventTableSize);
    // Events in the last list received (may exceed the table: then only the
    // table's events were kept).
    qint16 AutomationEventCount = 0;
};
