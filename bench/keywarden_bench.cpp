// SPDX-License-Identifier: MIT
// In-process benchmarks of the program's own code, each round alternating with its floor, on
// the platform the program runs on (run under Xvfb by bench/run.sh).
//
//   keywarden_bench unlock ROUNDS
//       OK to the information window painted, with a 1 KB notes file and an access password
//       digest at the costs keywarden-passwd writes; against the digest alone, timed inside the
//       same round where the program computes it.
//   keywarden_bench notes ROUNDS BYTES [program]
//       the information window shown and painted with a notes file of BYTES (only that, given
//       "program"); against reading
//       and decoding the file alone, against a bare QPlainTextEdit of the box's size given
//       the same text, and the box's piece fill against the whole fill (read, decode whole,
//       set), each from the file to the box painted, in a window built from the information
//       window's design.
//   keywarden_bench sealed ROUNDS BYTES
//       OK to the information window painted with a notes file of BYTES, plain and sealed in
//       the age format (scrypt 2^18, as age -p seals), against `age -d` of the same sealed file
//       with the password typed at its prompt, from the Enter to its end. The setting's digest
//       is at libsodium's least cost here, so that what is compared is the note's own part.
//   keywarden_bench memory program|bare|fill-whole|fill-pieces|unlock BYTES
//       peak resident size with the information window (or the bare box, given the decoded
//       text or filled by either fill from the file) open on BYTES of notes; for "unlock", once
//       OK has opened it with a digest at libsodium's interactive cost.
//
// Freed memory is wiped from the access window's first paint on, as in the program, where the
// executable is linked with the wipe (keywarden_bench; keywarden_bench_unwiped is not).
//
// Prints one line per sample: "<measure> <bytes> <milliseconds or KiB>".

#include "access/form1.h"
#include "app/shell.h"
#include "controls/notes_text.h"
#include "info/form2.h"
#include "info/form2_design.h"
#include "look/window_builder.h"
#include "notes/notes_file.h"
#include "notes/sealed_note.h"
#include "setting/argon2id.h"
#include "window/controls.h"
#if KEYWARDEN_WIPES_FREED_MEMORY
#include "process/wipe_freed.h"
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace keywarden;

// Time spent in the digest functions, wherever they are called from.
namespace {
qint64 digestNanoseconds = 0;
} // namespace

extern "C" {
int __real_crypto_pwhash(unsigned char* out, unsigned long long outlen, const char* passwd,
                         unsigned long long passwdlen, const unsigned char* salt,
                         unsigned long long opslimit, size_t memlimit, int alg);
int __real_crypto_pwhash_str_verify(const char* str, const char* passwd,
                                    unsigned long long passwdlen);

int __wrap_crypto_pwhash(unsigned char* out, unsigned long long outlen, const char* passwd,
                         unsigned long long passwdlen, const unsigned char* salt,
                         unsigned long long opslimit, size_t memlimit, int alg)
{
    QElapsedTimer clock;
    clock.start();
    const int result =
        __real_crypto_pwhash(out, outlen, passwd, passwdlen, salt, opslimit, memlimit, alg);
    digestNanoseconds += clock.nsecsElapsed();
    return result;
}

int __wrap_crypto_pwhash_str_verify(const char* str, const char* passwd,
                                    unsigned long long passwdlen)
{
    QElapsedTimer clock;
    clock.start();
    const int result = __real_crypto_pwhash_str_verify(str, passwd, passwdlen);
    digestNanoseconds += clock.nsecsElapsed();
    return result;
}
}

namespace {

const QByteArray password = "bench-access";

[[noreturn]] void die(const QString& message)
{
    std::fprintf(stderr, "keywarden_bench: %s\n", qPrintable(message));
    std::exit(1);
}

long vmHwmKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        die(QStringLiteral("cannot write %1").arg(path));
}

// Notes of exactly `size` bytes: CR LF lines of 20 to 99 characters, mostly printable ASCII
// with some of the code page's upper half, the same every run.
QByteArray notesOf(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    quint32 state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    while (bytes.size() < size) {
        const int length = 20 + int(next() >> 8) % 80;
        for (int i = 0; i < length && bytes.size() < size; ++i) {
            const quint32 r = next() >> 8;
            bytes.append(r % 40 == 0 ? char(0xA0 + r % 96) : r % 7 == 0 ? ' ' : char('!' + r % 94));
        }
        if (bytes.size() < size)
            bytes.append('\r');
        if (bytes.size() < size)
            bytes.append('\n');
    }
    return bytes;
}

