// Windows-1252 conversion for everything that crosses the wire.
#include "net/WireText.h"

namespace {
// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned ones, which
// decode as the C1 control of the same value, as Windows itself does.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
} // namespace

// The table is used instead of QStringEncoder so the conversion does not depend
// on which codecs the Qt build carries.
std::string ToWire(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        // A character outside the Basic Multilingual Plane (an emoji) is two
        // UTF-16 units but one character: one "?".
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode()))
            ++i;
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char byte = '?';
        for (int k = 0; k < 32; ++k) {
            if ((kHigh[k] != 0 && kHigh[k] == c) || (kHigh[k] == 0 && c == 0x80 + k)) {
                byte = static_cast<char>(0x80 + k);
                break;
            }
        }
        out.push_back(byte);
    }
    return out;
}

QString UnsendableCharacters(const QString& text) {
    QString found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype len =
            QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        i += len - 1;
        if (ch != QStringLiteral("?") && ToWire(ch) == "?" && !found.contains(ch))
            found += ch;
    }
    return found;
}

QString FromWire(std::string_view bytes) {
    // One pass into a buffer of the final size: whole TextPad texts of
    // megabytes come through here.
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (char b : bytes) {
        auto u = static_cast<unsigned char>(b);
        *dst++ = (u >= 0x80 && u < 0xA0 && kHigh[u - 0x80]) ? kHigh[u - 0x80] : char16_t(u);
    }
    return out;
}

std::string WireToFsName(std::string_view bytes) {
    return FromWire(bytes).toStdString();
}

std::string FsNameToWire(std::string_view utf8) {
    return ToWire(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}
