// SPDX-License-Identifier: MIT
// What typing can put into the password box, and the setting tool that makes the digest an
// entry is judged against: at most 20 characters by any means, each a whole code point (one
// outside the BMP is one, a combining mark one of its own), judged by the UTF-8 bytes of the
// text, the same bytes that keywarden-passwd digests, which counts length the same way.

#include "controls/character_limit.h"
#include "support/harness.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <sodium.h>

#include <sys/stat.h>

using namespace keywarden;
using namespace keywarden::testing;

class TypingTest : public QObject {
    Q_OBJECT

private slots:
    void boxHoldsTwenty_data();
    void boxHoldsTwenty();
    void twentyOneCanNeverMatch();
    void lonelyHalvesGo_data();
    void lonelyHalvesGo();
    void passwdTool_data();
    void passwdTool();
    void passwdToolAndBoxAgree_data();
    void passwdToolAndBoxAgree();
};

namespace {

const QString twenty = QStringLiteral("abcdefghijKLMNOPQRST");

QLineEdit& passwordBox(Harness& h)
{
    return *h.control<QLineEdit>(h.form1(), "Text1");
}

void paste(Harness& h, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    QLineEdit& box = passwordBox(h);
    box.clear();
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
}

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs keywarden-passwd with this standard input and configuration folder.
ToolRun runPasswd(const QByteArray& input, const QString& configHome)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(KEYWARDEN_PASSWD), {});
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000))
        return {};
    return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()),
            QString::fromUtf8(tool.readAllStandardError())};
}

} // namespace

// Typed, pasted or committed by an input method after what the box holds already, the box takes
// characters up to 20, whole: a character that does not fit whole is not taken, a paste is cut
// to what fits, and a 20-character password with more typed after it is still accepted.
void TypingTest::boxHoldsTwenty_data()
{
    QTest::addColumn<QString>("before"); // typed first
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("how"); // typed, pasted or committed
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("accepted"); // against a setting made from the held text

    const QString tenThousand = QString(twenty).repeated(500);
    const QString face = QString::fromUtf16(u"\U0001F600"); // two UTF-16 units, one character
    const QString a19(19, QLatin1Char('a'));
    const QString a20(20, QLatin1Char('a'));
    const QString acute = QString::fromUtf16(u"\u0301"); // a combining mark
    // clang-format off
    QTest::newRow("typed 25")            << "" << twenty + "UVWXY" << "typed" << twenty << true;
    QTest::newRow("pasted 25")           << "" << twenty + "UVWXY" << "pasted" << twenty << true;
    QTest::newRow("typed 20")            << "" << twenty << "typed" << twenty << true;
    QTest::newRow("pasted 10000")        << "" << tenThousand << "pasted" << twenty << true;
    QTest::newRow("pasted 10000 of é")   << "" << QString(10000, QChar(0xE9)) << "pasted" << QString(20, QChar(0xE9)) << true;
    QTest::newRow("pasted 21 faces")     << "" << face.repeated(21) << "pasted" << face.repeated(20) << true;
    QTest::newRow("typed 21 faces")      << "" << face.repeated(21) << "typed" << face.repeated(20) << true;
    QTest::newRow("19, a face typed")    << a19 << face << "typed" << a19 + face << true;
    QTest::newRow("19, a face pasted")   << a19 << face << "pasted" << a19 + face << true;
    QTest::newRow("19, a face committed") << a19 << face << "committed" << a19 + face << true;
    QTest::newRow("20, a face typed")    << a20 << face << "typed" << a20 << true;
    QTest::newRow("20, a face committed") << a20 << face << "committed" << a20 << true;
    QTest::newRow("19, two faces pasted") << a19 << face + face << "pasted" << a19 + face << true;
    QTest::newRow("19, two faces committed") << a19 << face + face << "committed" << a19 + face << true;
    QTest::newRow("19 faces, a face and a letter pasted") << face.repeated(19) << face + "b" << "pasted" << face.repeated(20) << true;
    // A combining mark is a character of its own: at the edge it is not taken, and the letter
    // before it is.
    QTest::newRow("18, e and a mark typed") << a19.left(18) << "e" + acute << "typed" << a19.left(18) + "e" + acute << true;
    QTest::newRow("19, e and a mark typed") << a19 << "e" + acute << "typed" << a19 + "e" << true;
    QTest::newRow("19, e and a mark pasted") << a19 << "e" + acute << "pasted" << a19 + "e" << true;
    QTest::newRow("20, a mark typed")    << a20 << acute << "typed" << a20 << true;
    // Half a character, from a text that was never whole, is never taken.
    QTest::newRow("pasted a lone half")  << "ab" << face.left(1) + "c" << "pasted" << "abc" << true;
    // clang-format on
}

