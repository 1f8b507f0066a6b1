// SPDX-License-Identifier: MIT
#pragma once

#include "controls/notes_text.h"
#include "look/design.h"

#include <QApplication>
#include <QPoint>
#include <QPointer>
#include <QScopeGuard>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLineEdit;

namespace keywarden {

class WindowShell;

// What both window kinds share: the designed state they load from, the host widget while
// loaded, and the calls their handlers make on their controls. Each call that fails raises an
// Error naming the control.
class Window {
public:
    Window(WindowShell& shell, const WindowDesign& design)
        : shell_(shell)
        , design_(design)
    {
    }
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const WindowDesign& design() const { return design_; }
    bool isLoaded() const { return !host_.isNull(); }
    QWidget* host() const { return host_.data(); } // null while not loaded

    // The window's Load event, run at each loading before the window is first shown.
    virtual void load() = 0;

    struct Click {
        const char* button;
        std::function<void()> handler;
    };
    // The Click events that have a handler, by button name.
    virtual std::vector<Click> clicks() = 0;

protected:
    WindowShell& shell() const { return shell_; }

    QString text(const char* textBox) const;
    void setText(const char* textBox, const QString& text);
    void setText(const char* textBox, const CodePageText& text);
    void setCaption(const char* label, const QString& caption);

    // Runs work that keeps the program from answering for a noticeable time (a password's or a
    // key's derivation) under the busy cursor, restored also when the work fails.
    template <class F> static decltype(auto) whileBusy(F&& work)
    {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        return std::forward<F>(work)();
    }

private:
    friend class WindowShell;
    template <class T> T& control(const char* name) const;
    QLineEdit& textBoxOf(QWidget& control, const char* name) const;

    WindowShell& shell_;
    const WindowDesign& design_;
    QPointer<QWidget> host_;
    std::optional<QPoint> place_; // where it stood when last hidden, while loaded
};

} // namespace keywarden
