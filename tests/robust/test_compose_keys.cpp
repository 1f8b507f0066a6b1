// SPDX-License-Identifier: MIT
// Dead keys and Compose sequences typed into the password box compose there, from the compose
// table of the locale, whatever input method runs; no input method takes the box's keys, and
// what the toolkit tells one about the box says that it holds a password.

#include "support/harness.h"

#include <QApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <vector>

using namespace keywarden;
using namespace keywarden::testing;

class ComposeKeysTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void composes_data();
    void composes();
    void localeAsTheCLibraryTakesIt_data();
    void localeAsTheCLibraryTakesIt();
    void halfSequenceEndsWithFocus();
    void composedEntryIsJudged();
    void inputMethodsToldPassword();
};

namespace {

// One key as the windowing system delivers it: the key symbol and the text it types alone.
struct Key {
    quint32 keysym;
    char text; // 0: none
};
using Keys = std::vector<Key>;

const Key deadAcute{XKB_KEY_dead_acute, 0};
const Key deadGrave{XKB_KEY_dead_grave, 0};
const Key deadCircumflex{XKB_KEY_dead_circumflex, 0};
const Key deadDiaeresis{XKB_KEY_dead_diaeresis, 0};
const Key compose{XKB_KEY_Multi_key, 0};
const Key shift{XKB_KEY_Shift_L, 0};

// A letter or sign of ASCII, whose key symbol is its code.
Key letter(char c)
{
    return {quint32(c), c};
}

QLineEdit& passwordBox(Harness& h)
{
    return *h.control<QLineEdit>(h.form1(), "Text1");
}

// Presses and releases each key on the box, as the platform sends keys to the focused control.
void press(QLineEdit& box, const Keys& keys)
{
    for (const Key& key : keys) {
        const QString text = key.text ? QString(QLatin1Char(key.text)) : QString();
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, 0, Qt::NoModifier, 0, key.keysym, 0, text);
            QApplication::sendEvent(&box, &event);
        }
    }
}

} // namespace

void ComposeKeysTest::initTestCase()
{
    // The compose table of the tests' locale; CTest sets it, a run by hand may not.
    qputenv("LC_ALL", "C.UTF-8");
}

void ComposeKeysTest::composes_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("typed");
    const Key e = letter('e'), t = letter('t');
    QTest::newRow("dead acute e t dead acute e")
        << Keys{deadAcute, e, t, deadAcute, e} << QStringLiteral("été");
    QTest::newRow("dead grave a") << Keys{deadGrave, letter('a')} << QStringLiteral("à");
    QTest::newRow("dead circumflex e") << Keys{deadCircumflex, e} << QStringLiteral("ê");
    QTest::newRow("dead diaeresis u") << Keys{deadDiaeresis, letter('u')} << QStringLiteral("ü");
    QTest::newRow("Shift inside a dead key sequence")
        << Keys{deadAcute, shift, letter('E')} << QStringLiteral("É");
    QTest::newRow("Compose ' e") << Keys{compose, letter('\''), e} << QStringLiteral("é");
    QTest::newRow("Compose s s then plain letters")
        << Keys{compose, letter('s'), letter('s'), e, t} << QStringLiteral("ßet");
    QTest::newRow("Compose o c") << Keys{compose, letter('o'), letter('c')} << QStringLiteral("©");
    QTest::newRow("dead acute space") << Keys{deadAcute, letter(' ')} << QStringLiteral("'");
    // A key that no sequence continues drops the dead key and types itself.
    QTest::newRow("dead acute x") << Keys{deadAcute, letter('x'), e} << QStringLiteral("xe");
    QTest::newRow("plain keys") << Keys{e, t, e} << QStringLiteral("ete");
}

void ComposeKeysTest::composes()
{
    QFETCH(Keys, keys);
    QFETCH(QString, typed);
    Harness h;
    h.start();
    QLineEdit& box = passwordBox(h);
    press(box, keys);
    QCOMPARE(box.text(), typed);
}

