/*
 * Composes the main window's title text from the settings and a switcher code, then hands it to
 * the view. The text is built from its arguments alone; only the labelling step touches the server
 * context, inside an error trap.
 */
#include "storage/caption.h"

#include "base/runtime_error.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "storage/settings.h"

QString BuildCaption(const Settings& settings, int switcherType) {
    const QString module = QStringLiteral("CVN Server Module - ");
    QString caption;
    bool withTitle = false;
    // Leaves withTitle false in either special mode, so a case that wants the title there must set
    // it itself.
    const auto family = [&](const QString& name, bool titleWhenPlain) {
        if (settings.QBootMode) {
            caption = module + name + QStringLiteral(" - QBoot Mode");
        } else if (settings.DemoMode) {
            caption = module + name + QStringLiteral(" - Demo Mode");
        } else {
            caption = module + name;
            withTitle = titleWhenPlain;
        }
    };
    switch (switcherType) {
    // Bypasses family(), so neither mode shows in this caption.
    case swPassThru: caption = module + QStringLiteral("Pass Thru Mode"); break;
    case swSaldin: family(QStringLiteral("Saldin Switcher"), true); break;
    case swQuarnel: family(QStringLiteral("Quarnel Switcher"), false); break;
    case swBrenfo: family(QStringLiteral("Brenfo Switcher"), true); break;
    case swTolvex:
        family(QStringLiteral("Tolvex Switcher"), true);
        // Overwrites the text family() just built: with WindowTitle "Studio 2" the result is "CVN
        // Server - Tolvex - QBoot - Studio 2".
        if (settings.QBootMode) {
            caption = QStringLiteral("CVN Server - Tolvex - QBoot");
            withTitle = true;
        }
        break;
    case swMereth:
        family(QStringLiteral("Mereth"), true);
        if (settings.QBootMode) {
            caption = QStringLiteral("CVN Server - Mereth - QBoot");
            withTitle = true;
        }
        break;
    default: caption = module + QStringLiteral("Brenfo Switcher"); break;
    }
    if (withTitle && !settings.WindowTitle.isEmpty()) caption += QStringLiteral(" - ") + settings.WindowTitle;
    return caption;
}

bool LabelMainWindow(ServerContext& ctx, int switcherType) {
    return trap(ctx, QStringLiteral("Error Labeling Form"), QStringLiteral("Setup Error"), [&] {
        // Built before the view is touched, so an error here leaves the window unchanged.
        const QString caption = BuildCaption(ctx.settings, switcherType);
        if (ctx.view) ctx.view->setCaption(caption);
    });
}
