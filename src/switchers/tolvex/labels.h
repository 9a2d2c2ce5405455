#pragma once
// Labels as the switcher sends them in its tables: one byte per character.
#include <QByteArray>
#include <QString>

#include "model/ports.h"

// The label of raw: a byte from 32 to 126 is its character, any other
// becomes "." and writes one error-log line located by location: prefix,
// "Chr(", the byte's value, ") Label #" and labelNumber.
inline QString CheckedLabel(Ports& io, const QByteArray& raw, int labelNumber, const QString& location,
                            const QString& prefix = QStringLiteral("Invalid Character in Alpha Label - ")) {
    QString label;
    for (char c : raw) {
        const int b = static_cast<uint8_t>(c);
        if (b >= 32 && b <= 126) {
            label += QLatin1Char(c);
            continue;
        }
        label += QLatin1Char('.');
        io.log.WriteErrorLog(prefix + QStringLiteral("Chr(%1) Label #%2").arg(b).arg(labelNumber), 0, location);
    }
    return label;
}
