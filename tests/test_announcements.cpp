// SPDX-License-Identifier: MIT
// What assistive technology reads from the status line and the tries line: the status line is the
// one notification, and it carries the tries line with its caption, which labels the tries line.
// When the notification goes out, and how often, is heard through a real screen reader
// (tests/accessibility/test_screen_reader.py): the offscreen platform has no accessibility
// bridge to send it to.

#include "controls/accessibility.h"
#include "support/harness.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QTest>

using namespace keywarden;
using namespace keywarden::testing;

namespace {

const QString password = QStringLiteral("Lantern-8/5x");

} // namespace

class AnnouncementTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installAccessibleRoles(); }
    void theVerdictCarriesTheTriesLine_data();
    void theVerdictCarriesTheTriesLine();
    void theTriesLineIsLabelledByItsCaption();
};

// Each row is a run of entries from the start; "=" stands for the access password itself. What a
// reader reads from the status line and the tries line after them: role, name | description.
void AnnouncementTest::theVerdictCarriesTheTriesLine_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tries");

    QTest::newRow("at start") << QStringList{} << "notification ???|Tryings left: 3"
                              << "label 3|";
    QTest::newRow("refused") << QStringList{"a"} << "notification Access Denied.|Tryings left: 2"
                             << "label 2|";
    QTest::newRow("refused twice")
        << QStringList{"a", "b"} << "notification Access Denied.|Tryings left: 1"
        << "label 1|";
    QTest::newRow("accepted after a refusal")
        << QStringList{"a", "="} << "notification Override Access|Tryings left: 2"
        << "label 2|";
}

void AnnouncementTest::theVerdictCarriesTheTriesLine()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, status);
    QFETCH(QString, tries);

    Harness h;
    h.setAccessPassword(password);
    h.writeNotes("notes\r\n");
    h.start();
    for (const QString& entry : entries) {
        h.typePassword(entry == QStringLiteral("=") ? password : entry);
        h.pressOk();
    }
    auto read = [&](const char* name) {
        QAccessibleInterface* line =
            QAccessible::queryAccessibleInterface(h.control<QLabel>(h.form1(), name));
        return QStringLiteral("%1 %2|%3")
            .arg(line->role() == QAccessible::Notification ? "notification" : "label",
                 line->text(QAccessible::Name), line->text(QAccessible::Description));
    };
    QCOMPARE(read("Label10"), status);
    QCOMPARE(read("Label12"), tries);
}

// The tries line's caption is told to assistive technology as its label, both ways.
void AnnouncementTest::theTriesLineIsLabelledByItsCaption()
{
    Harness h;
    h.setAccessPassword(password);
    h.start();
    auto related = [&](const char* name, QAccessible::Relation relation) {
        QAccessibleInterface* line =
            QAccessible::queryAccessibleInterface(h.control<QLabel>(h.form1(), name));
        QStringList names;
        for (const auto& [other, kind] : line->relations(relation))
            names << other->object()->objectName();
        return names;
    };
    QCOMPARE(related("Label12", QAccessible::Label), QStringList{"Label11"});
    QCOMPARE(related("Label11", QAccessible::Labelled), QStringList{"Label12"});
    QCOMPARE(related("Label10", QAccessible::Label), QStringList{});
}

QTEST_MAIN(AnnouncementTest)
#include "test_announcements.moc"
