/*
 * Builds the window caption from Latin-1 table texts and the mode settings, returning early for
 * codes without a row and for rows that ignore the mode.
 */
#include "model/caption.h"

#include "model/settings.h"
#include "model/switcher_types.h"

QString BuildCaption(const Settings& settings, const SwitcherTypeTable& types, int switcherType) {
    const QString module = QStringLiteral("CVN Server Module - ");
    const SwitcherTypeRow* row = types.find(switcherType);
    if (!row) return module + QString::fromLatin1(types.fallback().captionName);
    const QString name = QString::fromLatin1(row->captionName);
    if (!row->captionShowsMode) return module + name;

    QString caption;
    bool withTitle = false;
    // A row without a short caption falls to the next branch, which names QBoot mode in full and
    // leaves the title off.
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
