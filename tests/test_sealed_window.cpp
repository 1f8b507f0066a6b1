// SPDX-License-Identifier: MIT
// The information window with a sealed notes file: what the box shows, the refusals, and when
// the note is opened again.

#include "support/harness.h"

#include "controls/notes_text.h"
#include "notes/sealed_note.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

using namespace keywarden;
using namespace keywarden::testing;

Q_DECLARE_METATYPE(keywarden::SealedForm)

namespace {

constexpr int cheap = 10; // work factor: the cost is not what these cases are about

// Windows-1252 with CR LF, a lone CR and LF, a tab, bytes above 0x7F and a long line.
const QByteArray notes = "Zephon's notes\r\n\tcaf\xe9 \x80 \x93quoted\x94\r\nlone CR\rlone LF\n" +
                         QByteArray(70000, 'x') + "\r\nend\r\n";

const QString accessPassword = QStringLiteral("open-sesame");

QPlainTextEdit* notesBox(Harness& h)
{
    return h.control<QPlainTextEdit>(h.form2(), "Text1");
}

// The access window up with this notes file and password, the password typed, OK not yet pressed.
void startTyped(Harness& h, const QByteArray& file, const QString& password = accessPassword)
{
    h.setAccessPassword(password);
    h.writeNotes(file);
    h.start();
    h.typePassword(password);
}

struct Shown {
    QString text; // as the box reads back, CR LF between lines
    int blocks = 0;
    bool busyCursor = false; // still set once the window is shown
};

// The box after the first OK with this notes file and password.
std::optional<Shown> shownWith(const QByteArray& file, const QString& password)
{
    Harness h;
    startTyped(h, file, password);
    Shown shown;
    if (!h.pressOk([&] {
            shown.text = notesText(*notesBox(h));
            shown.blocks = notesBox(h)->document()->blockCount();
            shown.busyCursor = QApplication::overrideCursor() != nullptr;
        }))
        return std::nullopt;
    return shown;
}

} // namespace

class SealedWindowTest : public QObject {
    Q_OBJECT

private slots:
    void sealedShowsWhatPlainShows_data();
    void sealedShowsWhatPlainShows();
    void refusals_data();
    void refusals();
    void closeShowsAgainWithoutOpening();
    void frameCloseOpensAgain();
};

void SealedWindowTest::sealedShowsWhatPlainShows_data()
{
    QTest::addColumn<SealedForm>("form");
    QTest::addColumn<QString>("password");
    QTest::newRow("binary") << SealedForm::Binary << QStringLiteral("open-sesame");
    QTest::newRow("armored") << SealedForm::Armored << QStringLiteral("open-sesame");
    QTest::newRow("non-ASCII password") << SealedForm::Binary << QStringLiteral("Grüße — пароль €");
}

// The box holds exactly what it holds for the plain file: the same text and the same lines.
void SealedWindowTest::sealedShowsWhatPlainShows()
{
    QFETCH(SealedForm, form);
    QFETCH(QString, password);
    const auto plain = shownWith(notes, password);
    QVERIFY(plain);
    const auto sealed = shownWith(seal(notes, password.toUtf8(), cheap, form), password);
    QVERIFY(sealed);
    QCOMPARE(sealed->blocks, plain->blocks);
    QVERIFY(sealed->text == plain->text);
    QCOMPARE(sealed->text.size(), plain->text.size());
    QVERIFY(!sealed->busyCursor); // the busy cursor of the key's derivation is gone
}

void SealedWindowTest::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("said");
    const QByteArray sealed = seal(notes, "open-sesame", cheap);
    QTest::newRow("another password")
        << seal(notes, "open-sesame!", cheap)
        << QStringLiteral("sealed with another password than the access password");
    QTest::newRow("cut by one byte") << sealed.chopped(1) << QStringLiteral("damaged");
    QByteArray changed = sealed;
    changed[changed.size() - 20] = char(changed[changed.size() - 20] ^ 0x01);
    QTest::newRow("the last piece changed") << changed << QStringLiteral("damaged");
    QTest::newRow("sealed for a key")
        << QByteArray(sealed).replace("-> scrypt ", "-> X25519 ")
        << QStringLiteral("sealed for a key (X25519), not with a password");
    QTest::newRow("work factor above the cap")
        << QByteArray(sealed).replace(" 10\n", " 21\n") << QStringLiteral("work factor 21");
    QTest::newRow("plain text under age's version line")
        << "age-encryption.org/v1\r\n" + notes << QStringLiteral("damaged");
    QTest::newRow("plain text under the armor's first line")
        << "-----BEGIN AGE ENCRYPTED FILE-----\r\n" + notes << QStringLiteral("damaged");
}

// Each refusal is the error report naming the file and the reason, the program ends as for any
// notes error, and nothing of the note reaches the box.
void SealedWindowTest::refusals()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, said);
    Harness h;
    startTyped(h, file);
    QVERIFY(!h.pressOk());
    QCOMPARE(h.endStatus(), std::optional(Failed));
    QCOMPARE(h.reports().size(), 1);
    const QString report = h.reports().first();
    QVERIFY2(report.contains(QLatin1String("\"loading.dlc\"")), qPrintable(report));
    QVERIFY2(report.contains(h.notesPath()), qPrintable(report));
    QVERIFY2(report.contains(said), qPrintable(report));
    QVERIFY(!QApplication::overrideCursor());
    if (h.form2().isLoaded()) {
        QVERIFY(!h.form2().host()->isVisible());
        QVERIFY(notesBox(h)->toPlainText().trimmed().isEmpty()); // only the designed blanks
    }
}

// A Close keeps the text: the next OK shows it without reading the file, which is gone.
void SealedWindowTest::closeShowsAgainWithoutOpening()
{
    Harness h;
    startTyped(h, seal("sealed text\r\n", "open-sesame", cheap));
    QVERIFY(h.pressOk([&] { notesBox(h)->appendPlainText(QStringLiteral("my edit")); }));
    QVERIFY(QFile::remove(h.notesPath()));
    QString again;
    QVERIFY(h.pressOk([&] { again = notesText(*notesBox(h)); }));
    QCOMPARE(again, QStringLiteral("sealed text\r\n\r\nmy edit"));
    QVERIFY(h.reports().isEmpty());
}

// A close from the frame discards the window; the next OK opens the note again, with that OK's
// entry.
void SealedWindowTest::frameCloseOpensAgain()
{
    Harness h;
    startTyped(h, seal("version one\r\n", "open-sesame", cheap));
    QVERIFY(h.pressOk([&] { h.form2().host()->close(); }));
    QVERIFY(!h.form2().isLoaded());
    h.writeNotes(seal("version two\r\n", "open-sesame", cheap, SealedForm::Armored));
    QString text;
    QVERIFY(h.pressOk([&] { text = notesText(*notesBox(h)); }));
    QCOMPARE(text, QStringLiteral("version two\r\n"));
    QVERIFY(h.reports().isEmpty());
}

QTEST_MAIN(SealedWindowTest)
#include "test_sealed_window.moc"
