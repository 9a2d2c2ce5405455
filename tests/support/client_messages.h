#pragma once
// Messages a client sends the server, built byte by byte the way the tests
// script them.
#include <QByteArray>
#include <QtGlobal>
#include <initializer_list>

#include "base/bytes.h"
#include "clients/client_login.h"

// A connection-type message in the five-byte form.
inline QByteArray ConnectionType(int type) { return FrameBuilder(msgConnectionType).u14(type).finish(); }

// A password reply: kind, length, text.
inline QByteArray PasswordReply(const QByteArray& text, int kind = 1) {
    return FrameBuilder(msgPassword).u7(kind).u7(static_cast<int>(text.size())).raw(text).finish();
}

// A notice (msgNotice): the code, the count of values, the values.
inline QByteArray Notice(int code, std::initializer_list<int> values = {}) {
    FrameBuilder b(msgNotice);
    b.u14(code).u14(static_cast<int>(values.size()));
    for (int v : values) b.u14(v);
    return b.finish();
}

// An information request (0xF2) for the kinds of request words 1 and 2,
// without a third word or a parameter.
inline QByteArray InfoRequestWords(quint32 word1, quint32 word2) {
    return FrameBuilder(0xF2).mask28(word1).mask28(word2).u14(0).u14(0x3FFF).u14(0).finish();
}
