/*
 * Stores a tree of keys with typed values in one INI file, each key being a section named by its
 * full backslash-separated path. A key object holds only the file path and its own name: each read
 * loads the file anew, and each write loads it, changes one value and saves the whole. Typed
 * setters encode a value to one line of text for setValue(), and typed getters decode what
 * getValue() finds. A file that is unreadable or corrupt is never written over; a missing one
 * counts as empty for writes.
 */
#include "platform/RegistryKey.h"

#include "platform/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

bool hasControl(const std::string &text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Refuses names that IniFile would read back differently: an '=' would end the name early, and a
// leading '[', ';' or '#' would make the line a header or a comment. An empty name is allowed and
// gives a line that starts with '='.
bool usableValueName(const std::string &name)
{
    return !hasControl(name) && name.find('=') == std::string::npos &&
           (name.empty() || (name[0] != '[' && name[0] != ';' && name[0] != '#'));
}

// The section of a sub-key: its name without the trailing backslash.
std::string sectionOf(const std::string &subKey)
{
    return subKey.empty() ? subKey : subKey.substr(0, subKey.size() - 1);
}

// Quotes the value and escapes control characters, so that it fits on one line and decodeString()
// restores it exactly. Byte 0x1b, for example, becomes the four characters \x1b, while bytes from
// 0x80 up pass unchanged.
std::string encodeString(const std::string &value)
{
    std::string out = "\"";
    for (unsigned char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof(hex), "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool decodeString(const std::string &raw, std::string *out)
{
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
        return false;
    std::string text;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
        char c = raw[i];
        if (c == '"')
            return false;
        if (c != '\\') {
            text += c;
            continue;
        }
        // The character after the backslash must come before the closing quote: in the three
        // characters "\" the last quote ends the string, so the escape is incomplete.
        if (++i + 1 >= raw.size())
            return false;
        switch (raw[i]) {
        case '\\': text += '\\'; break;
        case '"': text += '"'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'x': {
            // Both hex digits must also lie before the closing quote.
            if (i + 3 >= raw.size())
                return false;
            const int hi = hexDigit(raw[i + 1]);
            const int lo = hexDigit(raw[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            text += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    *out = text;
    return true;
}

bool decodeInt32(const std::string &raw, int32_t *out)
{
    // strtoll() would skip leading blanks and accept a '+'; this refuses both. Text after the
    // number is refused below through |end|, and 2147483648 by the range check.
    if (raw.empty() || !(raw[0] == '-' || (raw[0] >= '0' && raw[0] <= '9')))
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(raw.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

} // namespace

RegistryKey::RegistryKey() = default;

RegistryKey::RegistryKey(const std::string &filePath)
    : m_filePath(filePath), m_isRoot(true), m_opened(true)
{
}

RegistryKey::RegistryKey(const RegistryKey &parent, const std::string &subKey, bool createIfMissing)
{
    open(parent, subKey, createIfMissing);
}

// Opens |subKey| below |parent|. A bad name or a closed parent leaves this object as it was; a
// later failure leaves it closed, unless it was a root, which close() does not touch.
bool RegistryKey::open(const RegistryKey &parent, const std::string &subKey, bool createIfMissing)
{
    if (!parent.isOpened())
        return false;
    std::string name = subKey;
    if (!name.empty() && name.back() != '\\')
        name += '\\';
    if (hasControl(name) || name.find(']') != std::string::npos)
        return false;
    // Names of open keys end in a backslash, so joining is plain appending: "A\" and "B" give
    // "A\B\", stored as section "A\B". Both strings are copied before close(), which would clear
    // the parent's name if |parent| is this object.
    const std::string fullName = parent.m_subKey + name;
    const std::string filePath = parent.m_filePath;

    close();
    // An empty full name stands for the unnamed section, which needs no header, so the file is not
    // touched.
    if (!fullName.empty()) {
        IniFile file;
        const IniFile::LoadResult loaded = file.load(filePath);
        if (loaded == IniFile::Unreadable || loaded == IniFile::Corrupt)
            return false;
        if (!file.hasSection(sectionOf(fullName))) {
            if (!createIfMissing)
                return false;
            file.addSection(sectionOf(fullName));
            if (!file.save(filePath))
                return false;
        }
    }
    m_filePath = filePath;
    m_subKey = fullName;
    m_isRoot = fullName.empty() && parent.m_isRoot;
    m_opened = true;
    return true;
}

void RegistryKey::close()
{
    // A root stays open, since it has no section to let go of.
    if (m_isRoot)
        return;
    m_opened = false;
    m_subKey.clear();
}

bool RegistryKey::setValue(const std::string &name, const std::string &encoded)
{
    if (!m_opened || !usableValueName(name))
        return false;
    IniFile file;
    const IniFile::LoadResult loaded = file.load(m_filePath);
    if (loaded == IniFile::Unreadable || loaded == IniFile::Corrupt)
        return false;
    file.setValue(sectionOf(m_subKey), name, encoded);
    return file.save(m_filePath);
}

bool RegistryKey::getValue(const std::string &name, std::string *encoded) const
{
    if (!m_opened)
        return false;
    IniFile file;
    // Unlike in setValue(), a missing file is a failure here.
    return file.load(m_filePath) == IniFile::Loaded &&
           file.value(sectionOf(m_subKey), name, encoded);
}

bool RegistryKey::setValueAsInt32(const std::string &name, int32_t value)
{
    return setValue(name, std::to_string(value));
}

bool RegistryKey::setValueAsString(const std::string &name, const std::string &value)
{
    return setValue(name, encodeString(value));
}

// The stored form tells the types apart: a quoted string fails to decode as a number, and an
// unquoted number fails as a string.
bool RegistryKey::getValueAsInt32(const std::string &name, int32_t *out) const
{
    std::string raw;
    return getValue(name, &raw) && decodeInt32(raw, out);
}

bool RegistryKey::getValueAsString(const std::string &name, std::string *out) const
{
    std::string raw;
    return getValue(name, &raw) && decodeString(raw, out);
}
