#include "model/caption.h"

#include "model/settings.h"

namespace {

// How a switcher type is named in the caption. A row without a name is the
// pass-through caption.
struct CaptionRow {
    int type;
    const char* name;           // "Tolvex Switcher"
    bool titleWhenPlain;        // the plain caption carries the title
    const char* qbootCaption;   // the short emergency caption (with the title); null: the long one
};

constexpr CaptionRow kRows[] = {
    {swPassThru, nullptr, false, nullptr},
    {swSaldin, "Saldin Switcher", true, nullptr},
    {swQuarnel, "Quarnel Switcher", false, nullptr},
    {swBrenfo, "Brenfo Switcher", true, nullptr},
    {swTolvex, "Tolvex Switcher", true, "CVN Server - Tolvex - QBoot"},
    {swMereth, "Mereth", true, "CVN Server - Mereth - QBoot"},
};

}  // namespace

QString BuildCaption(const Settings& settings, int switcherType) {
    const QString module = QStringLiteral("CVN Server Module - ");
    const CaptionRow* row = nullptr;
    for (const CaptionRow& r : kRows)
        if (r.type == switcherType) row = &r;
    if (!row) return module + QStringLiteral("Brenfo Switcher");
    if (!row->name) return module + QStringLiteral("Pass Thru Mode");

    const QString name = QString::fromLatin1(row->name);
    QString caption;
    bool withTitle = false;
    if (settings.QBootMode && row->qbootCaption) {
        caption = QString::fromLatin1(row->qbootCaption);
        withTitle = true;
    } else if (settings.QBootMode) {
        caption = module + name + QStringLiteral(" - QBoot Mode");
    } else if (settings.DemoMode) {
        caption = module + name + QStringLiteral(" - Demo Mode");
    } else {
        caption = module + name;
        withTitle = row->titleWhenPlain;
    }
    if (withTitle && !settings.WindowTitle.isEmpty()) caption += QStringLiteral(" - ") + settings.WindowTitle;
    return caption;
}
