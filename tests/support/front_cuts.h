#pragma once
// What every cut of a receive buffer's front must do alike (the cuts of
// model/receive_buffers.h and those of the console protocols): a cut of n
// bytes from a buffer holding `before` returns `taken` and leaves `left`.
#include <QByteArray>
#include <QtGlobal>
#include <vector>

struct FrontCut {
    QByteArray before;
    qint64 n;
    QByteArray taken;
    QByteArray left;
};

// The cuts of a buffer of ten bytes: within it, of its whole length and
// beyond it, and of an empty buffer.
inline std::vector<FrontCut> FrontCuts(const QByteArray& ten) {
    return {
        {ten, 4, ten.left(4), ten.mid(4)},
        {ten, 1, ten.left(1), ten.mid(1)},
        {ten, 9, ten.left(9), ten.mid(9)},
        {ten, 10, ten, {}},
        {ten, 15, ten, {}},
        {{}, 1, {}, {}},
    };
}