void TypingTest::boxHoldsTwenty()
{
    QFETCH(QString, before);
    QFETCH(QString, input);
    QFETCH(QString, how);
    QFETCH(QString, held);
    QFETCH(bool, accepted);

    Harness h;
    h.writeNotes("notes");
    h.setAccessPassword(held);
    h.start();
    QLineEdit& box = passwordBox(h);
    box.setFocus();
    typeInto(box, before);
    QCOMPARE(box.text(), before);
    if (how == QLatin1String("typed")) {
        typeInto(box, input);
    } else if (how == QLatin1String("pasted")) {
        QGuiApplication::clipboard()->setText(input);
        QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    } else {
        QInputMethodEvent commit;
        commit.setCommitString(input);
        QApplication::sendEvent(&box, &commit);
    }
    QCOMPARE(box.text(), held);
    QCOMPARE(box.cursorPosition(), int(held.size())); // after what was taken
    QCOMPARE(h.pressOk(), accepted);
}

// A digest made from 21 characters, which keywarden-passwd would refuse to make: whatever is
// typed or pasted, the box holds at most 20, so nothing entered can match.
void TypingTest::twentyOneCanNeverMatch()
{
    const QString twentyOne = twenty + QLatin1Char('U');
    Harness h;
    h.writeNotes("notes");
    h.writeFile(h.userSettingPath(), settingFile(cheapDigest(twentyOne.toUtf8())));
    h.start();

    h.typePassword(twentyOne);
    QCOMPARE(passwordBox(h).text(), twenty);
    QVERIFY(!h.pressOk());
    paste(h, twentyOne + twentyOne);
    QCOMPARE(passwordBox(h).text(), twenty);
    QVERIFY(!h.pressOk());
    passwordBox(h).clear();
    typeInto(passwordBox(h), twenty); // the last try: typing one more at the end is not taken
    typeInto(passwordBox(h), QStringLiteral("U"));
    QVERIFY(!h.pressOk());
    QCOMPARE(h.endStatus(), std::optional<ExitStatus>(TriesSpent));
}

// A lone half of a surrogate pair, which no whole character leaves, is taken out of the text
// on its own: it counts as the one character it takes away, and the cursor moves back over it
// when it stood before the cursor.
void TypingTest::lonelyHalvesGo_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<int>("cursorAfter");

    const QString face = QString::fromUtf16(u"\U0001F600");
    const QString high = face.left(1), low = face.right(1);
    const QString a19(19, QLatin1Char('a'));
    QTest::newRow("before the cursor") << "a" + high + "cb" << 3 << "acb" << 2;
    QTest::newRow("just after the cursor") << "ab" + low + "c" << 2 << "abc" << 2;
    QTest::newRow("a low half at the start") << low + face + "b" << 4 << face + "b" << 3;
    QTest::newRow("at the limit, the next character kept")
        << a19 + high + "c" << 21 << a19 + "c" << 20;
    QTest::newRow("at the limit, a whole face kept") << a19 + low + face << 22 << a19 + face << 21;
}

void TypingTest::lonelyHalvesGo()
{
    QFETCH(QString, input);
    QFETCH(int, cursor);
    QFETCH(QString, kept);
    QFETCH(int, cursorAfter);

    const CharacterLimit limit(20, nullptr);
    QCOMPARE(limit.validate(input, cursor), QValidator::Acceptable);
    QCOMPARE(input, kept);
    QCOMPARE(cursor, cursorAfter);
}

