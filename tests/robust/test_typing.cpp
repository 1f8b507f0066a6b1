// SPDX-License-Identifier: MIT
// What typing can put into the password box, and the setting tool that makes the digest an
// entry is judged against: at most 20 characters by any means, judged by the UTF-8 bytes of
// the text, the same bytes that keywarden-passwd digests.

#include "support/harness.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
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

// Typed or pasted, the box takes the first 20 characters; a 20-character password with more
// typed after it is still accepted.
void TypingTest::boxHoldsTwenty_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("accepted"); // against a setting made from the held text

    const QString tenThousand = QString(twenty).repeated(500);
    QTest::newRow("typed 25") << twenty + "UVWXY" << false << twenty << true;
    QTest::newRow("pasted 25") << twenty + "UVWXY" << true << twenty << true;
    QTest::newRow("typed 20") << twenty << false << twenty << true;
    QTest::newRow("pasted 10000") << tenThousand << true << twenty << true;
    const QString face = QString::fromUtf16(u"\U0001F600"); // two UTF-16 units
    QTest::newRow("pasted 11 faces") << face.repeated(11) << true << face.repeated(10) << true;
    // A character that does not fit whole is not taken: no half of the face.
    QTest::newRow("pasted 19 and a face")
        << QString(19, QLatin1Char('a')) + face << true << QString(19, QLatin1Char('a')) << true;
    QTest::newRow("pasted 10000 of é")
        << QString(10000, QChar(0xE9)) << true << QString(20, QChar(0xE9)) << true;
}

void TypingTest::boxHoldsTwenty()
{
    QFETCH(QString, input);
    QFETCH(bool, pasted);
    QFETCH(QString, held);
    QFETCH(bool, accepted);

    Harness h;
    h.writeNotes("notes");
    h.setAccessPassword(held);
    h.start();
    if (pasted)
        paste(h, input);
    else
        h.typePassword(input);
    QCOMPARE(passwordBox(h).text(), held);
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
    const QString face = QString::fromUtf16(u"\U0001F600"); // two characters of the box
    QTest::newRow("ten faces") << QString(face.repeated(10) + "\n").repeated(2).toUtf8() << 0
                               << "written to";
    QTest::newRow("eleven faces")
        << QString(face.repeated(11) + "\n").repeated(2).toUtf8() << 1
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
