#pragma once
// The multi-panel profile: the profile name, four tables of display lists,
// the user groups and the button templates of the multi-panel soft panels
// (kept across restarts in QuorrelEX.dat, storage/quorrel.h).
//
// Every table and every list inside holds at least one element (index 0),
// also when its count is 0; the counts say how many are in use. Code that
// replaces a table keeps the count and the table together; indexes taken
// from a count are still checked (checkedAt) before use.
#include <QString>
#include <QtGlobal>
#include <vector>

#include "model/display_list.h"

struct ButtonItem {
    qint16 ButtonWord1 = 0;
    qint16 ButtonWord2 = 0;
    QString ButtonText;  // 8 characters in the file
    qint16 ButtonWord3 = 0;
    qint16 ButtonWord4 = 0;
};

// Entry k of a group is the pair (PairFirst[k], PairSecond[k]); the values
// are kept as the admin panel sent them.
struct QuorrelUserGroup {
    qint16 PairCount = 0;
    std::vector<qint16> PairFirst{0};
    std::vector<qint16> PairSecond{0};
};

struct QuorrelButtonTemplate {
    qint16 ButtonCount = 0;
    qint16 TemplateWord = 0;  // a value of the template, kept as sent
    std::vector<ButtonItem> Buttons{ButtonItem{}};
};

struct PanelTables {
    PanelTables();

    QString QuorrelProfileName;  // LoadQuorrelData starts it at DefaultProfileName

    std::vector<DisplayList> PanelInputLists;
    std::vector<DisplayList> PanelOutputLists;
    std::vector<DisplayList> PanelOptoLists;
    std::vector<DisplayList> PanelRelayLists;
    qint16 PanelInputListCount = 1;
    qint16 PanelOutputListCount = 1;
    qint16 PanelOptoListCount = 1;
    qint16 PanelRelayListCount = 1;

    std::vector<QString> UserGroupNames;
    std::vector<qint16> UserGroupNumbers;  // entry i holds i
    std::vector<QuorrelUserGroup> UserGroupTable;
    qint16 UserGroupCount = 1;

    std::vector<QString> PanelTemplateNames;
    std::vector<qint16> PanelTemplateNumbers;  // entry i holds i
    std::vector<QuorrelButtonTemplate> PanelButtonTemplates;
    qint16 PanelTemplateCount = 1;
};