// Times from start() to the moment after the first paint of the watched widget has been
// flushed: the paint event queues a zero timer, which runs once the paint pass is over.
class FirstPaint : public QObject {
public:
    using Match = std::function<bool(QObject*)>;
    explicit FirstPaint(Match match)
        : match_(std::move(match))
    {
        qApp->installEventFilter(this);
    }
    ~FirstPaint() override { qApp->removeEventFilter(this); }

    void start(std::function<void()> then)
    {
        then_ = std::move(then);
        seen_ = false;
        ms_ = -1;
        clock_.start();
    }
    double ms() const { return ms_; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_ && ms_ < 0 && match_(watched)) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] {
                ms_ = double(clock_.nsecsElapsed()) / 1e6;
                if (then_)
                    then_();
            });
        }
        return false;
    }

private:
    Match match_;
    std::function<void()> then_;
    QElapsedTimer clock_;
    bool seen_ = false;
    double ms_ = -1;
};

bool isNotesViewport(QObject* o)
{
    auto* box = o->parent() ? qobject_cast<QPlainTextEdit*>(o->parent()) : nullptr;
    return box && box->viewport() == o && box->objectName() == QLatin1String("Text1") &&
           box->window()->objectName() == QLatin1String("Form2");
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The program's shell with its end and error report replaced, in folders of its own.
class Program {
public:
    explicit Program(const QByteArray& phc, const QByteArray& notes)
    {
        if (!root_.isValid())
            die(QStringLiteral("no temporary folder"));
        const QDir root(root_.path());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root.filePath("system")));
        writeFile(root.filePath("config/keywarden/keywarden.conf"),
                  "[General]\nAccessPassword=\"" + phc + "\"\n");
        root.mkpath("work");
        QDir::setCurrent(root.filePath("work"));
        setNotes(notes);
        shell_ = std::make_unique<Shell>(Shell::Seams{
            [](ExitStatus status) { die(QStringLiteral("the program ended (%1)").arg(status)); },
            [](const QString& message) { die(message); }});

        FirstPaint accessPainted([this](QObject* o) { return o == shell_->form1().host(); });
        QEventLoop wait;
        accessPainted.start([&wait] { wait.quit(); });
        shell_->dispatch([this] { shell_->start(); });
        wait.exec();
#if KEYWARDEN_WIPES_FREED_MEMORY
        startWipingFreedMemory();
#endif
    }

    void setNotes(const QByteArray& notes) const
    {
        writeFile(QStringLiteral("loading.dlc"), notes);
    }
    Shell& shell()
    {
        return *shell_;
    }

    QLineEdit& passwordBox()
    {
        return control<QLineEdit>(shell_->form1(), "Text1");
    }
    QAbstractButton& okButton()
    {
        return control<QAbstractButton>(shell_->form1(), "Command1");
    }

    // Closes the information window from its frame, so that the next show loads it afresh.
    void discardForm2()
    {
        shell_->form2().host()->close();
    }

private:
    template <class T> T& control(Window& window, const char* name)
    {
        T* found = findControl<T>(*window.host(), QLatin1String(name));
        if (!found)
            die(QStringLiteral("no control %1").arg(QLatin1String(name)));
        return *found;
    }

    QTemporaryDir root_;
    std::unique_ptr<Shell> shell_;
};

QByteArray digestOf(const QByteArray& secret, unsigned long long ops, std::size_t mem)
{
    char phc[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(phc, secret.constData(), quint64(secret.size()), ops, mem) != 0)
        die(QStringLiteral("crypto_pwhash_str failed"));
    return QByteArray(phc);
}

void sample(const char* measure, qsizetype bytes, double value)
{
    std::printf("%s %lld %.3f\n", measure, static_cast<long long>(bytes), value);
    std::fflush(stdout);
}

// The information window shown over the access window and painted, then closed from its frame.
double showForm2(Program& program, FirstPaint& painted)
{
    painted.start([&program] { program.discardForm2(); });
    program.shell().dispatch([&program] {
        program.shell().modalShow(program.shell().form2(), Shell::modal, program.shell().form1());
    });
    settle();
    return painted.ms();
}

using Fill = std::function<void(QPlainTextEdit&)>;

// Shows a window holding a box of the notes box's size, given its text by `fill` once the clock
// runs, and gives the time to the box's first paint; the window is kept in `keep` if asked.
double showFilled(std::unique_ptr<QWidget> window, QPlainTextEdit& box, const Fill& fill,
                  FirstPaint& painted, std::unique_ptr<QWidget>* keep)
{
    QEventLoop wait;
    painted.start([&wait] { wait.quit(); });
    fill(box);
    window->show();
    wait.exec();
    if (keep)
        *keep = std::move(window);
    else
        window.reset();
    settle();
    return painted.ms();
}

