// The configured switcher family: every command goes to the family of the
// switcher type, and no family's frames reach another family's link.
#include <gtest/gtest.h>

#include <functional>

#include "model/family/client_frame_route.h"
#include "model/family/console_controls.h"
#include "model/family/switcher_commands.h"
#include "model/family/switcher_decoding.h"
#include "model/family/switcher_requests.h"
#include "model/family/table_uploads.h"
#include "support/error_lines.h"
#include "support/server_fixture.h"
#include "support/test_support.h"
#include "switchers/tolvex/builders.h"
#include "model/request_masks.h"

namespace {

// One family operation with what each family gets from it.
struct Operation {
    // Goes into the failure trace together with the type number, since all rows share the same
    // assertions and a bare failure would not say which row it came from.
    const char* name;
    // Runs after the family has been bound. It reaches the sender through the context, not through
    // a named family, so one lambda serves every switcher type.
    std::function<void(ServerContext&)> call;
    // The bytes a Tolvex or Mereth link receives first (empty: nothing at
    // all); a sender may follow them with a request of its own.
    QByteArray tolvex;
    // The bytes a Brenfo link receives first (empty: nothing at all).
    QByteArray brenfo;
    // The bytes a Saldin link receives first (empty: nothing at all).
    QByteArray saldin;
};

// Two labels shorter than the eight characters an entry takes in the expected alpha tables, so the
// rows show both the padding ("IN 1" plus four spaces) and the filler used past the end of the
// list: "002" for Brenfo, "{nput002" for Saldin.
const std::vector<QString> kLabels{QStringLiteral("IN 1"), QStringLiteral("IN 2")};
// Two different values make a swapped order visible. In the expected tables each is two bytes, low
// byte first: 1 gives 01 00 and 0 gives 00 00.
const std::vector<qint16> kValues{1, 0};

// Builds the table of operations. The expected arrays are compared as prefixes, so a row fixes how
// the output starts, not where it ends: "salvo count" and "salvo events" begin with the same 0xE9
// frame, and only the second row goes on to check the 0xEB or 0xE8 frame after it. An empty array
// is stricter and demands complete silence.
std::vector<Operation> Operations() {
    // The two take rows differ only in the last argument (0x3FFF and 1024). Only the Tolvex frame
    // depends on it; the Brenfo and Saldin bytes are identical in both rows.
    return {
        {"take", [](ServerContext& c) { c.io.family().commands().Take(c.model, c.io, 3, 7, 4, 0x3FFF); },
         BuildTolvexTake(3, 7, 4, 0x3FFF), bytes({0xFE, 0x00, 0x17, 0x03, 0x00, 0x03, 0xFF}),
         bytes({0xFE, 0x00, 0x07, 0x03, 0x00, 0x03, 0xFF})},
        {"take with gain", [](ServerContext& c) { c.io.family().commands().Take(c.model, c.io, 3, 7, 4, 1024); },
         BuildTolvexTake(3, 7, 4, 1024), bytes({0xFE, 0x00, 0x17, 0x03, 0x00, 0x03, 0xFF}),
         bytes({0xFE, 0x00, 0x07, 0x03, 0x00, 0x03, 0xFF})},
        {"salvo execute", [](ServerContext& c) { c.io.family().commands().SalvoExecute(c.model, c.io, 5); },
         BuildTolvexSalvoExecute(5), bytes({0xE7, 0x05, 0x00, 0x05, 0xFF}), bytes({0xE7, 0x05, 0x00, 0x05, 0xFF})},
        {"poll", [](ServerContext& c) { c.io.family().requests().Poll(c.model, c.io); }, bytes({0xF5}), bytes({0xF5}),
         bytes({0xF5})},
        {"info request",
         [](ServerContext& c) { DispatchInfoRequest(c.model, c.io, RequestWords(0x4000, 0x20, 0, 0, 0), 0x3FFF, 0); },
         BuildTolvexInfoRequest(0x4000, 0x20, 0, 0x3FFF, 0), bytes({0xDF, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0xFF}),
         bytes({0xF2, 0xF2})},
        {"full state request", [](ServerContext& c) { c.io.family().requests().FullStateRequest(c.model, c.io); },
         BuildTolvexInfoRequest(1, 0, 0, 0x3FFF, 0), bytes({0xF2}), bytes({0xF2, 0xF2})},
        {"alpha table",
         [](ServerContext& c) { c.io.family().uploads().AlphaTable(c.model, c.io, kLabels, 10); },
         {},
         bytes({0xFC}) + "IN 1    IN 2    002     003     ",
         bytes({0xFC}) + "IN 1    IN 2    {nput002"},
        {"sort table",
         [](ServerContext& c) { c.io.family().uploads().SortTable(c.model, c.io, kValues, 20); },
         {},
         bytes({0xEE, 0x01, 0x00, 0x00, 0x00, 0x7F, 0x01}),
         bytes({0xEE, 0x01, 0x00, 0x00, 0x00, 0x1F, 0x00})},
        {"inhibit map",
         [](ServerContext& c) { c.io.family().uploads().InhibitMap(c.model, c.io, {QByteArray("01")}); },
         {},
         bytes({0xF8, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}),
         bytes({0xF7, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF})},
        {"links",
         [](ServerContext& c) { c.io.family().uploads().Links(c.model, c.io, kValues, 10); },
         {},
         bytes({0xFA, 0x01, 0x00, 0x00, 0x00}),
         {}},
        {"buttons",
         [](ServerContext& c) { c.io.family().uploads().Buttons(c.model, c.io); },
         {},
         {},
         bytes({0xFD, 0x00, 0x00})},
        {"switcher state",
         [](ServerContext& c) { c.io.family().uploads().SwitcherState(c.model, c.io); },
         {},
         bytes({0xF0, 0, 0, 0, 0, 0, 0, 0, 0xFF}),
         {}},
        {"salvo count",
         [](ServerContext& c) { c.io.family().uploads().SalvoCount(c.model, c.io); },
         {},
         bytes({0xE9, 0, 0, 0, 0, 0, 0, 0, 0xFF}),
         bytes({0xE9, 0, 0, 0, 0, 0, 0, 0, 0xFF})},
        {"salvo events",
         [](ServerContext& c) { c.io.family().uploads().SalvoEvents(c.model, c.io); },
         {},
         bytes({0xE9, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xEB, 0x00, 0xFF}),
         bytes({0xE9, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE8, 0x00, 0xFF})},
        {"Tolvex links",
         [](ServerContext& c) { c.io.family().consoleControls().LinksFrom(c.model, c.io, 2, 10, kValues); },
         BuildTolvexLinks(2, 10, kValues),
         {},
         {}},
        {"relay of a client frame",
         [](ServerContext& c) {
             // The frame must come out byte for byte as it went in, so the expected Tolvex bytes
             // repeat this literal.
             c.io.family().clientRoute().RelayClientFrame(c.model, c.io, bytes({0xCD, 0x01, 0x01, 0xFF}));
         },
         bytes({0xCD, 0x01, 0x01, 0xFF}),
         {},
         {}},
    };
}

}  // namespace

