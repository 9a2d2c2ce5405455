#pragma once
// The switcher types the program knows: for each, what the settings file,
// the main window's caption and the set-up dialog say of it, and the family
// that serves it. The rows are the family registry's (server/family_registry.h);
// the settings file (storage/settings.h), the caption (model/caption.h) and
// the set-up dialog (server/setup_apply.h) are handed the table and read
// them from it, so none of them knows a type by name.
#include <QString>
#include <vector>

class SwitcherFamily;

struct SwitcherTypeRow {
    // The SwitcherType setting's code (model/settings.h).
    int code = 0;
    // The "Switcher Type" value in tcpserve.ini.
    const char* settingsText = "";
    // The type the server runs once this one is read: its own code, or for
    // a type no longer supported the one that stands in for it (the
    // operator is told).
    int readAs = 0;

    // The main window's caption: "CVN Server Module - " and captionName,
    // then " - Demo Mode" or " - QBoot Mode", or after a plain caption the
    // window title when titleWhenPlain.
    const char* captionName = "";
    // False: the caption is the same in every mode and never carries the
    // title (pass-through).
    bool captionShowsMode = true;
    bool titleWhenPlain = false;
    // The short emergency caption, followed by the title; null: the module
    // caption with " - QBoot Mode".
    const char* qbootCaption = nullptr;

    // The set-up dialog's family list: the entry (null: not listed, as for
    // a type no longer supported), the caption shown after the operator
    // chose it (fixed, without title or mode) and the speed the dialog moves
    // to (null: none).
    const char* setupLabel = nullptr;
    const char* setupCaption = "";
    const char* advisedBaudRate = nullptr;

    // The family that serves the type; null: the pass-through family.
    SwitcherFamily* family = nullptr;
};

class SwitcherTypeTable {
public:
    // rows in the order the set-up dialog lists them; fallbackCode (which
    // must have a row) is the type that a text or code without a row of its
    // own is taken for.
    SwitcherTypeTable(std::vector<SwitcherTypeRow> rows, int fallbackCode);
    // The set-up list points into the rows.
    SwitcherTypeTable(const SwitcherTypeTable&) = delete;
    SwitcherTypeTable& operator=(const SwitcherTypeTable&) = delete;

    const std::vector<SwitcherTypeRow>& rows() const { return rows_; }
    // The row of a code; null when none has it.
    const SwitcherTypeRow* find(int code) const;
    SwitcherTypeRow* find(int code);
    // The row that stands for unknown texts and codes.
    const SwitcherTypeRow& fallback() const;

    // The code of a "Switcher Type" value (exact text); the fallback's for
    // any other text.
    int codeOfSettingsText(const QString& text) const;
    // The "Switcher Type" value of a code; the fallback's for an unknown code.
    QString settingsText(int code) const;

    // The set-up dialog's family list, in list order.
    const std::vector<const SwitcherTypeRow*>& setupList() const { return setupList_; }
    // The position of a code in the list; the fallback's position for a code
    // that is not listed.
    int setupIndexOf(int code) const;
    // The list entry at index; null outside the list.
    const SwitcherTypeRow* setupEntry(int index) const;

private:
    std::vector<SwitcherTypeRow> rows_;
    int fallbackCode_;
    std::vector<const SwitcherTypeRow*> setupList_;
};
