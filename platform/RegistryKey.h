#ifndef PLATFORM_REGISTRYKEY_H
#define PLATFORM_REGISTRYKEY_H

#include <cstdint>
#include <string>

// A key of a small registry kept in an INI file. The file itself is the root key; a sub-key
// "Software\velmar\" is the section [Software\velmar]. Names of keys and values compare
// without regard to ASCII case. Every read parses the file again and every write replaces
// it whole (a temporary file renamed over it, mode 0600), so keys of one file opened by
// several objects see each other's writes. A file that cannot be parsed is never
// overwritten: keys in it do not open and writes to it fail.
//
// Values are either 32-bit integers (name=42) or strings (name="text", with \\ \" \n \r \t
// and \xHH escapes).
class RegistryKey
{
public:
    // An unopened key.
    RegistryKey();
    // The root key of the file. It is always open and close() leaves it open.
    explicit RegistryKey(const std::string &filePath);
    // Opens sub-key `subKey` under `parent`; see open().
    RegistryKey(const RegistryKey &parent, const std::string &subKey, bool createIfMissing = true);

    // Opens the sub-key under an open parent. A non-empty name gets a trailing backslash when
    // it lacks one. A missing key (or file) is created when createIfMissing is set. False
    // when the parent is not open, the name holds ']' or a control character, the file
    // cannot be read or parsed, or the key is missing and cannot be created.
    bool open(const RegistryKey &parent, const std::string &subKey, bool createIfMissing = true);
    bool isOpened() const { return m_opened; }
    void close();

    // The key's name below the root, with its trailing backslash ("" for the root).
    const std::string &getSubKeyName() const { return m_subKey; }
    const std::string &getFilePath() const { return m_filePath; }

    // False when the key is not open, the name is not usable (control characters, '=', or a
    // leading '[', ';' or '#') or the file cannot be parsed or written.
    bool setValueAsInt32(const std::string &name, int32_t value);
    bool setValueAsString(const std::string &name, const std::string &value);
    // False when the key is not open or has no value of that name and type.
    bool getValueAsInt32(const std::string &name, int32_t *out) const;
    bool getValueAsString(const std::string &name, std::string *out) const;

private:
    bool setValue(const std::string &name, const std::string &encoded);
    bool getValue(const std::string &name, std::string *encoded) const;

    std::string m_filePath;
    std::string m_subKey;
    bool m_isRoot = false;
    bool m_opened = false;
};

#endif