// The compose table is the one of the locale that the C library takes for characters: LC_ALL
// over LC_CTYPE over LANG, an empty variable as if unset. A locale with no compose table
// composes nothing, so a dead acute and "e" give "é" or "e" by which variable was taken.
void ComposeKeysTest::localeAsTheCLibraryTakesIt_data()
{
    QTest::addColumn<QByteArray>("all");
    QTest::addColumn<QByteArray>("ctype");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("typed");
    const QByteArray unset, empty(""), table("C.UTF-8"), none("xx_XX.UTF-8");
    const QString composed = QStringLiteral("é"), plain = QStringLiteral("e");
    QTest::newRow("LC_ALL over the others") << table << none << none << composed;
    QTest::newRow("LC_ALL without a table") << none << table << table << plain;
    QTest::newRow("LC_CTYPE over LANG") << unset << table << none << composed;
    QTest::newRow("LC_CTYPE without a table") << unset << none << table << plain;
    QTest::newRow("empty ones as unset") << empty << empty << table << composed;
    QTest::newRow("empty LC_ALL, LANG without a table") << empty << table << none << composed;
    QTest::newRow("none set: C") << unset << unset << unset << composed;
}

void ComposeKeysTest::localeAsTheCLibraryTakesIt()
{
    QFETCH(QByteArray, all);
    QFETCH(QByteArray, ctype);
    QFETCH(QByteArray, lang);
    QFETCH(QString, typed);
    struct Locale {
        std::vector<std::pair<const char*, QByteArray>> before;
        Locale(std::initializer_list<std::pair<const char*, QByteArray>> values)
        {
            for (const auto& [name, value] : values) {
                before.emplace_back(name, qgetenv(name));
                if (!qEnvironmentVariableIsSet(name))
                    before.back().second = QByteArray();
                value.isNull() ? qunsetenv(name) : qputenv(name, value);
            }
        }
        ~Locale()
        {
            for (const auto& [name, value] : before)
                value.isNull() ? qunsetenv(name) : qputenv(name, value);
        }
    } locale{{"LC_ALL", all}, {"LC_CTYPE", ctype}, {"LANG", lang}, {"XCOMPOSEFILE", {}}};
    Harness h;
    h.start();
    QLineEdit& box = passwordBox(h);
    press(box, {deadAcute, letter('e')});
    QCOMPARE(box.text(), typed);
}

void ComposeKeysTest::halfSequenceEndsWithFocus()
{
    Harness h;
    h.start();
    QLineEdit& box = passwordBox(h);
    press(box, {deadAcute});
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&box, &out);
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&box, &in);
    press(box, {letter('e')});
    QCOMPARE(box.text(), QStringLiteral("e"));
}

// The composed entry is what the gate judges: the accented password opens the information
// window, the same letters without their accents are refused.
void ComposeKeysTest::composedEntryIsJudged()
{
    Harness h;
    h.setAccessPassword(QStringLiteral("été"));
    h.writeNotes("notes\r\n");
    h.start();
    const Key e = letter('e'), t = letter('t');
    press(passwordBox(h), {e, t, e});
    QVERIFY(!h.pressOk());
    QCOMPARE(h.caption("Label12"), QStringLiteral("2"));
    passwordBox(h).clear();
    press(passwordBox(h), {deadAcute, e, t, deadAcute, e});
    QVERIFY(h.pressOk());
}

void ComposeKeysTest::inputMethodsToldPassword()
{
    Harness h;
    h.start();
    QLineEdit& box = passwordBox(h);
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImHints);
    QApplication::sendEvent(&box, &query);
    QVERIFY2(!query.value(Qt::ImEnabled).toBool(), "the password box takes an input method");
    const auto hints = Qt::InputMethodHints(query.value(Qt::ImHints).toInt());
    for (Qt::InputMethodHint hint :
         {Qt::ImhHiddenText, Qt::ImhSensitiveData, Qt::ImhNoPredictiveText, Qt::ImhNoAutoUppercase})
        QVERIFY2(
            hints.testFlag(hint),
            qPrintable(
                QStringLiteral("hints %1 lack %2").arg(int(hints), 0, 16).arg(int(hint), 0, 16)));
}

QTEST_MAIN(ComposeKeysTest)
#include "test_compose_keys.moc"
