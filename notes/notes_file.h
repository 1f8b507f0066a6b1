// SPDX-License-Identifier: MIT
#pragma once

#include "base/file_descriptor.h"
#include "notes/sealed_note.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace keywarden {

// The notes file, open for reading from its opening to the end of the object's life. Each step
// that fails raises an Error naming the file, its full path and the reason.
class NotesFile {
public:
    static constexpr const char* name = "loading.dlc";

    // Opens the file of that name in the current directory. Anything but a regular file is
    // refused, and the opening never waits (a FIFO of that name has no writer to wait for).
    explicit NotesFile(const char* fileName);

    // The file's length in bytes; a file longer than a 32-bit signed count is an error.
    qint32 length() const;
    // Reads that many characters from the start of the file in one request, each byte one
    // character. A file that ends sooner is an error; what lies beyond is not read.
    QString read(qint32 characters);
    // The same, as the code page's bytes, for a box that decodes them as it fills.
    QByteArray readBytes(qint32 characters);
    // The plain bytes of the file's content read whole, sealed as sealedFormOf says, opened with
    // the access password's UTF-8 bytes. A refusal is an Error that names the file, the reason
    // and what to do.
    SecretBytes unseal(QByteArrayView content, QByteArrayView accessPassword) const;

    // Raises the Error that says the file, of that many characters, does not fit in the memory
    // the program can get: for a read that cannot get it, and for a box that cannot hold it.
    [[noreturn]] void tooLargeForMemory(qint64 characters) const;

private:
    [[noreturn]] void fail(const char* step, const QString& reason) const;

    QString fileName_;
    QString fullPath_;
    FileDescriptor descriptor_; // closed also when the constructor fails after opening
};

// The notes file's code page, Windows-1252, each byte one character. Its five unassigned bytes
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 control characters of the same value.
QString decodeWindows1252(QByteArrayView bytes);

} // namespace keywarden
