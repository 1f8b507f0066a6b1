// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <memory>

class QWidget;

namespace keywarden {

// Composes the dead keys and Compose sequences typed into a masked text box, in the box itself,
// from the compose table of the user's locale as the toolkit's own composing does, and keeps
// every input method away from the box. No input method can be told that the box holds a
// password: the toolkit's ibus support keeps such boxes from ibus, which then leaves their dead
// keys uncomposed (a dead acute and "e" give "e"). And a screen reader's key listener holds back
// each key that the toolkit passes on while composed text goes straight to the box, so with the
// toolkit's composing "été" typed under a reader could arrive as "éét". Composed here, every key
// of the box takes the one path, in order. Lives as long as the box.
class ComposeKeys : public QObject {
public:
    explicit ComposeKeys(QWidget& box);
    ~ComposeKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Table;
    std::unique_ptr<Table> table_; // made at the first key, as typing needs it
};

} // namespace keywarden