// The bare floor: a window holding one default QPlainTextEdit.
double showBare(const Fill& fill, FirstPaint& painted, std::unique_ptr<QWidget>* keep = nullptr)
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->resize(303, 365);
    auto* box = new QPlainTextEdit(window.get());
    box->setObjectName(QStringLiteral("bare"));
    box->setGeometry(8, 56, 289, 241);
    return showFilled(std::move(window), *box, fill, painted, keep);
}

// The notes box as the program builds it, in a window of its own design: the two fills
// compared in the box they are for.
double showBuiltForm2(const Fill& fill, FirstPaint& painted,
                      std::unique_ptr<QWidget>* keep = nullptr)
{
    std::unique_ptr<QWidget> window = buildWindow(form2Design);
    auto* box = findControl<QPlainTextEdit>(*window, QStringLiteral("Text1"));
    if (!box)
        die(QStringLiteral("the built window has no notes box"));
    return showFilled(std::move(window), *box, fill, painted, keep);
}

QString readNotes()
{
    NotesFile notes(NotesFile::name);
    return notes.read(notes.length());
}

// Today's fill and the one it replaced, each from the file to the box: the whole text read,
// decoded and set at once, or the bytes read and the box filled a piece at a time.
void fillWhole(QPlainTextEdit& box)
{
    setNotesText(box, readNotes());
}

void fillInPieces(QPlainTextEdit& box)
{
    NotesFile notes(NotesFile::name);
    const QByteArray text = notes.readBytes(notes.length());
    setNotesText(box, CodePageText{text, decodeWindows1252});
}

bool isBareViewport(QObject* o)
{
    auto* box = o->parent() ? qobject_cast<QPlainTextEdit*>(o->parent()) : nullptr;
    return box && box->viewport() == o && box->objectName() == QLatin1String("bare");
}

// The access password's digest at the costs that keywarden-passwd writes.
QByteArray shippedDigest()
{
    return digestOf(password, keywarden::newDigestPasses, keywarden::newDigestMemoryBytes);
}

// OK clicked with the right entry, until the information window has been painted, and `then`
// run at that moment.
void clickOk(Program& program, FirstPaint& painted, const std::function<void()>& then)
{
    painted.start([&program, then] {
        then();
        program.discardForm2();
    });
    program.okButton().click();
    settle();
    if (painted.ms() < 0)
        die(QStringLiteral("the information window was not painted"));
}

int unlock(int rounds)
{
    Program program(shippedDigest(), notesOf(1024));
    program.passwordBox().setText(QString::fromLatin1(password));
    FirstPaint painted(isNotesViewport);
    for (int i = 0; i < rounds; ++i) {
        digestNanoseconds = 0;
        clickOk(program, painted, [] {});
        if (digestNanoseconds == 0)
            die(QStringLiteral("the unlock computed no digest"));
        sample("unlock", 1024, painted.ms());
        sample("digest", 1024, double(digestNanoseconds) / 1e6);
    }
    return 0;
}

int notes(int rounds, qsizetype bytes, bool programOnly)
{
    // The access password does not take part here: the window is shown as OK shows it.
    Program program(digestOf(password, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
                    notesOf(bytes));
    FirstPaint programPainted(isNotesViewport);
    FirstPaint barePainted(isBareViewport);
    const QString text = readNotes();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (programOnly) {
            sample("program", bytes, showForm2(program, programPainted));
            continue;
        }
        const QString read = readNotes();
        sample("read", bytes, double(clock.nsecsElapsed()) / 1e6);
        if (read.size() != bytes)
            die(QStringLiteral("short read"));

        sample("bare", bytes,
               showBare([&](QPlainTextEdit& box) { box.setPlainText(text); }, barePainted));
        sample("program", bytes, showForm2(program, programPainted));
        sample("fill-whole", bytes, showBuiltForm2(fillWhole, programPainted));
        sample("fill-pieces", bytes, showBuiltForm2(fillInPieces, programPainted));
    }
    return 0;
}

