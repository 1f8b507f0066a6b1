// SPDX-License-Identifier: MIT
// How the program tells characters in UTF-16: whole pairs of surrogates, lone halves, counts.

#include "base/characters.h"

#include <QList>
#include <QTest>

using namespace keywarden;

namespace {

// Checks how text is split into characters, a character being one code point: a surrogate pair or
// a single unit, a lone half included. One table feeds one test, which walks each text forwards,
// backwards and unit by unit, and the results must agree with the row.
const QString face = QString::fromUtf16(u"\U0001F600");
// 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, make 0xD83D and its lower ten, 0x200,
// make 0xDE00.
const QChar high(0xD83D), low(0xDE00); // the halves of the face

} // namespace

class CharactersTest : public QObject {
    Q_OBJECT

private slots:
    void characters_data();
    void characters();
};

void CharactersTest::characters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qsizetype>>("widths"); // of each character, in UTF-16 units
    QTest::addColumn<QList<qsizetype>>("lone");   // the units that are lone surrogates

    using Units = QList<qsizetype>;
    QTest::newRow("empty") << QString() << Units{} << Units{};
    QTest::newRow("plain") << QStringLiteral("abc") << Units{1, 1, 1} << Units{};
    QTest::newRow("a face") << face << Units{2} << Units{};
    QTest::newRow("a face between") << "a" + face + "b" << Units{1, 2, 1} << Units{};
    QTest::newRow("two faces") << face + face << Units{2, 2} << Units{};
    QTest::newRow("a combining mark") << QStringLiteral("e\u0301") << Units{1, 1} << Units{};
    QTest::newRow("high half at the end") << QString("a") + high << Units{1, 1} << Units{1};
    QTest::newRow("low half at the start") << QString(low) + "a" << Units{1, 1} << Units{0};
    QTest::newRow("halves the wrong way round")
        << QString(low) + high << Units{1, 1} << Units{0, 1};
    // The units are D83D D83D DE00: the first high half has no low half after it, so it stands
    // alone and the pair starts at 1.
    QTest::newRow("high half before a face") << high + face << Units{1, 2} << Units{0};
    QTest::newRow("a face before a low half") << face + low << Units{2, 1} << Units{2};
}

void CharactersTest::characters()
{
    QFETCH(QString, text);
    QFETCH(QList<qsizetype>, widths);
    QFETCH(QList<qsizetype>, lone);

    QCOMPARE(characterCount(text), widths.size());
    QList<qsizetype> forward;
    // The step is the width just added, so a width of 0 would never end the loop; an empty text
    // never reaches back().
    for (qsizetype i = 0; i < text.size(); i += forward.back())
        forward << characterWidthAt(text, i);
    QCOMPARE(forward, widths);
    QList<qsizetype> backward;
    for (qsizetype end = text.size(); end > 0; end -= backward.front())
        backward.prepend(characterWidthBefore(text, end));
    QCOMPARE(backward, widths);
    QList<qsizetype> found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLoneSurrogate(text, i))
            found << i;
        // Asked of the second unit of a pair too: at offset 1 of the face neither function may
        // report a pair.
        QCOMPARE(startsSurrogatePair(text, i), characterWidthAt(text, i) == 2);
    }
    QCOMPARE(found, lone);
}

QTEST_APPLESS_MAIN(CharactersTest)
#include "test_characters.moc"
