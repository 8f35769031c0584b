#ifndef PLATFORM_INIFILE_H
#define PLATFORM_INIFILE_H

#include <string>
#include <vector>

// The lines of an INI file, parsed strictly enough to refuse anything it would not write back
// the same. Section and value names compare without regard to ASCII case; comments and blank
// lines are kept in place.
class IniFile
{
public:
    enum LoadResult { Loaded, Missing, Unreadable, Corrupt };

    LoadResult load(const std::string &path);
    // Writes a temporary file in the same folder (mode 0600), flushes it and renames it over
    // the path. False when any step fails; the old file is then untouched.
    bool save(const std::string &path) const;

    bool hasSection(const std::string &section) const;
    void addSection(const std::string &section);
    // The raw text after '=' of the value in the section.
    bool value(const std::string &section, const std::string &name, std::string *raw) const;
    // Replaces the value or appends it to the section (made when missing).
    void setValue(const std::string &section, const std::string &name, const std::string &raw);

    static bool sameName(const std::string &a, const std::string &b);

private:
    struct Line
    {
        enum Kind { Other, Section, Value } kind;
        std::string name;  // section name, or value name
        std::string text;  // raw value, or the whole line for Other
    };
    // Index of the section's header line; -1 for none. The unnamed section has none and
    // starts at the first line.
    bool findSection(const std::string &section, int *header) const;
    int sectionEnd(int header) const;

    std::vector<Line> m_lines;
};

#endif
