// SPDX-License-Identifier: MIT
// Measures the peak memory of showing a 100 MB notes file in the information window, through
// the real Load of Form2. A measurement, not a test: run it on its own and read the figures.
//   QT_QPA_PLATFORM=offscreen measure_notes_memory

#include "support/harness.h"

#include "controls/notes_text.h"
#include "notes/notes_file.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>

#include <cstdio>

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

// Starts the peak anew from the present resident memory.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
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
    const long baseline = peakKiB();

    // The reading alone: the bytes and their text, as Load holds them before the box gets them.
    resetPeak();
    long reading = -1;
    {
        keywarden::NotesFile notes(keywarden::NotesFile::name);
        const QString text = notes.read(notes.length());
        reading = peakKiB();
    }

    // The whole Load of the information window: reading, then setting the notes box's text.
    resetPeak();
    long shownPeak = -1;
    qsizetype shown = -1;
    h.pressOk([&] {
        shownPeak = peakKiB(); // before reading the text back, which makes copies of its own
        shown = keywarden::notesText(*h.control<QPlainTextEdit>(h.form2(), "Text1")).size();
    });

    std::printf("notes file: %lld bytes; shown: %lld characters\n",
                static_cast<long long>(QFileInfo(h.notesPath()).size()),
                static_cast<long long>(shown));
    std::printf("peak resident memory at the start: %ld KiB\n", baseline);
    std::printf("peak while reading the file alone: %ld KiB (%.1f times the file's size above "
                "the start)\n",
                reading, double(reading - baseline) * 1024.0 / double(size));
    std::printf("peak when the information window is shown: %ld KiB (%.1f times the file's size "
                "above the start)\n",
                shownPeak, double(shownPeak - baseline) * 1024.0 / double(size));
    return shown > 0 && h.reports().isEmpty() ? 0 : 1;
}
