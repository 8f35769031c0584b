/*
 * Reads an INI file into a list of typed lines, looks up and edits values in that list, and writes
 * it back whole. load() replaces the list and save() builds the text from it, so edits stay in
 * memory until save(). Lookups turn a section name into a range of line indexes through
 * findSection() and sectionEnd(); inserting a line shifts those after it, so a range holds only
 * until the next insertion. After Corrupt the list keeps the lines parsed so far, so a caller must
 * check the result before saving over the file.
 */
#include "platform/IniFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool readAll(int fd, std::string *out)
{
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out->append(buffer, static_cast<size_t>(n));
    }
}

// write() may take only part of the data, so the loop goes on from |done|: if 4096 of 10000 bytes
// went out, the next call offers the remaining 5904.
bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool IniFile::sameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

IniFile::LoadResult IniFile::load(const std::string &path)
{
    m_lines.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Missing is kept apart from other failures so that a caller can start a new file without
    // replacing one that exists but cannot be read.
    if (fd < 0)
        return errno == ENOENT ? Missing : Unreadable;
    std::string data;
    const bool read = readAll(fd, &data);
    ::close(fd);
    if (!read)
        return Unreadable;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos)
            end = data.size();
        std::string line = data.substr(pos, end - pos);
        pos = end + 1;
        // CRLF endings are accepted here, but save() writes plain LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos)
            return Corrupt;
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            m_lines.push_back({Line::Other, std::string(), line});
        } else if (line[0] == '[') {
            // The only ']' must be the last character: "[a]b" and "[a]]" are both refused.
            if (line.back() != ']' || line.find(']') != line.size() - 1)
                return Corrupt;
            m_lines.push_back({Line::Section, line.substr(1, line.size() - 2), std::string()});
        } else {
            // The first '=' splits the line, so "a=b=c" gives the name "a" and the text "b=c".
            // Blanks around it stay part of the name and the text.
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                return Corrupt;
            m_lines.push_back({Line::Value, line.substr(0, eq), line.substr(eq + 1)});
        }
    }
    return Loaded;
}

bool IniFile::save(const std::string &path) const
{
    std::string data;
    for (const Line &line : m_lines) {
        if (line.kind == Line::Section)
            data += "[" + line.name + "]\n";
        else if (line.kind == Line::Value)
            data += line.name + "=" + line.text + "\n";
        else
            data += line.text + "\n";
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    // The flush comes before the rename, so that the path does not come to name data that has yet
    // to reach the disk.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// When a file repeats a section, the first one is used.
bool IniFile::findSection(const std::string &section, int *header) const
{
    if (section.empty()) {
        *header = -1;
        return true;
    }
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Section && sameName(m_lines[i].name, section)) {
            *header = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

int IniFile::sectionEnd(int header) const
{
    size_t i = static_cast<size_t>(header + 1);
    while (i < m_lines.size() && m_lines[i].kind != Line::Section)
        ++i;
    return static_cast<int>(i);
}

bool IniFile::hasSection(const std::string &section) const
{
    int header;
    return findSection(section, &header);
}

void IniFile::addSection(const std::string &section)
{
    if (!hasSection(section))
        m_lines.push_back({Line::Section, section, std::string()});
}

bool IniFile::value(const std::string &section, const std::string &name, std::string *raw) const
{
    int header;
    if (!findSection(section, &header))
        return false;
    for (int i = header + 1, end = sectionEnd(header); i < end; ++i) {
        if (m_lines[i].kind == Line::Value && sameName(m_lines[i].name, name)) {
            *raw = m_lines[i].text;
            return true;
        }
    }
    return false;
}

void IniFile::setValue(const std::string &section, const std::string &name, const std::string &raw)
{
    // Makes sure that findSection() below succeeds and sets |header|.
    addSection(section);
    int header;
    findSection(section, &header);
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        if (m_lines[i].kind == Line::Value && sameName(m_lines[i].name, name)) {
            m_lines[i].text = raw;
            return;
        }
    }
    // After the section's last value, before the blank lines and comments that end it.
    int at = end;
    // With the header at 2, values at 3 and 4, a blank line at 5 and the next header at 6, |at|
    // moves from 6 to 5.
    while (at > header + 1 && m_lines[at - 1].kind == Line::Other)
        --at;
    m_lines.insert(m_lines.begin() + at, {Line::Value, name, raw});
}
