/*
 * Loads key=value settings and account records into two maps at construction, and looks them up
 * later by key. The path of the accounts file is itself one of the settings, so testbed.env has to
 * be read first. An unset folder, an unreadable file and an unknown key all end in empty values
 * rather than an error.
 */
#include "tests/kit/p2p/testbedinfo.h"

#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace testing_support {

TestbedInfo::TestbedInfo() {
  const char* dir = getenv("VELMAR_TESTBED");
  if (!dir || !*dir)
    return;
  std::ifstream env(std::string(dir) + "/testbed.env");
  std::string line;
  while (std::getline(env, line)) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0)
      continue;
    // Only the first '=' splits the line, so A='b=c' gives the key A and, once the quotes are
    // gone, the value b=c.
    std::string v = line.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
      v = v.substr(1, v.size() - 2);
    values_[line.substr(0, eq)] = v;
  }
  // accounts.json is written by the testbed with one flat object per
  // account; the fields needed here are plain strings.
  std::ifstream file(value("TESTBED_ACCOUNTS"));
  std::stringstream all;
  all << file.rdbuf();
  const std::string text = all.str();
  std::regex object("\\{[^{}]*\\}");
  std::regex field("\"([a-z_]+)\"\\s*:\\s*\"([^\"]*)\"");
  // The pattern takes innermost braces only, so account objects inside an enclosing list or object
  // are still found one by one.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), object);
       it != std::sregex_iterator(); ++it) {
    std::string obj = it->str();
    std::map<std::string, std::string> f;
    for (auto jt = std::sregex_iterator(obj.begin(), obj.end(), field);
         jt != std::sregex_iterator(); ++jt)
      f[(*jt)[1]] = (*jt)[2];
    if (f.count("user"))
      accounts_[f["user"]] =
          Account{f["user"], f["xmpp_password"], f["turn_user"], f["turn_password"]};
  }
}

std::string TestbedInfo::value(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

TestbedInfo::Account TestbedInfo::account(const std::string& user) const {
  auto it = accounts_.find(user);
  return it == accounts_.end() ? Account() : it->second;
}

}  // namespace testing_support
