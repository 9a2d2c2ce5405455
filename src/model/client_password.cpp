/*
 * Tests characters before length, so a password failing both gives Character; an empty one gives
 * None.
 */
#include "model/client_password.h"

ClientPasswordProblem ClientPasswordProblemOf(const QString& password) {
    for (const QChar c : password)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) return ClientPasswordProblem::Character;
    if (password.size() > kMaxClientPasswordLength) return ClientPasswordProblem::TooLong;
    return ClientPasswordProblem::None;
}
