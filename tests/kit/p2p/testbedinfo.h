#ifndef TESTS_KIT_P2P_TESTBEDINFO_H_
#define TESTS_KIT_P2P_TESTBEDINFO_H_

#include <map>
#include <string>

#include "tests/support/RequirePeer.h"

namespace testing_support {

// The running testbed's testbed.env and the TURN and XMPP credentials of its
// accounts, from the folder named by $VELMAR_TESTBED; valid() is false when
// there is none.
class TestbedInfo {
 public:
  struct Account {
    std::string user;
    std::string xmpp_password;
    std::string turn_user;
    std::string turn_password;
  };

  TestbedInfo();
  bool valid() const { return !values_.empty(); }
  std::string value(const std::string& key) const;
  Account account(const std::string& user) const;

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, Account> accounts_;
};

}  // namespace testing_support

#define REQUIRE_TESTBED(info)                                             \
  do {                                                                    \
    VELMAR_REQUIRE_PEER((info).valid(),                                   \
                        "no testbed: VELMAR_TESTBED names no running one"); \
  } while (0)

#endif  // TESTS_KIT_P2P_TESTBEDINFO_H_
