// SPDX-License-Identifier: MIT
#include "controls/character_limit.h"

#include "base/characters.h"

#include <QLineEdit>

namespace keywarden {
namespace {

bool isHalf(const QString& text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate())
        return i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !text[i - 1].isHighSurrogate();
    return false;
}

} // namespace

CharacterLimit::CharacterLimit(int characters, QObject* parent)
    : QValidator(parent)
    , characters_(characters)
{
}

QValidator::State CharacterLimit::validate(QString& input, int& pos) const
{
    bool halves = false;
    for (qsizetype i = 0; i < input.size() && !halves; ++i)
        halves = isHalf(input, i);
    qsizetype excess = characterCount(input) - characters_;
    if (!halves && excess <= 0)
        return Acceptable;

    // Halves come from the box's own cut, or from text that was never whole.
    for (qsizetype i = input.size() - 1; i >= 0; --i)
        if (isHalf(input, i)) {
            input.remove(i, 1);
            --excess;
            if (i < pos)
                --pos;
        }
    while (excess > 0 && pos > 0) {
        const int width =
            pos >= 2 && input[pos - 1].isLowSurrogate() && input[pos - 2].isHighSurrogate() ? 2 : 1;
        input.remove(pos - width, width);
        pos -= width;
        --excess;
    }
    return excess > 0 ? Invalid : Acceptable;
}

void limitCharacters(QLineEdit& box, int characters)
{
    box.setMaxLength(2 * characters);
    box.setValidator(new CharacterLimit(characters, &box));
}

} // namespace keywarden
