// SPDX-License-Identifier: MIT
#include "controls/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVariant>
#include <QWidget>

namespace keywarden {
namespace {

// A read-only single-line text box. The toolkit reports every line edit as editable, read-only
// ones too, and screen readers take a text that reports itself editable for one the user can
// change; this one reports read-only alone. Its text interface lets a reader read, move the
// caret and select, which is all that the box allows.
class ReadOnlyTextBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReadOnlyTextBox(QLineEdit* box)
        : QAccessibleWidget(box, QAccessible::EditableText)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return box().text();
        return QAccessibleWidget::text(t);
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && box().hasSelectedText()) {
            *start = box().selectionStart();
            *end = box().selectionEnd();
        }
    }
    int selectionCount() const override { return box().hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            box().deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            box().setSelection(start, end - start);
    }

    int cursorPosition() const override { return box().cursorPosition(); }
    void setCursorPosition(int position) override { box().setCursorPosition(position); }

    QString text(int start, int end) const override { return box().text().mid(start, end - start); }
    int characterCount() const override { return int(box().text().size()); }

    QRect characterRect(int offset) const override
    {
        const QString text = box().text();
        if (offset < 0 || offset >= text.size())
            return {};
        QStyleOptionFrame option;
        option.initFrom(&box());
        const QRect contents =
            box().style()->subElementRect(QStyle::SE_LineEditContents, &option, &box());
        const QFontMetrics metrics = box().fontMetrics();
        const int textMargin = 2; // the line edit's own, left of its text
        const int left = contents.left() + box().textMargins().left() + textMargin +
                         metrics.horizontalAdvance(text.left(offset));
        const int top = contents.top() + (contents.height() - metrics.height()) / 2;
        const QRect local(left, top, metrics.horizontalAdvance(text.at(offset)), metrics.height());
        return QRect(box().mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return box().cursorPositionAt(box().mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int) override { box().setCursorPosition(start); }
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QLineEdit& box() const { return *static_cast<QLineEdit*>(widget()); }
};

constexpr char announcedProperty[] = "keywardenAnnounced";
constexpr char announcedAlongProperty[] = "keywardenAnnouncedAlong";
constexpr char announcedWithProperty[] = "keywardenAnnouncedWith";
constexpr char announcementDueProperty[] = "keywardenAnnouncementDue";

bool isAnnounced(const QObject& object)
{
    return object.property(announcedProperty).toBool();
}

QLabel* labelProperty(const QObject& object, const char* name)
{
    return qobject_cast<QLabel*>(object.property(name).value<QObject*>());
}

// A line's caption, as assistive technology learns it: from the labels that label it.
QString captionOf(QLabel& line)
{
    QStringList captions;
    if (QAccessibleInterface* described = QAccessible::queryAccessibleInterface(&line))
        for (const auto& [label, relation] : described->relations(QAccessible::Label))
            captions << label->text(QAccessible::Name);
    return captions.join(QLatin1Char(' '));
}

// A label that a screen reader speaks whenever its caption changes. Readers speak a changed name
// only on the focused control, but speak a notification each time it shows: its name, then its
// description, which holds the line announced along with it. Otherwise it reads as the toolkit's
// own labels do.
class AnnouncedLabel : public QAccessibleWidget {
public:
    explicit AnnouncedLabel(QLabel* label)
        : QAccessibleWidget(label, QAccessible::Notification)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel*>(widget())->text();
        if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty())
            if (QLabel* line = labelProperty(*widget(), announcedAlongProperty))
                return QStringList{captionOf(*line), line->text()}.join(QLatin1Char(' ')).trimmed();
        return QAccessibleWidget::text(t);
    }
};

// Installed last, this factory is asked before the toolkit's own.
QAccessibleInterface* describe(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* label = qobject_cast<QLabel*>(widget); label && isAnnounced(*label))
        return new AnnouncedLabel(label);
    // Both windows are plain top-level widgets, which the toolkit describes as a client area
    // ("filler" over AT-SPI); screen readers look for a frame to announce a window by its title.
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    // Boxes are read-only or not from their designed state on, for good.
    auto* box = qobject_cast<QLineEdit*>(widget);
    if (className == QLatin1String("QLineEdit") && box && box->isReadOnly() &&
        box->echoMode() == QLineEdit::Normal)
        return new ReadOnlyTextBox(box);
    return nullptr;
}

} // namespace

void installAccessibleRoles()
{
    QAccessible::installFactory(describe);
}

void markAnnounced(QWidget& label)
{
    label.setProperty(announcedProperty, true);
}

void announceAlong(QLabel& label, QLabel& line)
{
    label.setProperty(announcedAlongProperty, QVariant::fromValue<QObject*>(&line));
    line.setProperty(announcedWithProperty, QVariant::fromValue<QObject*>(&label));
}

void announceCaption(QLabel& label)
{
    QLabel* announced = isAnnounced(label) ? &label : labelProperty(label, announcedWithProperty);
    if (!announced || !announced->isVisible() ||
        announced->property(announcementDueProperty).toBool())
        return;
    // One notification once the event is handled, for all the captions that it set: the reader
    // hears the verdict and the line along with it whole and once, whichever was set first.
    announced->setProperty(announcementDueProperty, true);
    QMetaObject::invokeMethod(
        announced,
        [announced] {
            announced->setProperty(announcementDueProperty, false);
            if (!announced->isVisible())
                return;
            QAccessibleEvent shown(announced, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&shown);
        },
        Qt::QueuedConnection);
}

} // namespace keywarden
