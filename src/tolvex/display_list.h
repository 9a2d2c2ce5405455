#pragma once
// A named display list: the selection of channels a panel shows.
//
// Switcher lists hold one byte per eight channels (values 0 to 255) and are
// stored and forwarded without looking at their bits; the multi-panel lists
// hold 16-bit channel numbers. One record type serves both, so the items are
// 16-bit.
#include <QString>
#include <QtGlobal>
#include <vector>

struct DisplayList {
    qint16 ItemCount = 0;  // items in use
    QString ListName;
    std::vector<qint16> ListItems;
};
