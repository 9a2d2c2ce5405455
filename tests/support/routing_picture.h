#pragma once
// What a client holds of the routing, in one form for the three places a
// test finds it: what a client was sent, the server's state picture, and a
// fake switcher's state. Compared entry by entry, with the first
// differences told in words.
//
// Four tables: the source entries of each output (the inputs feeding it, in
// order; gains and DSP entries are left out), the source and destination
// names (each 8 characters, blank-padded), and each output's inhibit row
// ('1' for an inhibited input, '0' for a free one, one per input).
#include <QByteArray>
#include <QList>
#include <QStringList>

#include <map>
#include <vector>

struct FakeRouterState;
struct StatePicture;

struct RoutingPicture {
    std::map<int, std::vector<int>> sources;     // per output
    std::map<int, QByteArray> sourceNames;       // per input
    std::map<int, QByteArray> destinationNames;  // per output
    std::map<int, QByteArray> inhibits;          // per output

    // Takes one message in the forms the client link (and, for the tables,
    // a Tolvex switcher) carries: 0xF6 crosspoint maps (any range; with or
    // without a kind byte per entry, with two or three values per entry),
    // 0xFE takes (operations 4 and 5: the output fed from that one input),
    // 0xFC alpha tables of types 10 (sources) and 20 (destinations), each
    // label placed at the number that follows it, and 0xF8 inhibit rows.
    // False for any other message, or one too short for what it declares
    // (then nothing of it is taken).
    bool apply(const QByteArray& message);

    bool operator==(const RoutingPicture&) const = default;
};

// The first differences of got from want, up to most of them, in words
// ("output 7: sources 3, the switcher's 5"); empty when they are equal.
QStringList RoutingDifferences(const RoutingPicture& got, const RoutingPicture& want, int most = 6);

// A Brenfo or Saldin fake switcher's tables.
RoutingPicture RoutingOf(const FakeRouterState& state);
// The server's own picture: every output's and input's entries up to the
// output and input counts.
RoutingPicture RoutingOf(const StatePicture& picture);
// A fake Tolvex switcher's scripted answers to the crosspoint map, name and
// inhibit requests (in the order they are sent).
RoutingPicture RoutingOfTolvex(const QList<QByteArray>& frames);
