#pragma once
// Soft-panel files: small data files in the program folder from which soft
// panels read the switcher's crosspoints, labels and inhibits, and the
// take-request files through which they ask for takes.
//
//   xptmap.ndf, butns.ndf, inhbt.ndf, alpha.ndf   byte-sized, Brenfo family only
//   lxptmap.ndf, linhbt.ndf, lalpha.ndf            16-bit numbers, any size
//   Status.ndf                                     byte 0: 1 once inhibit data is written
//   xpt00001.wcf (two bytes), xpt00002.wcf (two 16-bit numbers): take requests
//
// Numbers in the files are 16-bit signed little-endian; labels are 8
// single-byte characters. Every data file is written in place: opened for
// reading and writing (created when missing), the named bytes written, and
// closed again at once, so soft panels can read it between calls. Bytes not
// named keep what the file held and a file is never shortened; a gap before
// the first named byte of a fresh or short file is filled with zeros.
//
// Each writer traps its own failures (one error-log line); bytes written
// before a failure stay written and the change counter keeps its new value.
#include <QString>
#include <QtGlobal>
#include <vector>

struct Model;
class ErrorSink;
class FamilyTraits;

// File names in the program folder.
inline constexpr const char* kStatusFileName = "Status.ndf";
inline constexpr const char* kTakeRequestByteFile = "xpt00001.wcf";  // input, output: 1 byte each
inline constexpr const char* kTakeRequestWordFile = "xpt00002.wcf";  // input, output: 2 bytes each

// Label table types of SortAndSaveLabels.
inline constexpr int kSoftPanelSourceLabels = 10;
inline constexpr int kSoftPanelDestinationLabels = 20;
inline constexpr int kSoftPanelSalvoLabels = 50;  // nothing is sorted or saved

// Rewrites the crosspoint files from the whole CrosspointMap after adding 1
// to the change counter (255 wraps to 0): butns.ndf and xptmap.ndf on a
// Brenfo switcher (the first source of outputs 0 to 255, one byte each),
// lxptmap.ndf on every family. Callers test SoftPanelSupport first.
// Failure: "Error Saving Crosspoint Map" / "Switcher Message Error".
void SaveCrosspointMapFiles(Model& model, ErrorSink& log, const FamilyTraits& family);

// Records one take (0-based output and input) in the crosspoint files after
// adding 1 to the change counter: xptmap.ndf (Brenfo; an input outside
// 0..255 does not fit its byte and fails) and lxptmap.ndf at 5 + 4 x output.
// Called for every take whatever the soft-panel setting. An output outside
// the crosspoint map fails before anything is written.
// Failure: "Error Saving Take" / "File Error".
void SaveSoftPanelTake(Model& model, ErrorSink& log, const FamilyTraits& family, int output, int input);

// Writes the inhibit strings of outputs firstOutput .. firstOutput + count - 1
// (inhbt.ndf on a Brenfo switcher, up to output 255; linhbt.ndf always, each
// string as exactly InputCount characters, missing ones '0') and sets
// Status.ndf to 1. Nothing while soft-panel support is off.
// Failure: "Error Saving Inhbt.ndf" / "File Error".
void SaveInhibitMapFiles(const Model& model, ErrorSink& log, const FamilyTraits& family, int firstOutput, int count);

// Sorts labels (one kind, in number order; sorted in place) in ascending
// case-insensitive order and stores the sorted table with its sort order
// (the number each sorted label had) as SourceLabels / SourceSortOrder
// (tableType 10) or DestinationLabels / DestinationSortOrder (20); tableType
// 50 (salvos) and any other does nothing. While soft-panel support is on the
// label files follow: alpha.ndf on a Brenfo switcher, lalpha.ndf always.
// Failure: "Error Saving Alpha.ndf" / "File Error".
void SortAndSaveLabels(Model& model, ErrorSink& log, const FamilyTraits& family, std::vector<QString>& labels,
                       int tableType);

// One take request of a soft panel, as read from its file.
struct SoftPanelTakeRequest {
    bool present = false;  // a request file was there
    int input = 0;         // 0-based; InputCount: turn the output off
    int output = 0;        // 0-based
};

// Reads one take request: xpt00001.wcf when present, else xpt00002.wcf; the
// file is read, closed and deleted, then checked: an output outside
// 0 .. OutputCount - 1, an input outside 0 .. InputCount, or a file too short
// for its two numbers raises RuntimeError (the request is gone all the
// same). Without either file nothing is present. Issues no take itself: the
// server does (server/soft_panel_takes.h).
SoftPanelTakeRequest ReadSoftPanelTakeRequest(const Model& model);

// Deletes alpha.ndf, inhbt.ndf, butns.ndf, xptmap.ndf, lalpha.ndf,
// lxptmap.ndf, linhbt.ndf and lbutns.ndf when present; Status.ndf stays. A
// failing delete is retried at once, up to 99 retries per call; after 100
// failures in one call further failing deletes are skipped. Reports nothing.
void DeleteSoftPanelFiles(const Model& model);

// Writes 0 into byte 0 of Status.ndf (no fresh inhibit data). With
// createWhenMissing false a missing file stays missing (start-up); link loss
// and shutdown create it. Raises RuntimeError on failure, for the caller's
// trap.
void ResetSoftPanelStatus(const Model& model, bool createWhenMissing);

// Writes butns.ndf from its first byte: the first input of rows 0 to rows - 1
// of templates 0 to templates - 1, template by template, then the template
// numbers of outputs 0 to outputs - 1, each a 16-bit number. Callers test
// SoftPanelSupport first. No trap of its own: a failure (a table smaller
// than that, a file that cannot be written) goes to the caller's trap, with
// the file closed and the bytes built before it written.
void SaveButtonFile(const Model& model, int templates, int rows, int outputs);
