// SPDX-License-Identifier: MIT
#pragma once

#include "access/form1.h"
#include "base/exit_status.h"
#include "info/form2.h"
#include "window/window_shell.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QEventLoop;

namespace keywarden {

// The application shell: the one shared instance of each window kind, loading, modal show,
// hide and discard, the single dispatch point through which every handler is entered, ending
// the program and the error report.
class Shell final : public WindowShell {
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
    Form2& form2() override;

    // Start-up: load the access window, then show it with no owner.
    void start();

    void modalShow(Window& window, Modal style, Window& owner) override;
    void hide(Window& window) override;
    [[noreturn]] void end(ExitStatus status) override;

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
