// Measures the peak memory of showing a 100 MB notes file in the information window, through
// the real Load of Form2. A measurement, not a test: run it on its own and read the figures.
//   QT_QPA_PLATFORM=offscreen measure_notes_memory

#include "support/harness.h"

#include "app/notes_text.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>

#include <cstdio>

#include <sys/resource.h>

using namespace keywarden::testing;

namespace {

// The process's peak resident memory so far, in KiB, from /proc/self/status.
long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    constexpr qint64 size = 100 * 1024 * 1024;

    Harness h;
    h.setAccessPassword(QStringLiteral("measure"));
    {
        // Written a line at a time, so that making the file does not raise the peak.
        QFile notes(h.notesPath());
        if (!notes.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray line =
            "The quick brown fox jumps over the lazy dog, 0123456789 times.\r\n";
        for (qint64 written = 0; written + line.size() <= size; written += line.size())
            notes.write(line);
    }
    h.start();
    h.typePassword(QStringLiteral("measure"));
    const long before = peakKiB();

    qsizetype shown = -1;
    h.pressOk([&] {
        shown = keywarden::notesText(*h.control<QPlainTextEdit>(h.form2(), "Text1")).size();
    });
    const long after = peakKiB();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);

    std::printf("notes file: %lld bytes; shown: %lld characters\n",
                static_cast<long long>(QFileInfo(h.notesPath()).size()),
                static_cast<long long>(shown));
    std::printf("peak resident memory before OK: %ld KiB\n", before);
    std::printf("peak resident memory after the window is shown: %ld KiB (ru_maxrss %ld KiB)\n",
                after, usage.ru_maxrss);
    std::printf("growth: %ld KiB, %.1f times the file's size\n", after - before,
                double(after - before) * 1024.0 / double(size));
    return shown > 0 && h.reports().isEmpty() ? 0 : 1;
}
