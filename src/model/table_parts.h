#pragma once
// Tables the switcher sends in parts: the crosspoint map and the inhibits of
// a Tolvex switcher by ranges of outputs (one message a page), the inhibits
// of a Brenfo switcher by rows (one message an output). A table sent in
// parts counts as received only once every part of it has come whole; a
// part that failed its check, or never came, leaves it outstanding.
//
// What came is kept from the moment the table is asked for (a request that
// carries its code, or a request for everything) until it is whole; then
// it is forgotten, ready for the next time. A request that asks again for
// what is missing keeps it: a part that came whole in one answer counts
// whatever failed in that answer or another. Only outputs the state picture
// holds when their part comes are counted (a part beyond them is stored
// nowhere), and the table is whole once every output up to the output
// count of the moment has come: a switcher that tells its output count
// after its map completes it then.
#include <QString>
#include <vector>

class TableParts {
public:
    // Asked for anew: nothing of it has come.
    void asked();
    // Outputs first .. first + count - 1 came whole, of a state picture of
    // `total` outputs. True when the table is now whole (then what came is
    // forgotten).
    bool arrived(int first, int count, int total);
    // Whether anything of the table has come since it was asked.
    bool begun() const { return came_ > 0; }
    // Whether the table was whole since it was asked (a part that comes
    // after that, damaged, is a copy of one that came whole).
    bool wholeSinceAsked() const { return wholeSinceAsked_; }
    // Every output below total has come.
    bool whole(int total) const { return firstMissing_ >= total; }
    // The outputs below total still missing, 1-based, as ranges: "9-16",
    // "3, 40-256".
    QString missing(int total) const;
    // How many outputs below total are still missing.
    int missingCount(int total) const;

private:
    // What came is forgotten (the table was whole).
    void forget();
    bool cameAt(int output) const {
        return output >= 0 && static_cast<size_t>(output) < outputs_.size() && outputs_[static_cast<size_t>(output)];
    }

    std::vector<bool> outputs_;
    int came_ = 0;          // outputs that came
    int firstMissing_ = 0;  // the lowest output that has not
    bool wholeSinceAsked_ = false;
};
