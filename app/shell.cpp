// SPDX-License-Identifier: MIT
#include "app/shell.h"

#include "base/error.h"
#include "look/window_builder.h"
#include "window/controls.h"
#include "window/window.h"
#include "window/x11_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QWindow>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace keywarden {
namespace {

// Unwinds the handlers of a program that has ended, in tests where the end seam returns.
struct ProgramEnded {};

// Where a window stands while shown, read before it is hidden.
std::optional<QPoint> placeOf(const QWidget& host)
{
    if (const QWindow* window = host.windowHandle(); window && host.isVisible())
        return window->position();
    return std::nullopt;
}

void givePlace(QWidget& host, const std::optional<QPoint>& place)
{
    // Qt tells the window manager a place only once the program has given one; a window without
    // one is placed afresh at each show. Given just before the show, so that what the window
    // manager reports of the withdrawn window meanwhile does not count: mutter reports its
    // frame's corner, and the window would creep up by its title bar at each show.
    if (QWindow* window = host.windowHandle(); window && place)
        window->setPosition(*place);
}

} // namespace

// Hands a close from the window's frame (close box, window menu, keystroke, the platform) to
// the shell instead of letting the toolkit close the window.
class FrameCloseFilter : public QObject {
public:
    FrameCloseFilter(Shell& shell, Window& window, QObject* parent)
        : QObject(parent)
        , shell_(shell)
        , window_(window)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || watched != window_.host())
            return false;
        event->ignore();
        shell_.dispatch([this] { shell_.closedFromFrame(window_); });
        return true;
    }

private:
    Shell& shell_;
    Window& window_;
};

Shell::Seams Shell::programSeams()
{
    return {
        [](ExitStatus status) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(status);
        },
        [](const QString& message) {
            QMessageBox::critical(nullptr, QStringLiteral("Keywarden"), message);
        },
    };
}

Shell::Shell(Seams seams)
    : seams_(std::move(seams))
{
}

Shell::~Shell() = default;

Form1& Shell::form1()
{
    if (!form1_)
        form1_ = std::make_unique<Form1>(*this);
    return *form1_;
}

Form2& Shell::form2()
{
    if (!form2_)
        form2_ = std::make_unique<Form2>(*this);
    return *form2_;
}

void Shell::start()
{
    Form1& access = form1();
    load(access);
    access.host()->show();
    if (!access.host()->isVisible())
        throw Error(QStringLiteral("The access window could not be shown"));
}

void Shell::load(Window& window)
{
    std::unique_ptr<QWidget> host = buildWindow(window.design());
    host->installEventFilter(new FrameCloseFilter(*this, window, host.get()));
    watchDestroyedFromOutside(
        *host, [this, &window] { dispatch([this, &window] { destroyedFromOutside(window); }); });
    for (const Window::Click& click : window.clicks()) {
        auto* button = findControl<QAbstractButton>(*host, QLatin1String(click.button));
        if (!button)
            throw Error(QStringLiteral("%1 has no button %2 for its Click handler")
                            .arg(QLatin1String(window.design().name), QLatin1String(click.button)));
        QObject::connect(button, &QAbstractButton::clicked, host.get(),
                         [this, handler = click.handler] { dispatch(handler); });
    }
    hostOf(window) = host.release();
    window.load();
}

void Shell::modalShow(Window& window, Modal, Window& owner)
{
    if (!window.isLoaded())
        load(window);

    QWidget* host = window.host();
    if (host->parentWidget() != owner.host())
        host->setParent(owner.host(),
                        host->windowFlags()); // the owner becomes its transient parent
    host->setWindowModality(Qt::ApplicationModal);
    givePlace(*host, placeKeptBy(window));

    QEventLoop loop;
    modalShows_.push_back({&window, &loop});
    // A click on a window beneath a modal one makes that window active under some Wayland
    // compositors (gnome-shell, KWin), which then send it the keys that it takes none of; the
    // modal window asks for the activation back, where the platform lets it.
    const QMetaObject::Connection handBack = QObject::connect(
        qApp, &QGuiApplication::focusWindowChanged, host, [host](QWindow* focused) {
            if (focused && focused != host->windowHandle() &&
                QApplication::activeModalWidget() == host)
                host->activateWindow();
        });
    const auto pop = qScopeGuard([this, &handBack] {
        QObject::disconnect(handBack);
        modalShows_.pop_back();
    });
    host->show();
    if (!host->isVisible())
        throw Error(
            QStringLiteral("%1 could not be shown").arg(QLatin1String(window.design().name)));
    nameTransientOwner(*host, *owner.host());
    keepClicksFromActivatingBlockedWindows();
    host->raise();
    host->activateWindow();
    loop.exec(QEventLoop::DialogExec);

    if (ended_)
        throw ProgramEnded{};
}

void Shell::hide(Window& window)
{
    if (!window.isLoaded())
        return;
    QWidget* host = window.host();
    placeKeptBy(window) = placeOf(*host);
    host->hide();
    quitModalLoopOf(window);
}

void Shell::closedFromFrame(Window& window)
{
    // While a window is shown modally, the windows beneath it take no close request.
    if (!modalShows_.empty() && modalShows_.back().window != &window)
        return;
    if (&window == form1_.get())
        end(Ended);
    discard(window);
}

void Shell::destroyedFromOutside(Window& window)
{
    // The program never goes on without its access window, modal show or not.
    if (&window == form1_.get())
        end(Ended);
    discard(window);
}

void Shell::discard(Window& window)
{
    QWidget* host = window.host();
    hostOf(window) = nullptr;
    placeKeptBy(window).reset(); // a new loading is placed as a new window is
    host->hide();
    host->deleteLater(); // not at once: the close event that got us here is still on its way
    quitModalLoopOf(window);
}

void Shell::quitModalLoopOf(const Window& window)
{
    for (const ModalShow& show : modalShows_)
        if (show.window == &window)
            show.loop->quit();
}

void Shell::end(ExitStatus status)
{
    ended_ = true;
    for (const ModalShow& show : modalShows_)
        show.loop->quit();
    seams_.end(status);
    throw ProgramEnded{};
}

void Shell::dispatch(const std::function<void()>& handler) noexcept
{
    if (ended_)
        return;
    QString failure;
    try {
        handler();
        return;
    } catch (const ProgramEnded&) {
        return;
    } catch (const Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("An unknown error stopped the program");
    }
    try {
        seams_.report(failure);
    } catch (...) {
        // The end below must come even when the report itself fails.
    }
    try {
        end(Failed);
    } catch (...) {
    }
}

} // namespace keywarden