void TypingTest::passwdTool_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // on standard error, or where it wrote on success

    QTest::newRow("twice the same")
        << QByteArray("open sesame\nopen sesame\n") << 0 << "written to";
    QTest::newRow("twenty") << (twenty + "\n" + twenty + "\n").toUtf8() << 0 << "written to";
    QTest::newRow("twenty Cyrillic")
        << QString(QString(20, QChar(0x0416)) + "\n").repeated(2).toUtf8() << 0 << "written to";
    QTest::newRow("differ") << QByteArray("open sesame\nopen sesamE\n") << 1
                            << "the two passwords differ; nothing was written";
    QTest::newRow("second missing")
        << QByteArray("open sesame\n") << 1
        << "the second entry is missing: the input ended after the first; nothing was written";
    QTest::newRow("second empty") << QByteArray("open sesame\n\n") << 1
                                  << "the two passwords differ; nothing was written";
    QTest::newRow("empty") << QByteArray("\n\n") << 1 << "the password is empty";
    QTest::newRow("no input") << QByteArray() << 1 << "no password was given";
    QTest::newRow("twenty-one") << (twenty + "U\n" + twenty + "U\n").toUtf8() << 1
                                << "the password is longer than the 20 characters that the "
                                   "password box holds";
    QTest::newRow("twenty-one Cyrillic")
        << QString(QString(21, QChar(0x0416)) + "\n").repeated(2).toUtf8() << 1
        << "the password is longer than the 20 characters that the password box holds";
    const QString face = QString::fromUtf16(u"\U0001F600"); // one character, as in the box
    QTest::newRow("twenty faces") << QString(face.repeated(20) + "\n").repeated(2).toUtf8() << 0
                                  << "written to";
    QTest::newRow("twenty-one faces")
        << QString(face.repeated(21) + "\n").repeated(2).toUtf8() << 1
        << "the password is longer than the 20 characters that the password box holds";
    const QString marked = QString::fromUtf16(u"e\u0301"); // two characters: e and a mark
    QTest::newRow("ten e with a mark")
        << QString(marked.repeated(10) + "\n").repeated(2).toUtf8() << 0 << "written to";
    QTest::newRow("nineteen and e with a mark")
        << QString(QString(19, QLatin1Char('a')) + marked + "\n").repeated(2).toUtf8() << 1
        << "the password is longer than the 20 characters that the password box holds";
    QTest::newRow("not UTF-8") << QByteArray("ab\xff\nab\xff\n") << 1
                               << "the password is not valid UTF-8 text";
    QTest::newRow("control character") << QByteArray("ab\tc\nab\tc\n") << 1
                                       << "the password holds a control character, which cannot "
                                          "be typed";
}

void TypingTest::passwdTool()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const QTemporaryDir home;
    const QString configHome = home.filePath(QStringLiteral("config")); // not there yet
    const QString folder = configHome + QStringLiteral("/keywarden");
    const QString setting = folder + QStringLiteral("/keywarden.conf");
    const ToolRun run = runPasswd(input, configHome);
    QCOMPARE(run.exitCode, exitCode);

    if (exitCode != 0) {
        QCOMPARE(run.err.trimmed(), QStringLiteral("keywarden-passwd: ") + message);
        QVERIFY(!QFileInfo::exists(folder) || QDir(folder).isEmpty());
        return;
    }
    QCOMPARE(run.out.trimmed(),
             QStringLiteral("keywarden-passwd: the access password setting is written to ") +
                 setting);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(setting).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0700));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"keywarden.conf"});

    QFile file(setting);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const QByteArray password = input.left(input.indexOf('\n'));
    QVERIFY(!content.contains(password));
    const QByteArray prefix = "[General]\nAccessPassword=\"";
    QVERIFY2(content.startsWith(prefix) && content.endsWith("\"\n"), content.constData());
    const QByteArray digest = content.mid(prefix.size(), content.size() - prefix.size() - 2);
    QCOMPARE(crypto_pwhash_str_verify(digest.constData(), password.constData(),
                                      quint64(password.size())),
             0);
}

// A password made with keywarden-passwd from standard input is accepted when the same text is
// typed, and only then: the box's text is judged by the UTF-8 bytes that the tool digested.
void TypingTest::passwdToolAndBoxAgree_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    const QString mixed = QString::fromUtf16(u"caf\u00E9 \u00FCber \u0416\u0443\u043A");
    QTest::newRow("é ü Cyrillic") << mixed << mixed << true;
    QTest::newRow("é composed, typed decomposed")
        << QString::fromUtf16(u"caf\u00E9") << QString::fromUtf16(u"cafe\u0301") << false;
    QTest::newRow("Cyrillic in the other case")
        << QString::fromUtf16(u"\u0416\u0443\u043A") << QString::fromUtf16(u"\u0436\u0443\u043A")
        << false;
    QTest::newRow("20 Cyrillic and 3 more")
        << QString(20, QChar(0x0416)) << QString(23, QChar(0x0416)) << true;
    // The longest passwords the tool takes fit the box whole.
    const QString face = QString::fromUtf16(u"\U0001F600");
    QTest::newRow("20 faces") << face.repeated(20) << face.repeated(20) << true;
    QTest::newRow("18, e and a mark")
        << QString(18, QLatin1Char('a')) + QString::fromUtf16(u"e\u0301")
        << QString(18, QLatin1Char('a')) + QString::fromUtf16(u"e\u0301") << true;
}

void TypingTest::passwdToolAndBoxAgree()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);

    Harness h;
    h.writeNotes("notes");
    const QString configHome = QFileInfo(QFileInfo(h.userSettingPath()).path()).path();
    const ToolRun run = runPasswd((password + "\n" + password + "\n").toUtf8(), configHome);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(QFileInfo::exists(h.userSettingPath()));

    h.start();
    h.typePassword(typed);
    QCOMPARE(h.pressOk(), accepted);
}

QTEST_MAIN(TypingTest)
#include "test_typing.moc"
