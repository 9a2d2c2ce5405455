#pragma once
// What a re-read of the switcher's state changed in the picture that clients
// were served. When the switcher is asked for everything again on a link
// that was kept (it was heard after a silence: it may have restarted), the
// picture as it stood is kept aside; once the re-read is whole, the new
// picture is held against it. A re-read that changed nothing disturbs no
// client.
#include <memory>
#include <vector>

#include "model/state_picture.h"

// What changed: the outputs whose crosspoint record changed (in order), and
// whether any other table did.
struct PictureChanges {
    std::vector<int> outputs;
    bool otherTables = false;
    bool any() const { return otherTables || !outputs.empty(); }
};

class PictureBefore {
public:
    // Keeps the picture as it stands now (a copy: a few megabytes on the
    // largest system).
    void take(const StatePicture& now);
    void drop() { kept_.reset(); }
    bool held() const { return kept_ != nullptr; }
    // What changed from the kept picture to now. The crosspoint map of now is
    // set aside while the other tables are compared, and put back: nothing
    // else may run meanwhile (nothing here turns the event loop).
    PictureChanges changesTo(StatePicture& now) const;

private:
    struct Kept {
        StatePicture rest;  // without its crosspoint map
        LazyTable<CrosspointRecord> crosspoints;
    };
    std::unique_ptr<Kept> kept_;
};
