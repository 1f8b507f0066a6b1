// SPDX-License-Identifier: MIT
#include "harness.h"

#include "base/characters.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <sodium.h>

#include <exception>
#include <stdexcept>

#include <sys/stat.h>

namespace keywarden::testing {

// Gives a test a shell of its own to drive: a temporary folder holds the setting files and the
// notes, and the process's environment and current directory point into it until the harness is
// destroyed. Setting files are written before start(), and entries then go through typePassword()
// and pressOk(). The shell's end and its reports land in recorders, so a test carries on after the
// program has ended and can still look at its windows.
QByteArray cheapDigest(const QByteArray& password)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
    char digest[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(digest, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("crypto_pwhash_str failed");
    // The string ends at its first NUL, so the zero padding up to crypto_pwhash_STRBYTES is left
    // out. The salt is random: two digests of one password differ.
    return QByteArray(digest);
}

namespace {

// An unset variable gives nullopt and an empty one an empty array, so that restoreEnvironment()
// can put back either state.
std::optional<QByteArray> environment(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

void restoreEnvironment(const char* name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace

QByteArray settingFile(const QByteArray& digest)
{
    return "[General]\nAccessPassword=\"" + digest + "\"\n";
}

Harness::Harness()
    : previousDir_(QDir::currentPath())
    , previousConfigHome_(environment("XDG_CONFIG_HOME"))
    , previousConfigDirs_(environment("XDG_CONFIG_DIRS"))
{
    // Checked before anything process-wide is changed: the destructor does not run when the
    // constructor throws, so nothing would be put back.
    if (!root_.isValid())
        throw std::runtime_error("no temporary folder");
    // Settings that others could write are refused: the tests' files must not be such files
    // under a user's umask of 002.
    ::umask(022);
    const QDir root(root_.path());
    for (const char* sub : {"config", "system", "work"})
        root.mkpath(QLatin1String(sub));
    // Set before the shell is made, so that it does not start out with the configuration folders
    // of the user running the tests.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root.filePath("system")));
    work_ = root.filePath("work");
    QDir::setCurrent(work_);

    Shell::Seams recorders{
        [this](ExitStatus status) {
            endStatus_ = status;
            for (QWidget* window : QApplication::topLevelWidgets())
                window->hide();
        },
        [this](const QString& message) { reports_.append(message); },
    };
    shell_ = std::make_unique<Shell>(std::move(recorders));
}

Harness::~Harness()
{
    // The shell goes first, while its folders and environment still stand, and the work folder is
    // left before root_ removes it. Harnesses that overlap must be destroyed in reverse order, as
    // each puts back what it found.
    shell_.reset();
    QDir::setCurrent(previousDir_);
    restoreEnvironment("XDG_CONFIG_HOME", previousConfigHome_);
    restoreEnvironment("XDG_CONFIG_DIRS", previousConfigDirs_);
}

QString Harness::userSettingPath() const
{
    return root_.filePath("config/keywarden/keywarden.conf");
}

QString Harness::systemSettingPath() const
{
    return root_.filePath("system/keywarden/keywarden.conf");
}

void Harness::writeFile(const QString& path, const QByteArray& content) const
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        throw std::runtime_error("cannot write a test file");
}

void Harness::setAccessPassword(const QString& password) const
{
    writeFile(userSettingPath(), settingFile(cheapDigest(password.toUtf8())));
}

QString Harness::notesPath() const
{
    return QDir(work_).filePath(QStringLiteral("loading.dlc"));
}

void Harness::writeNotes(const QByteArray& bytes) const
{
    writeFile(notesPath(), bytes);
}

void typeInto(QWidget& widget, const QString& text)
{
    // One key event a character, carrying the character, as an input method delivers letters
    // that have no key of their own; a character outside the BMP comes whole, in one event.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // For "a", a face and "b" (four units) the widths are 1, 2 and 1, at offsets 0, 1 and 3:
        // past the face, i moves on by 1 here and by 1 in the loop head.
        const qsizetype width = characterWidthAt(text, i);
        const QString character = text.mid(i, width);
        i += width - 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, character);
        QApplication::sendEvent(&widget, &press);
        QApplication::sendEvent(&widget, &release);
    }
}

void Harness::start()
{
    shell_->dispatch([this] { shell_->start(); });
}

QString Harness::caption(const char* label) const
{
    auto* found = control<QLabel>(shell_->form1(), label);
    return found ? found->text() : QStringLiteral("<no %1>").arg(QLatin1String(label));
}

void Harness::typePassword(const QString& text)
{
    auto* box = control<QLineEdit>(form1(), "Text1");
    if (!box)
        throw std::runtime_error("no password box");
    // The box keeps the last entry after OK; without this the new text would be added to it.
    box->clear();
    typeInto(*box, text);
}

void Harness::click(Window& window, const char* button)
{
    auto* found = control<QAbstractButton>(window, button);
    if (!found)
        throw std::runtime_error("no such button");
    found->click();
}

bool Harness::pressOk(const std::function<void()>& whileShown)
{
    bool shown = false;
    std::exception_ptr failure;
    // Fires inside the modal show's nested loop; an entry that opens nothing never gets there.
    QTimer insideShow;
    insideShow.setSingleShot(true);
    QObject::connect(&insideShow, &QTimer::timeout, [&] {
        Form2& info = form2();
        shown = info.isLoaded() && info.host()->isVisible();
        if (!shown)
            return;
        try {
            if (whileShown)
                whileShown();
        } catch (...) {
            failure = std::current_exception(); // rethrown below, not through the toolkit
        }
        // Runs after a failure too: the click on OK returns only when the modal show is over, so a
        // window left open would hang the test. Command1 is Close on this window and OK on the
        // access window.
        if (info.isLoaded() && info.host()->isVisible() && !ended())
            info.host()->findChild<QAbstractButton*>(QStringLiteral("Command1"))->click();
    });
    insideShow.start(0);
    click(form1(), "Command1");
    insideShow.stop();
    if (failure)
        std::rethrow_exception(failure);
    return shown;
}

} // namespace keywarden::testing
