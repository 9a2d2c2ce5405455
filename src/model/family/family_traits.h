#pragma once
// What a switcher family is: its name and the traits that the server, the
// client protocol and the soft-panel files read. Every family has this part
// (model/switcher_family.h).
#include <QString>
#include <QtGlobal>

class FamilyTraits {
public:
    virtual ~FamilyTraits() = default;

    // The type's name ("Tolvex", "Mereth", "Brenfo", "Saldin", "PassThru").
    virtual QString TypeName() const = 0;
    // The category column of the lines about the switcher's bytes as its
    // reader takes them ("Buffer Overflow", say).
    virtual QString ReaderCategory() const = 0;
    // The most bytes the switcher's receive buffer may hold: room for the
    // family's longest message. The link throws away whole a buffer that
    // would grow beyond it (bytes no reader can cut into messages).
    virtual qsizetype BufferLimit() const = 0;
    // True when the switcher's bytes go to the clients unchanged and nothing
    // is decoded (pass-through): clients are then not greeted.
    virtual bool RelaysRawBytes() const { return false; }
    // True when the switcher's CData is one message for one card slot (a
    // Mereth device): every CData message completes it, and clients are sent
    // slot 0 alone.
    virtual bool SingleSlotCData() const { return false; }
    // True when the soft-panel byte files (xptmap, butns, inhbt, alpha .ndf)
    // are kept for this family.
    virtual bool WritesByteSoftPanelFiles() const { return false; }
};