// `age -d` of the file on a terminal of its own, which is where it reads a passphrase from: the
// time from the password's Enter to its end, its output thrown away.
double ageOpens(const QString& path)
{
    int terminal = -1;
    const QByteArray file = QFile::encodeName(path);
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        die(QStringLiteral("forkpty failed"));
    if (pid == 0) {
        ::execlp("age", "age", "-d", "-o", "/dev/null", file.constData(), nullptr);
        ::_exit(127);
    }
    QByteArray seen;
    char buffer[256];
    while (!seen.contains("passphrase: ")) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            die(QStringLiteral("age -d ended before its prompt: %1").arg(QString::fromUtf8(seen)));
        seen.append(buffer, n);
    }
    QElapsedTimer clock;
    clock.start();
    const QByteArray typed = password + '\n';
    if (::write(terminal, typed.constData(), std::size_t(typed.size())) != typed.size())
        die(QStringLiteral("cannot type at age's prompt"));
    while (::read(terminal, buffer, sizeof buffer) > 0) {
        // what age writes to its terminal until it ends
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    ::close(terminal);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(QStringLiteral("age -d failed (%1): is age installed?").arg(status));
    return ms;
}

int sealed(int rounds, qsizetype bytes)
{
    const QByteArray plain = notesOf(bytes);
    const QByteArray sealedNotes = seal(plain, password);
    Program program(digestOf(password, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
                    plain);
    const QString sealedPath = QDir::current().absoluteFilePath(QStringLiteral("sealed.age"));
    writeFile(sealedPath, sealedNotes);
    program.passwordBox().setText(QString::fromLatin1(password));
    FirstPaint painted(isNotesViewport);
    const auto okToNotes = [&](const QByteArray& notes) {
        program.setNotes(notes);
        painted.start([&program] { program.discardForm2(); });
        program.okButton().click();
        settle();
        if (painted.ms() < 0)
            die(QStringLiteral("the information window was not painted"));
        return painted.ms();
    };
    for (int i = 0; i < rounds; ++i) {
        sample("ok-plain", bytes, okToNotes(plain));
        sample("ok-sealed", bytes, okToNotes(sealedNotes));
        sample("age-open", bytes, ageOpens(sealedPath));
    }
    return 0;
}

int memory(const QString& which, qsizetype bytes)
{
    const bool unlocking = which == QLatin1String("unlock");
    Program program(
        unlocking ? shippedDigest()
                  : digestOf(password, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
        notesOf(bytes));
    const std::map<QString, Fill> fills = {
        {QStringLiteral("fill-whole"), fillWhole},
        {QStringLiteral("fill-pieces"), fillInPieces},
    };
    if (which == QLatin1String("bare")) {
        FirstPaint painted(isBareViewport);
        std::unique_ptr<QWidget> window;
        const QString text = readNotes();
        showBare([&](QPlainTextEdit& bare) { bare.setPlainText(text); }, painted, &window);
        sample("memory-bare", bytes, double(vmHwmKiB()));
    } else if (const auto fill = fills.find(which); fill != fills.end()) {
        FirstPaint painted(isNotesViewport);
        std::unique_ptr<QWidget> window;
        showBuiltForm2(fill->second, painted, &window);
        sample(qPrintable(QStringLiteral("memory-") + which), bytes, double(vmHwmKiB()));
    } else if (unlocking) {
        program.passwordBox().setText(QString::fromLatin1(password));
        FirstPaint painted(isNotesViewport);
        clickOk(program, painted, [bytes] { sample("memory-unlock", bytes, double(vmHwmKiB())); });
    } else if (which == QLatin1String("program")) {
        sample("access-program", 0, double(vmHwmKiB()));
        FirstPaint painted([](QObject* o) { return isNotesViewport(o); });
        QEventLoop wait;
        painted.start([&] {
            sample("memory-program", bytes, double(vmHwmKiB()));
            program.shell().hide(program.shell().form2());
        });
        program.shell().dispatch([&program] {
            program.shell().modalShow(program.shell().form2(), Shell::modal,
                                      program.shell().form1());
        });
    } else {
        die(QStringLiteral("no memory measure %1").arg(which));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        die(QStringLiteral("libsodium cannot be initialised"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("unlock"))
        return unlock(args[1].toInt());
    if ((args.size() == 3 || (args.size() == 4 && args[3] == QLatin1String("program"))) &&
        args[0] == QLatin1String("notes"))
        return notes(args[1].toInt(), args[2].toLongLong(), args.size() == 4);
    if (args.size() == 3 && args[0] == QLatin1String("sealed"))
        return sealed(args[1].toInt(), args[2].toLongLong());
    if (args.size() == 3 && args[0] == QLatin1String("memory"))
        return memory(args[1], args[2].toLongLong());
    die(QStringLiteral("usage: keywarden_bench unlock ROUNDS | notes ROUNDS BYTES [program] | "
                       "sealed ROUNDS BYTES | "
                       "memory program|bare|fill-whole|fill-pieces|unlock BYTES"));
}
