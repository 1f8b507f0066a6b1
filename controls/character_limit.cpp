// SPDX-License-Identifier: MIT
#include "controls/character_limit.h"

#include "base/characters.h"

#include <QLineEdit>

namespace keywarden {

CharacterLimit::CharacterLimit(int characters, QObject* parent)
    : QValidator(parent)
    , characters_(characters)
{
}

QValidator::State CharacterLimit::validate(QString& input, int& pos) const
{
    bool halves = false;
    for (qsizetype i = 0; i < input.size() && !halves; ++i)
        halves = isLoneSurrogate(input, i);
    qsizetype excess = characterCount(input) - characters_;
    if (!halves && excess <= 0)
        return Acceptable;

    // Halves come from the box's own cut, or from text that was never whole.
    for (qsizetype i = input.size() - 1; i >= 0; --i)
        if (isLoneSurrogate(input, i)) {
            input.remove(i, 1);
            --excess;
            if (i < pos)
                --pos;
        }
    while (excess > 0 && pos > 0) {
        const int width = int(characterWidthBefore(input, pos));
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
