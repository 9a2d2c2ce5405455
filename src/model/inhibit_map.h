#pragma once
// The inhibit map: for every output, which inputs may not be routed to it.
//
// Held as one bit per crosspoint, so a full map of 8196 x 8196 crosspoints
// takes about 8 MiB. Each output's row keeps as many inputs as were given
// for it: a row may be shorter than the input count (the switcher reported
// fewer), and an input beyond its row counts as free. Callers read and write
// single crosspoints, whole rows in the protocol's text form ('1' inhibited,
// '0' free) and runs of equal values; the storage stays behind this class.
//
// Outputs and inputs are 0-based. An output the map does not hold raises
// "Subscript out of range" wherever a row is read or written by number;
// IsInhibited alone answers false for any crosspoint outside the map.
#include <QByteArray>
#include <QtGlobal>
#include <vector>

#include "base/lazy_table.h"

// inputs of one value, from where the previous run ended.
struct InhibitRun {
    int length = 0;
    bool inhibited = false;
};

class InhibitMap {
public:
    // Rows held (one per output).
    int OutputCount() const { return static_cast<int>(rows_.size()); }
    // Brings the map to outputs rows, keeping the rows that fit; added rows
    // are empty. Memory of the rows dropped is given back.
    void Resize(int outputs);
    // Cuts every row longer than inputs to inputs, giving the memory back.
    void LimitRows(int inputs);

    // Inputs held for an output.
    int RowLength(int output) const;
    bool IsInhibited(int output, int input) const;
    // Sets one crosspoint; a row too short for input grows with free inputs.
    void SetInhibited(int output, int input, bool inhibited);

    // The row as one character per held input.
    QByteArray Row(int output) const;
    // Replaces the row: one input per character, '1' inhibited, any other
    // character free.
    void SetRow(int output, const QByteArray& row);
    // Replaces the row with runs laid end to end from input 0.
    void SetRowRuns(int output, const std::vector<InhibitRun>& runs);
    // Replaces every row with inputs free inputs (one row kept for them all
    // until one is written).
    void FreeAllRows(int inputs);
    // The row's first `inputs` inputs as runs of equal values, in input order
    // (inputs beyond the row are free). No run is longer than maxRun; a
    // longer stretch of one value is cut into runs of maxRun and the rest.
    std::vector<InhibitRun> Runs(int output, int inputs, int maxRun) const;

    // Two maps are equal when every output's row inhibits the same inputs
    // (a row that holds more free inputs than another is the same row).
    bool operator==(const InhibitMap& other) const { return rows_ == other.rows_; }

private:
    struct Bits {
        std::vector<quint64> words;
        int length = 0;
        // The same inputs inhibited: bits past a row's length are clear.
        bool operator==(const Bits& other) const;
    };
    Bits& rowAt(int output);
    const Bits& rowAt(int output) const;
    static void Append(Bits& row, int length, bool inhibited);

    // A row takes storage once it is written: a map sized to thousands of
    // outputs that holds no inhibits is small and cheap to copy.
    LazyTable<Bits> rows_;
};
