/*
 * Turns a runtime error number into the fixed text that a RuntimeError built from the number alone
 * carries to the error log.
 */
#include "base/runtime_error.h"

QString RuntimeErrorDescription(int number) {
    // The cases repeat the values of RuntimeErrorNumber as literals, so a number added there needs
    // its case here too, or its errors carry an empty description.
    switch (number) {
    case 5: return QStringLiteral("Invalid procedure call or argument");
    case 6: return QStringLiteral("Overflow");
    case 7: return QStringLiteral("Out of memory");
    case 9: return QStringLiteral("Subscript out of range");
    case 13: return QStringLiteral("Type mismatch");
    case 52: return QStringLiteral("Bad file name or number");
    case 53: return QStringLiteral("File not found");
    case 55: return QStringLiteral("File already open");
    case 58: return QStringLiteral("File already exists");
    case 61: return QStringLiteral("Disk full");
    case 70: return QStringLiteral("Permission denied");
    case 75: return QStringLiteral("Path/File access error");
    case 76: return QStringLiteral("Path not found");
    // Reached while a RuntimeError is being constructed, so an unlisted number gives a null string
    // and the error can still be thrown.
    default: return QString();
    }
}
