#pragma once
// What the server still awaits from the switcher, by request code.
#include <QtGlobal>

struct RequestMasks {
    quint32 InfoRequestMask1 = 0;
    quint32 InfoRequestMask2 = 0;
    quint32 InfoRequestMask3 = 0;
    quint32 InfoRequestMask4 = 0;
    quint32 InfoRequestMask5 = 0;
};
