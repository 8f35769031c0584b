// A deliberate leak, for LeakSanitizer to find under the project's
// suppressions: a record built from GLib allocations (a string from
// g_strdup in a list from g_slist_prepend, in a block from g_new0) is dropped
// without being freed, as project code that hands strings to GLib might. A
// suppression that hides this program's report hides such leaks in the
// project too.
#include <glib.h>

#include <cstdio>
#include <thread>

namespace {

struct Contact {
  GSList* nicknames;
};

// Builds a contact and forgets it.
__attribute__((noinline)) void RememberNickname(const char* nickname) {
  Contact* contact = g_new0(Contact, 1);
  contact->nicknames = g_slist_prepend(contact->nicknames, g_strdup(nickname));
  std::printf("%s\n", static_cast<const char*>(contact->nicknames->data));
}

}  // namespace

int main() {
  // On a thread of its own, whose stack is gone when the leak check scans
  // for pointers: a stale copy there would make the record look reachable.
  std::thread([] { RememberNickname("canary"); }).join();
  return 0;
}
