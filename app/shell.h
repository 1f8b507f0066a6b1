// SPDX-License-Identifier: MIT
#pragma once

#include "base/exit_status.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QEventLoop;

namespace keywarden {

class Window;
class Form1;
class Form2;

// The application shell: the one shared instance of each window kind, loading, modal show,
// hide and discard, the single dispatch point through which every handler is entered, ending
// the program and the error report.
class Shell {
public:
    // The two ways out of the program. The program's own end leaves the process at once and its
    // report is a message box; tests put recorders in their place.
    struct Seams {
        std::function<void(ExitStatus)> end;
        std::function<void(const QString& message)> report;
    };
    static Seams programSeams();

    explicit Shell(Seams seams = programSeams());
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Shared instances, created on first use; getting one does not load it.
    Form1& form1();
    Form2& form2();

    // Start-up: load the access window, then show it with no owner.
    void start();

    static constexpr qint32 modal = 1;
    // Loads the window if need be, shows it in front of its owner and runs a nested event loop,
    // in which only this window takes input, until the window is hidden or discarded.
    void modalShow(Window& window, qint32 style, Window& owner);
    // Hides the window and keeps it loaded, with all that its controls hold.
    void hide(Window& window);
    // Ends the program at once: nothing further of the calling handler runs.
    [[noreturn]] void end(ExitStatus status);

    // Runs a handler. An error it raises is reported and ends the program; nothing escapes.
    void dispatch(const std::function<void()>& handler) noexcept;

private:
    friend class FrameCloseFilter;
    void load(Window& window);
    void closedFromFrame(Window& window);
    void destroyedFromOutside(Window& window);
    void discard(Window& window);
    void quitModalLoopOf(const Window& window);

    struct ModalShow {
        const Window* window;
        QEventLoop* loop;
    };

    Seams seams_;
    bool ended_ = false;
    std::vector<ModalShow> modalShows_;
    std::unique_ptr<Form1> form1_;
    std::unique_ptr<Form2> form2_;
};

} // namespace keywarden
