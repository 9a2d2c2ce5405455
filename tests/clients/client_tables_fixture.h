#pragma once
// The client fixture with a switcher link that keeps what it is given, for
// the tests of the take, crosspoint-map and alpha-table messages: frames in,
// then what reached the switcher, the clients, the event lines and the
// error log.
#include <QByteArray>
#include <initializer_list>

#include "client_fixture.h"
#include "base/bytes.h"
#include "server/switcher_link_writer.h"

// A serial switcher link that keeps everything written to it.
struct KeepingSwitcherLink : SwitcherLinkWriter {
    QByteArray written;
    TcpSocket* switcherSocket() override { return nullptr; }
    bool serialPortOpen() const override { return true; }
    void serialOutput(const QByteArray& b) override { written += b; }
};

// A 14-bit value as its two bytes, low seven bits first.
inline QByteArray pair14(int v) { return Encode14(v); }

// The same frame with its checksum byte changed.
inline QByteArray withBadChecksum(QByteArray f) {
    f[f.size() - 2] = static_cast<char>((static_cast<uint8_t>(f[f.size() - 2]) + 1) & 0x7F);
    return f;
}

struct TablesFixture : ClientFixture {
    KeepingSwitcherLink link;
    int kvt = 0;  // an admitted router-control client

    TablesFixture() {
        ctx.switcherLink = &link;
        kvt = addClient(ctKVT, true);
    }

    void useSwitcher(int type) { ctx.model.settings.SwitcherType = static_cast<qint16>(type); ctx.BindFamily(); }

    // Error-log lines that hold text (with location when given).
    int errorLines(const QString& text) const {
        int n = 0;
        for (const QByteArray& line : errorLog().split('\n'))
            if (line.contains(text.toLatin1())) ++n;
        return n;
    }
    bool errorLogEmpty() const { return errorLog().trimmed().isEmpty(); }
};
