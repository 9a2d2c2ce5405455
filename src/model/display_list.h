#pragma once
// A display list: a named selection of channels that a panel shows. The
// switcher's source and destination lists hold one 8-bit value per eight
// channels; the multi-panel lists hold 16-bit channel numbers. Both fit in
// the 16-bit items here.
#include <QString>
#include <QtGlobal>
#include <vector>

struct DisplayList {
    qint16 ItemCount = 0;  // items in use
    QString ListName;
    std::vector<qint16> ListItems;  // from index 0; may hold more than ItemCount
    bool operator==(const DisplayList&) const = default;
};
