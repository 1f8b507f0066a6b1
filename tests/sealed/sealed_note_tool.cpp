// SPDX-License-Identifier: MIT
// The sealed-note reader and sealer on the command line, for tests that drive another program
// beside them: standard input to standard output, the passphrase in the environment's
// SEALED_NOTE_PASSPHRASE.
//   sealed_note_tool open
//   sealed_note_tool seal WORK_FACTOR binary|armored
// A refusal is said on standard error, with status 1.

#include "notes/sealed_note.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace keywarden;

int main(int argc, char** argv)
{
    const char* passphrase = std::getenv("SEALED_NOTE_PASSPHRASE");
    if (argc < 2 || !passphrase) {
        std::fputs("usage: SEALED_NOTE_PASSPHRASE=... sealed_note_tool open | seal WORK_FACTOR "
                   "binary|armored\n",
                   stderr);
        return 64;
    }
    QFile in, out;
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly))
        return 70;
    const QByteArray input = in.readAll();
    try {
        if (std::strcmp(argv[1], "open") == 0) {
            const SecretBytes plain = openSealed(input, passphrase);
            out.write(plain.view().data(), plain.size());
        } else if (std::strcmp(argv[1], "seal") == 0 && argc == 4) {
            const bool armored = std::strcmp(argv[3], "armored") == 0;
            out.write(seal(input, passphrase, std::atoi(argv[2]),
                           armored ? SealedForm::Armored : SealedForm::Binary));
        } else {
            return 64;
        }
    } catch (const SealError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return out.flush() ? 0 : 74;
}
