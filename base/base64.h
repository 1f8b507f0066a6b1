// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace keywarden {

enum class Base64Padding { Omitted, Written };

// The standard base64 alphabet, without the padding character.
inline bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The bytes of a canonical standard base64 text, written with its padding or without it as
// `padding` says; nothing for any other text, stray bits after the last byte included, so that
// each value has one text only.
inline std::optional<QByteArray> canonicalBase64Bytes(QByteArrayView text, Base64Padding padding)
{
    const bool padded = padding == Base64Padding::Written;
    qsizetype end = text.size();
    if (padded) {
        if (text.size() % 4 != 0)
            return std::nullopt;
        while (end > 0 && text.size() - end < 2 && text[end - 1] == '=')
            --end;
    } else if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < end; ++i)
        if (!isBase64Char(text[i]))
            return std::nullopt;
    const auto options = padded ? QByteArray::Base64Encoding : QByteArray::OmitTrailingEquals;
    auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64(options) != text)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace keywarden
