#pragma once
// The crosspoint map as the server itself describes it to clients: one
// msgCrosspointMap frame (0xF6) in the kind-byte format 0x4A, built from the
// stored crosspoint records.
#include <QByteArray>

struct Model;
class ErrorSink;

// Format byte of the maps the server builds: kind bytes (bit 6) and format
// number 10 (every entry with a third value).
inline constexpr int kClientMapFormat = 0x4A;
// Kind byte of a DSP entry (an output mixed back in); plain entries carry 0.
inline constexpr int kMapEntryKindPlain = 0;
inline constexpr int kMapEntryKindDsp = 10;

// Builds one 0xF6 frame for count outputs from first (0-based): the count,
// the first output, then per output its entry count, priority level and
// entries (plain ones with kind 0 first, then the DSP ones with kind 10), each
// with source, gain and third value; checksum; 0xFF.
//
// In demonstration mode an output whose priority set is not empty is
// described by its priority set, which has no gains of its own: entry k
// carries the gain and third value held at position k of the record (the
// plain entries' for its plain entries, the DSP entries' for its DSP ones).
//
// Changes nothing. A stored value that does not fit its field (a number above
// 14 bits, a priority level above 7 bits, counts beyond the record's lists)
// or an output outside the map is a failure: the runtime-error line
// "Error Sending Crosspoint Map" / "KVT Message Error" is written and an
// empty array returned, so no damaged frame ever reaches a client.
QByteArray BuildClientCrosspointMap(const Model& model, ErrorSink& log, int first, int count);
