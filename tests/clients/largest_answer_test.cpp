// The largest answer a client can be sent at once: a request for
// everything on the largest system, every table at its largest. The
// output queue of a client connection must hold it whole
// (server/busy_rule.h), so its cap is checked against it here.
#include <gtest/gtest.h>

#include <map>

#include "clients/client_fixture.h"
#include "clients/info_request.h"
#include "model/inhibit_map.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "server/busy_rule.h"

struct LargestAnswer : ClientFixture {
    // The largest picture a switcher can report, answered from the state
    // picture as in demonstration mode: 8196 inputs and outputs, all twelve
    // frames, the local frame spanning every output, every crosspoint with
    // all its sums and DSP entries, every inhibit row alternating (the most
    // runs a row can hold), every display list at 1024 items, nothing
    // outstanding from the switcher.
    void buildLargestState() {
        Model& m = model;
        m.settings.DemoMode = true;
        SizeFrameTable(m, base.io.log, 1);
        InitTolvexTables(m);
        SizeFrameTable(m, base.io.log, kFrameTableSize);
        StatePicture& s = m.state;
        FrameRecord& local = s.FrameTable[static_cast<size_t>(LocalFrame(m))];
        local.ChannelFirst = 0;
        local.ChannelLast = kTolvexChannelCount;
        QByteArray alternate(kTolvexChannelCount, '0');
        for (int i = 1; i < kTolvexChannelCount; i += 2) alternate[i] = '1';
        for (int o = 0; o < s.InhibitMaps.OutputCount(); ++o) s.InhibitMaps.SetRow(o, alternate);
        for (int o = 0; o < kTolvexChannelCount; ++o) {
            CrosspointRecord& r = s.CrosspointMap[o];
            r.SumCount = r.PrioritySumCount = kSumEntryCount - 1;
            r.DspCount = r.PriorityDspCount = kDspEntryCount - 1;
            for (int k = 0; k < kSumEntryCount; ++k) {
                r.Source[k] = static_cast<qint16>(k + 1);
                r.SourceGain[k] = 1000;
                r.PrioritySource[k] = static_cast<qint16>(k + 2);
            }
            for (int k = 0; k < kDspEntryCount; ++k) {
                r.DspSource[k] = static_cast<qint16>(k + 1);
                r.DspGain[k] = 1000;
                r.PriorityDspSource[k] = static_cast<qint16>(k + 2);
            }
        }
        for (auto* lists : {&s.SourceDisplayLists, &s.DestinationDisplayLists})
            for (DisplayList& l : *lists) {
                l.ListItems.assign(1024, 1);
                l.ItemCount = 1024;
                l.ListName = QString(16, QLatin1Char('L'));
            }
        m.SwitcherDataReady = true;
        m.AwaitingSwitcherData = false;
        RequestMasks& r = m.requests;
        r.InfoRequestMask = RequestWords();
    }
};

TEST_F(LargestAnswer, ARequestForEverythingOnTheLargestSystemFitsTheClientQueue) {
    buildLargestState();
    const int slot = addClient(ctKVT, true);
    // Counted, not kept: the answer runs to a hundred megabytes and more.
    std::map<quint8, qint64> bytesByCode;
    rec.clients.onSend = [&](const QByteArray& message, int to) {
        if (to == slot && !message.isEmpty()) bytesByCode[static_cast<quint8>(message[0])] += message.size();
        sent.clear();
        rec.clients.received.clear();
    };
    ProcessClientInfoRequest(model, io, QByteArray(), slot,
                             RequestWords(0x0FFFFFFE, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF));

    qint64 total = 0;
    for (const auto& [code, n] : bytesByCode) total += n;
    // The figures the cap's comment gives.
    EXPECT_EQ(bytesByCode[0xF8], 8196 * (2 + 2 * 8196) + 257 * 8) << "the inhibit map";
    EXPECT_GT(bytesByCode[0xF6], 3'500'000) << "the crosspoint map";
    EXPECT_GT(total, 140'000'000);
    EXPECT_LT(total, 141'000'000);
    EXPECT_GT(kMaxClientQueueBytes, total) << "the whole answer fits the queue of a client that reads slowly";
}