// Runs every operation against every switcher type, each pair on a fresh context and link so that
// no bytes, request bits or log lines carry over. Brenfo and Saldin are judged by their own arrays
// and a loose log check; Tolvex, Mereth and pass-through must also leave the error log empty.
TEST(ConfiguredFamily, EachTypeGetsItsFamilysSenderOrNothing) {
    for (const Operation& op : Operations()) {
        for (const int type : {int{swTolvex}, int{swMereth}, int{swBrenfo}, int{swSaldin}, int{swPassThru}}) {
            SCOPED_TRACE(std::string(op.name) + " on type " + std::to_string(type));
            // Declared before the context, which keeps a pointer to its log, so the log is
            // destroyed after the context.
            RecordedLog lines;
            TestContext t{&lines.log};
            CapturingSerialLink link;
            t.ctx.switcherLinkWriter = &link;
            t.ctx.model.settings.SwitcherLinkIsIP = 0;
            t.ctx.model.settings.SwitcherType = static_cast<qint16>(type);
            // Must follow the assignment of SwitcherType, because the family is chosen from that
            // setting.
            t.ctx.BindFamily();
            if (type == swSaldin) {
                // A Saldin switcher set up and quiet: its commands go at once.
                t.ctx.io.family().decoding().SetupState(t.ctx.model);
                // Quiet means that no request bit is left in word 1. Clearing it after SetupState
                // also covers anything that call may have put there.
                t.ctx.model.requests.InfoRequestMask.word(1) = 0;
            }
            // A Brenfo take names one of the switcher's own channels.
            if (type == swBrenfo) t.ctx.io.family().decoding().SetupState(t.ctx.model);
            op.call(t.ctx);

            if (type == swBrenfo || type == swSaldin) {
                // These senders handle their own failures (a Brenfo button
                // upload that is not there, a Saldin port map without a
                // client's configuration): only their bytes are looked at.
                const QByteArray& expected = type == swBrenfo ? op.brenfo : op.saldin;
                // Silence needs a branch of its own: left(0) is empty whatever was written, so the
                // prefix comparison below would pass for any output.
                if (expected.isEmpty())
                    EXPECT_EQ(hex(link.written), "") << "nothing may reach this link";
                else
                    EXPECT_EQ(hex(link.written.left(expected.size())), hex(expected));
                // Other error lines are tolerated for these two families, but an operation they
                // lack must be skipped without being logged as unsupported.
                EXPECT_FALSE(ErrorLog(lines.log).contains(QStringLiteral("Not Supported")));
                // Skips the strict check for an empty error log at the end of the loop body.
                continue;
            }
            if ((type == swTolvex || type == swMereth) && !op.tolvex.isEmpty()) {
                EXPECT_EQ(hex(link.written.left(op.tolvex.size())), hex(op.tolvex));
            } else {
                // Reached by pass-through for every operation, and by Tolvex and Mereth for rows
                // with an empty array, such as "alpha table". The whole output is compared here,
                // not a prefix.
                EXPECT_EQ(hex(link.written), "") << "nothing may reach this link";
            }
            // An operation without a sender in the bound family has to be a silent no-op, so even
            // the rows that send nothing may not log an error.
            EXPECT_EQ(ErrorLog(lines.log), QString());
        }
    }
}

