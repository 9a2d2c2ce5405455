#pragma once
// A switcher frame written out byte by byte.
#include <QByteArray>
#include <QtGlobal>
#include <initializer_list>

#include "base/bytes.h"
#include "support/test_support.h"

// The command byte, the data bytes as given, the checksum and the end byte.
inline QByteArray frame(quint8 code, std::initializer_list<int> data) {
    FrameBuilder b(code);
    b.raw(bytes(data));
    return b.finish();
}
