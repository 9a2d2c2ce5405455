#pragma once
// The program's version text, as the event log's header and the beta-build
// test read it (a beta build carries an "a" in it).
#include <QString>

inline const QString kProgramVersionText = QStringLiteral("Version 02.01.0009 - 02/26/2016");
