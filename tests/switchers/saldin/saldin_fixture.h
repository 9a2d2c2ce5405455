#pragma once
// A model set up for a Saldin switcher, with recording ports: what the
// family sends to the switcher, hands to the client protocol, raises as
// state events and asks of the Pacer is recorded, and so are error,
// runtime-error and event lines.
#include "model/model.h"
#include "model/state_picture.h"
#include "storage/settings.h"
#include "support/fake_switcher_peer.h"
#include "support/family_unit_fixture.h"
#include "switchers/saldin/frame_reader.h"
#include "switchers/saldin/saldin.h"
#include "switchers/saldin/saldin_setup.h"

struct SaldinFixture : FamilyUnitFixture {
    SaldinFixture() {
        model.settings.SwitcherType = swSaldin;
        t.ctx.BindFamily();
        SizeFrameTable(model, t.ctx.io.log, 1);
        family.SetupState(model);
        model.AwaitingSwitcherData = false;
    }

    // Appends bytes to the switcher buffer and runs the family's decode once
    // (the frame reader, then the outbox).
    void feed(const QByteArray& data) {
        model.SwitcherRxBuffer += data;
        family.DecodeSwitcherMessage(model, io, model.SwitcherRxBuffer);
    }
    // Runs the decode until the buffer is empty (at most limit runs).
    void drain(int limit = 1000) {
        for (int i = 0; i < limit && !model.SwitcherRxBuffer.isEmpty(); ++i)
            family.DecodeSwitcherMessage(model, io, model.SwitcherRxBuffer);
    }
    // The switcher quiet: nothing outstanding.
    void quiet() { model.requests.InfoRequestMask.word(1) = 0; }

    SaldinFamily family;
};

// Thirty-two names of 8 bytes: "<prefix><n>" padded with blanks.
inline QByteArray Names(const QByteArray& prefix, int count = 32) {
    QByteArray out;
    for (int n = 0; n < count; ++n) out += (prefix + QByteArray::number(n)).leftJustified(8, ' ', true);
    return out;
}
