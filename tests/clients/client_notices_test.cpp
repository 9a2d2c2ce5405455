// Client notices and module-upgrade messages: the flags they change, what
// reaches the switcher, their event lines.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "client_fixture.h"
#include "support/client_messages.h"
#include "clients/client_notices.h"
#include "clients/client_reader.h"

namespace {

// An upgrade message of data count D: sub-code with its high seven bits
// first, 2D + 16 bytes in all.
QByteArray Upgrade(int subCode, int count) {
    FrameBuilder b(msgModuleUpgrade);
    b.u7(0).u7(0).u7(0).u7(subCode >> 7).u7(subCode & 0x7F).mask28(static_cast<quint32>(count));
    for (int k = 0; k < 2 * count + 4; ++k) b.u7(k & 0x7F);
    return b.finish();
}

}  // namespace

struct ClientNotices : ClientFixture {
    int slot = addClient(ctKVT, true);
    std::vector<QByteArray>& toSwitcher = rec.switcher.written;
    void notice(const QByteArray& m) { DecodeClientNotice(model, io, m, slot); }
    void upgrade(const QByteArray& m) { DecodeClientModuleUpgrade(model, io, m, slot); }
};

TEST_F(ClientNotices, EachCodeChangesItsFlagAndWritesItsLine) {
    // From a client with its idle time-out off and a restore running, the
    // hold off and no device-ID request: the flags after each notice.
    struct Case {
        QByteArray message;
        QString text;
        bool idleTimeout, restore, hold, deviceId;
        bool relayed;
    } cases[] = {
        {Notice(100, {}), "Notification Message (Hold Time Out)", false, true, false, false, false},
        {Notice(110, {}), "Notification Message (Time Out ok)", true, false, false, false, false},
        {Notice(120, {}), "Notification Message (System Restore)", false, true, false, false, false},
        {Notice(160, {}), "Notification Message (Module Upgrade)", false, true, true, false, false},
        {Notice(170, {}), "Notification Message (Upgrade complete)", false, true, false, false, false},
        {Notice(200, {}), "Notification Message", false, true, false, true, false},
        {Notice(125, {1}), "Notification Message (MCU Restore - Start)", false, true, false, false, true},
        {Notice(125, {0, 9}), "Notification Message (MCU Restore - End)", false, false, false, false, true},
        {Notice(125, {50}), "Notification Message (MCU Restore - Status Request)", false, true, false, false, true},
        {Notice(125, {}), "Notification Message (MCU Restore - Unknown)", false, true, false, false, true},
        {bytes({0xA4, 0x1E, 0x01, 0x00, 0x00, 0x1F, 0xFF}), "Notification Message", false, true, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        ClientInfo& c = client(slot);
        c.IdleTimeoutEnabled = false;
        c.RestoreMode = true;
        c.DeviceIdRequestPending = false;
        model.ModuleUpgradeActive = k.text.contains(QLatin1String("complete"));
        events.clear();
        toSwitcher.clear();
        notice(k.message);
        EXPECT_EQ(eventTexts(), std::vector<QString>{k.text});
        EXPECT_EQ(events.front().address, c.PeerAddress);
        EXPECT_EQ(c.IdleTimeoutEnabled, k.idleTimeout);
        EXPECT_EQ(c.RestoreMode, k.restore);
        EXPECT_EQ(model.ModuleUpgradeActive, k.hold);
        EXPECT_EQ(c.DeviceIdRequestPending, k.deviceId);
        EXPECT_EQ(toSwitcher, k.relayed ? std::vector<QByteArray>{k.message} : std::vector<QByteArray>{});
    }
    // The MCU restore's start, from a client not restoring.
    client(slot).RestoreMode = false;
    notice(Notice(125, {1}));
    EXPECT_TRUE(client(slot).RestoreMode);
}

TEST_F(ClientNotices, AWrongLengthStillChangesTheFlagsButWritesNoLine) {
    FrameBuilder longer(msgNotice);
    longer.u14(100).u14(0).u7(0);
    notice(longer.finish());
    EXPECT_FALSE(client(slot).IdleTimeoutEnabled);
    EXPECT_TRUE(errorLogged("Notification Message", "Message Length Error"));
    EXPECT_TRUE(events.empty());

    // The MCU restore is relayed, but its restore change comes with its line.
    FrameBuilder mcu(msgNotice);
    mcu.u14(125).u14(1).u14(1).u7(0);
    notice(mcu.finish());
    EXPECT_EQ(toSwitcher.size(), 1u);
    EXPECT_FALSE(client(slot).RestoreMode);

    // A damaged notice does nothing.
    QByteArray damaged = Notice(120, {});
    damaged[damaged.size() - 2] = 0x00;
    notice(damaged);
    EXPECT_FALSE(client(slot).RestoreMode);
    EXPECT_TRUE(errorLogged("Notice Message", "KVT Check Sum Error"));
}

TEST_F(ClientNotices, UpgradeDataGoesToATolvexSwitcherAndSubCode120OnlyStartsARestore) {
    model.SuspendPollWatchdog = false;
    const QByteArray data = Upgrade(300, 3);
    ASSERT_EQ(data.size(), 2 * 3 + 16);
    upgrade(data);
    EXPECT_EQ(toSwitcher, std::vector<QByteArray>{data});
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Received Module Upgrade"});
    EXPECT_TRUE(model.SuspendPollWatchdog);

    // Sub-code 120 on any switcher: the restore starts, nothing is sent.
    for (int type : {1301, 1201}) {
        model.settings.SwitcherType = type;
        bindFamily();
        client(slot).RestoreMode = false;
        upgrade(Upgrade(120, 0));
        EXPECT_TRUE(client(slot).RestoreMode) << type;
    }
    EXPECT_EQ(toSwitcher.size(), 1u);

    // On a Brenfo switcher other upgrade data is dropped.
    model.SuspendPollWatchdog = false;
    upgrade(data);
    EXPECT_EQ(toSwitcher.size(), 1u);
    EXPECT_FALSE(model.SuspendPollWatchdog);

    // A wrong length is dropped on any switcher.
    model.settings.SwitcherType = 1301;
    bindFamily();
    FrameBuilder b(msgModuleUpgrade);
    b.u7(0).u7(0).u7(0).u7(0).u7(1).mask28(5).u7(0);
    upgrade(b.finish());
    EXPECT_TRUE(errorLogged("Module Upgrade", "Length Error"));
    EXPECT_EQ(toSwitcher.size(), 1u);
}

// The hold over the reader: only the router-control client's notices and
// upgrade data are decoded until its notice 170.
TEST_F(ClientNotices, TheUpgradeHoldKeepsOtherMessagesWaitingUntilItEnds) {
    const int panel = addClient(ctSoftPanel, true);
    client(slot).RxBuffer = Notice(160, {});
    DecodeClientMessage(model, io, slot);
    ASSERT_TRUE(model.ModuleUpgradeActive);

    const QByteArray take = bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x13, 0xFF});
    client(panel).RxBuffer = take + Notice(170, {});
    client(slot).RxBuffer = Upgrade(7, 1) + Notice(170, {});
    DecodeClientMessage(model, io, panel);
    DecodeClientMessage(model, io, slot);  // the upgrade data
    EXPECT_EQ(toSwitcher, std::vector<QByteArray>{Upgrade(7, 1)});
    EXPECT_EQ(client(panel).RxBuffer, take + Notice(170, {}));  // a panel's notice cannot end it

    DecodeClientMessage(model, io, slot);  // 170
    EXPECT_FALSE(model.ModuleUpgradeActive);
    DecodeClientMessage(model, io, panel);
    EXPECT_EQ(toSwitcher.back(), take);
}
