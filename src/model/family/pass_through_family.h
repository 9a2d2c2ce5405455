#pragma once
// Pass-through (type 0): the switcher's bytes go to the clients unchanged and
// the clients' bytes to the switcher; the server itself sends and decodes
// nothing, so the family asks for no request word.
#include "model/family/family_traits.h"
#include "model/family/request_rules.h"
#include "model/switcher_family.h"

class PassThroughFamily final : public SwitcherFamily, public FamilyTraits, public RequestRules {
public:
    PassThroughFamily() : SwitcherFamily(this) {}

    QString TypeName() const override { return QStringLiteral("PassThru"); }
    QString ReaderCategory() const override { return QStringLiteral("Switcher Message Error"); }
    qsizetype BufferLimit() const override { return 0; }  // nothing is buffered
    bool RelaysRawBytes() const override { return true; }
    bool RequestsWord(int) const override { return false; }
};
