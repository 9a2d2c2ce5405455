/*
 * Keeps a copy of the state picture with its crosspoint map split off, then compares a later
 * picture with it: crosspoints output by output, everything else in one equality test.
 */
#include "model/picture_changes.h"

#include <utility>

void PictureBefore::take(const StatePicture& now) {
    auto kept = std::make_unique<Kept>();
    kept->rest = now;
    kept->crosspoints = std::move(kept->rest.CrosspointMap);
    kept->rest.CrosspointMap = LazyTable<CrosspointRecord>();
    kept_ = std::move(kept);
}

PictureChanges PictureBefore::changesTo(StatePicture& now) const {
    PictureChanges changes;
    // With nothing kept the result reads as no change; held() tells the two cases apart.
    if (!kept_) return changes;
    const LazyTable<CrosspointRecord>& before = kept_->crosspoints;
    const size_t outputs = now.CrosspointMap.size();
    // Outputs beyond the kept map count as changed: with 64 kept and 66 now, 64 and 65 are listed.
    for (size_t o = 0; o < outputs; ++o)
        if (o >= before.size() || !(before[o] == std::as_const(now.CrosspointMap)[o]))
            changes.outputs.push_back(static_cast<int>(o));
    // The other tables: the live crosspoint map is set aside, so that both
    // pictures compare without one.
    LazyTable<CrosspointRecord> live = std::move(now.CrosspointMap);
    now.CrosspointMap = LazyTable<CrosspointRecord>();
    changes.otherTables = !(now == kept_->rest);
    now.CrosspointMap = std::move(live);
    return changes;
}
