#pragma once
// The client fixture with an admitted router-control client, for the tests
// of the take, crosspoint-map and alpha-table messages: frames in, then what
// reached the switcher, the clients, the event lines and the error log.
#include <QByteArray>
#include <initializer_list>

#include "client_fixture.h"
#include "base/bytes.h"

// A 14-bit value as its two bytes, low seven bits first.
inline QByteArray pair14(int v) { return Encode14(v); }

// The same frame with its checksum byte changed.
inline QByteArray withBadChecksum(QByteArray f) {
    f[f.size() - 2] = static_cast<char>((static_cast<uint8_t>(f[f.size() - 2]) + 1) & 0x7F);
    return f;
}

struct TablesFixture : ClientFixture {
    using ClientFixture::ClientFixture;
    int kvt = addClient(ctKVT, true);  // an admitted router-control client

    void useSwitcher(int type) {
        model.settings.SwitcherType = static_cast<qint16>(type);
        bindFamily();
    }

    // Error-log lines that hold text (with location when given).
    int errorLines(const QString& text) const {
        int n = 0;
        for (const QByteArray& line : errorLog().split('\n'))
            if (line.contains(text.toLatin1())) ++n;
        return n;
    }
    bool errorLogEmpty() const { return errorLog().trimmed().isEmpty(); }
};

// A fixture of its own for one case of a test (TestBody is never run).
struct FreshTables : TablesFixture {
    void TestBody() override {}
};
