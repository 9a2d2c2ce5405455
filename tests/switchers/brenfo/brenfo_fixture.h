#pragma once
// A model set up for a Brenfo switcher, with recording ports: what the
// family sends to the switcher, hands to the client protocol and raises as
// state events is recorded, and so are error, runtime-error and event lines.
#include <QByteArray>
#include <memory>

#include "model/family/switcher_decoding.h"
#include "model/model.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "storage/settings.h"
#include "support/family_unit_fixture.h"
#include "support/test_support.h"
#include "switchers/brenfo/frame_reader.h"

struct BrenfoFixture : FamilyUnitFixture {
    BrenfoFixture() {
        model.settings.SwitcherType = swBrenfo;
        t.ctx.BindFamily();
        SizeFrameTable(model, t.ctx.io.log, 1);
        t.ctx.io.family().decoding().SetupState(model);
        model.AwaitingSwitcherData = false;
    }

    // Appends bytes to the switcher buffer and runs the frame reader once;
    // first contact is told what it took, as the decode turn tells it.
    SwitcherRead feed(const QByteArray& data) {
        model.SwitcherRxBuffer += data;
        const SwitcherRead read = DecodeBrenfoMessage(model, io, model.SwitcherRxBuffer);
        t.ctx.firstContact.decoded(read);
        return read;
    }
    // Runs the frame reader until the buffer is empty (at most limit runs).
    void drain(int limit = 1000) {
        for (int i = 0; i < limit && !model.SwitcherRxBuffer.isEmpty(); ++i)
            DecodeBrenfoMessage(model, io, model.SwitcherRxBuffer);
    }
};

// A request for one code of word 1, as the family sends it.
inline QByteArray BrenfoRequestFor(int code) {
    const quint32 word = quint32{1} << code;
    QByteArray out = bytes({0xDF});
    int check = 0;
    for (int k = 0; k < 4; ++k) {
        const int group = static_cast<int>((word >> (7 * k)) & 0x7F);
        out += bytes({group, 0});
        check = (check + group) & 0x7F;
    }
    return out + bytes({check, 0xFF});
}

// Whether the request with this code is still waiting for its answer.
inline bool Outstanding(const BrenfoFixture& f, int code) { return IsRequestOutstanding(f.model.requests, code); }
