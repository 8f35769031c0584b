/*
 * Converts between bytes and Base64 text one group at a time, three bytes to four characters,
 * through a 24-bit value. Encoding looks its digits up in a table; decoding computes them with
 * valueOf().
 */
#include "model/Base64.h"

namespace {

const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

unsigned valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return unsigned(c - 'A');
    if (c >= 'a' && c <= 'z')
        return unsigned(c - 'a') + 26;
    if (c >= '0' && c <= '9')
        return unsigned(c - '0') + 52;
    if (c == '+')
        return 62;
    if (c == '=')
        return 0;
    return 63;
}

} // namespace

void base64Encode(const std::string &in, std::string &out)
{
    out.clear();
    // Rounded up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // Without the uint8_t casts a byte of 0x80 or more could sign-extend over its neighbours'
        // bits.
        const unsigned v = unsigned(uint8_t(in[i])) << 16 | unsigned(uint8_t(in[i + 1])) << 8
                           | unsigned(uint8_t(in[i + 2]));
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += Alphabet[v & 63];
    }
    const size_t rest = in.size() - i;
    if (rest == 0)
        return;
    // A lone "M" (0x4D) gives 0x4D0000, digits 19 and 16, and so "TQ==".
    unsigned v = unsigned(uint8_t(in[i])) << 16;
    if (rest == 2)
        v |= unsigned(uint8_t(in[i + 1])) << 8;
    out += Alphabet[v >> 18];
    out += Alphabet[(v >> 12) & 63];
    out += rest == 2 ? Alphabet[(v >> 6) & 63] : '=';
    out += '=';
}

bool base64Decode(const std::string &in, std::string &out)
{
    if (in.size() < 4 || in.size() % 4 != 0)
        return false;
    // Collected apart, so that |in| and |out| may be the same string.
    std::string bytes;
    bytes.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        const unsigned v = valueOf(in[i]) << 18 | valueOf(in[i + 1]) << 12
                           | valueOf(in[i + 2]) << 6 | valueOf(in[i + 3]);
        bytes += char(v >> 16);
        bytes += char((v >> 8) & 0xff);
        bytes += char(v & 0xff);
    }
    if (in[in.size() - 1] == '=') {
        bytes.pop_back();
        if (in[in.size() - 2] == '=')
            bytes.pop_back();
    }
    out.swap(bytes);
    return true;
}
