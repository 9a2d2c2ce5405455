#pragma once
// QuorrelEX.dat in the program folder: the multi-panel profile
// (model/panel_tables.h) kept across restarts.
#include <QString>

#include "model/panel_tables.h"

struct Model;
class ErrorSink;

// The profile file's name in the program folder.
inline constexpr const char* kQuorrelFileName = "QuorrelEX.dat";

// Sets every table to its default (the profile name to the setting
// DefaultProfileName), then reads QuorrelEX.dat when it exists. A file that
// does not start with 140 is left alone. A file cut short or with an
// impossible count is read as far as it is sound: each part (name, each list
// table, groups, templates) is taken whole or not at all, and the parts from
// the fault on keep their defaults, with the error-log line
// "Error Loading QuorrelEX File" (category "File Error"). Nothing is
// allocated from a count the rest of the file cannot hold.
void LoadQuorrelData(Model& model, ErrorSink& log);

// Writes the profile as format version 3: to a temporary file renamed over
// QuorrelEX.dat, so a failure (logged as "Error Writing QuorrelEX File",
// category "File Error") leaves the old file whole. Returns true when
// written.
bool SaveQuorrelData(const Model& model, ErrorSink& log);
