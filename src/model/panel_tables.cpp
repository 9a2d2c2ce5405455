/*
 * Gives a new profile one placeholder entry at index 0 of each table, in step with the counts,
 * which start at 1.
 */
#include "model/panel_tables.h"

namespace {

DisplayList NamedList(const char* name) { return DisplayList{0, QString::fromLatin1(name), {0}}; }

}  // namespace

// UserGroupTable(1) and PanelButtonTemplates(1) give a size, one default element; the braces list
// the elements themselves.
PanelTables::PanelTables()
    : QuorrelProfileName(QStringLiteral("QRZStartup")),
      PanelInputLists{NamedList("First In List")},
      PanelOutputLists{NamedList("First Out List")},
      PanelOptoLists{NamedList("First Opto List")},
      PanelRelayLists{NamedList("First Relay List")},
      UserGroupNames{QStringLiteral("No Users")},
      UserGroupNumbers{0},
      UserGroupTable(1),
      PanelTemplateNames{QStringLiteral("None")},
      PanelTemplateNumbers{0},
      PanelButtonTemplates(1) {}
