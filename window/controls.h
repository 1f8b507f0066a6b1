// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QWidget>

namespace keywarden {

// The control of that name and kind on this window itself, not on a window it owns (the access
// window owns the information window, whose controls reuse its names).
template <class T> T* findControl(const QWidget& window, const QString& name)
{
    for (T* candidate : window.findChildren<T*>(name))
        if (candidate->window() == &window)
            return candidate;
    return nullptr;
}

} // namespace keywarden
