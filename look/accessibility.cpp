// SPDX-License-Identifier: MIT
#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace keywarden {
namespace {

// Both windows are plain top-level widgets, which the toolkit describes as a client area
// ("filler" over AT-SPI); screen readers look for a frame to announce a window by its title.
// Installed last, this factory is asked before the toolkit's own.
QAccessibleInterface* windowAsFrame(const QString& className, QObject* object)
{
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

} // namespace

void installAccessibleRoles()
{
    QAccessible::installFactory(windowAsFrame);
}

} // namespace keywarden