// Checks the result of RelayClientFrame, which tells the caller if the frame was passed on: true
// for Tolvex and Mereth, false for the other three types. The bytes themselves are covered by the
// relay row of the operation table.
TEST(ConfiguredFamily, TheRelayTellsWhetherTheFrameWentOut) {
    for (const int type : {int{swTolvex}, int{swMereth}, int{swBrenfo}, int{swSaldin}, int{swPassThru}}) {
        TestContext t;
        CapturingSerialLink link;
        t.ctx.switcherLinkWriter = &link;
        t.ctx.model.settings.SwitcherType = static_cast<qint16>(type);
        t.ctx.BindFamily();
        EXPECT_EQ(t.ctx.io.family().clientRoute().RelayClientFrame(t.ctx.model, t.ctx.io, bytes({0xF5})),
                  (type == swTolvex || type == swMereth))
            << type;
    }
}

// In demonstration mode the outcome is the same for all five types, pass-through included: word 1
// is emptied, word 2 is kept, and nothing is sent or logged. Outside this mode pass-through keeps
// word 1, as the next test shows.
TEST(ConfiguredFamily, InformationRequestsInDemonstrationModeOnlyEmptyWordOne) {
    for (const int type : {int{swTolvex}, int{swMereth}, int{swBrenfo}, int{swSaldin}, int{swPassThru}}) {
        RecordedLog lines;
        TestContext t{&lines.log};
        CapturingSerialLink link;
        t.ctx.switcherLinkWriter = &link;
        t.ctx.model.settings.DemoMode = true;
        t.ctx.model.settings.SwitcherType = static_cast<qint16>(type);
        t.ctx.BindFamily();
        // Holds many more bits than the 0x4000 requested below. Clearing just the requested bit
        // would leave 0x0FFFBFFC and fail, so the test proves that the whole word is emptied.
        t.ctx.model.requests.InfoRequestMask.word(1) = 0x0FFFFFFC;
        // Not zero, so that clearing this word by mistake would be noticed.
        t.ctx.model.requests.InfoRequestMask.word(2) = 0x30;
        DispatchInfoRequest(t.ctx.model, t.ctx.io, RequestWords(0x4000, 0, 0, 0, 0), 0x3FFF, 0);
        EXPECT_EQ(t.ctx.model.requests.InfoRequestMask.word(1), 0u) << type;
        EXPECT_EQ(t.ctx.model.requests.InfoRequestMask.word(2), 0x30u) << type;
        EXPECT_EQ(hex(link.written), "") << type;
        EXPECT_EQ(ErrorLog(lines.log), QString()) << type;
    }
}

// With demonstration mode not switched on here, neither an information request nor a full state
// request may change word 1 for pass-through.
TEST(ConfiguredFamily, PassThroughLeavesTheRequestWordsAlone) {
    TestContext t;
    t.ctx.model.settings.SwitcherType = swPassThru;
    t.ctx.BindFamily();
    t.ctx.model.requests.InfoRequestMask.word(1) = 0x4000;
    DispatchInfoRequest(t.ctx.model, t.ctx.io, RequestWords(0x4000, 0, 0, 0, 0), 0x3FFF, 0);
    // Both requests run before the single check, so the word has to survive the two in a row.
    t.ctx.io.family().requests().FullStateRequest(t.ctx.model, t.ctx.io);
    EXPECT_EQ(t.ctx.model.requests.InfoRequestMask.word(1), 0x4000u);
}

// Measures the pause on the context's own clock. Saldin must spend at least 1000 ms, while Brenfo
// and Tolvex must spend none; the exact zero relies on a clock that does not run with real time.
TEST(ConfiguredFamily, ASaldinFullStateRequestPausesOneSecondFirst) {
    for (const int type : {int{swSaldin}, int{swBrenfo}, int{swTolvex}}) {
        TestContext t;
        // Read before the family is bound, so any wait during binding would count towards the
        // pause as well.
        const qint64 before = t.clock.nowMs();
        t.ctx.model.settings.SwitcherType = static_cast<qint16>(type);
        t.ctx.BindFamily();
        t.ctx.io.family().requests().FullStateRequest(t.ctx.model, t.ctx.io);
        const qint64 paused = t.clock.nowMs() - before;
        // Only a lower bound for Saldin, which leaves room for further waits in the same request.
        if (type == swSaldin)
            EXPECT_GE(paused, 1000);
        else
            EXPECT_EQ(paused, 0) << type;
    }
}
