// SPDX-License-Identifier: MIT
#include "controls/compose_keys.h"

#include "base/environment.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QWidget>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>

namespace keywarden {

struct ComposeKeys::Table {
    xkb_context* context = nullptr;
    xkb_compose_table* table = nullptr;
    xkb_compose_state* state = nullptr;

    Table()
    {
        context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        if (context)
            table =
                xkb_compose_table_new_from_locale(context, locale(), XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (table)
            state = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
    }
    ~Table()
    {
        xkb_compose_state_unref(state);
        xkb_compose_table_unref(table);
        xkb_context_unref(context);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The locale whose compose table applies, found as the toolkit's composing finds it.
    static const char* locale()
    {
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
            if (const char* value = environmentValue(name))
                return value;
        return "C";
    }
};

ComposeKeys::ComposeKeys(QWidget& box)
    : QObject(&box)
{
    box.setAttribute(Qt::WA_InputMethodEnabled, false);
    box.installEventFilter(this);
}

ComposeKeys::~ComposeKeys() = default;

bool ComposeKeys::eventFilter(QObject* watched, QEvent* event)
{
    // A line edit takes input methods again whenever it is made read-only or editable, and
    // tells the toolkit that it takes them whatever its attribute says.
    if (event->type() == QEvent::ReadOnlyChange)
        static_cast<QWidget*>(watched)->setAttribute(Qt::WA_InputMethodEnabled, false);
    if (event->type() == QEvent::InputMethodQuery) {
        auto* query = static_cast<QInputMethodQueryEvent*>(event);
        watched->event(query);
        if (query->queries().testFlag(Qt::ImEnabled))
            query->setValue(Qt::ImEnabled, false);
        return true;
    }
    // A sequence left half typed ends with the focus, as it does under an input method.
    if (event->type() == QEvent::FocusOut && table_ && table_->state)
        xkb_compose_state_reset(table_->state);
    if (event->type() != QEvent::KeyPress)
        return false;
    // Keys that the program itself sends (and the toolkit's test keys) carry no key symbol.
    const xkb_keysym_t keysym = static_cast<QKeyEvent*>(event)->nativeVirtualKey();
    if (keysym == XKB_KEY_NoSymbol)
        return false;
    if (!table_)
        table_ = std::make_unique<Table>();
    // Without a compose table for the locale nothing composes, as with the toolkit's composing.
    xkb_compose_state* state = table_->state;
    if (!state || xkb_compose_state_feed(state, keysym) == XKB_COMPOSE_FEED_IGNORED)
        return false;

    switch (xkb_compose_state_get_status(state)) {
    case XKB_COMPOSE_COMPOSING:
        return true;
    case XKB_COMPOSE_COMPOSED: {
        char composed[64] = {};
        xkb_compose_state_get_utf8(state, composed, sizeof composed);
        xkb_compose_state_reset(state);
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8(composed));
        explicit_bzero(composed, sizeof composed);
        QCoreApplication::sendEvent(watched, &commit);
        return true;
    }
    case XKB_COMPOSE_CANCELLED:
        // The key that broke the sequence counts as typed on its own.
        xkb_compose_state_reset(state);
        return false;
    case XKB_COMPOSE_NOTHING:
        return false;
    }
    return false;
}

} // namespace keywarden
