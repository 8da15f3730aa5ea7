#include "hostservices/status_names.h"

#include <atomic>

#include "hostservices/cert_helper.h"
#include "hostservices/http_session.h"
#include "hostservices/status_codes.h"
#include "hostservices/xml_parser.h"

namespace tl {
namespace {

struct Table {
  const StatusName* names;
  size_t count;
};

template <size_t N>
constexpr Table Of(const StatusName (&names)[N]) {
  return Table{names, N};
}

// The host library's own families: constant, so they answer even before static initialisers run.
constexpr Table kHostTables[] = {Of(kHostStatusNames), Of(kXmlStatusNames), Of(kHttpStatusNames),
                                 Of(kCertStatusNames)};

// The last family registered; each one links to the family registered before it. Constant-
// initialised, so it is ready before any static initialiser registers a family.
std::atomic<const StatusNameFamily*> g_lastFamily{nullptr};

const char* Find(const StatusName* names, size_t count, uint32_t code) {
  for (size_t i = 0; i < count; ++i) {
    if (names[i].code == code) return names[i].name;
  }
  return nullptr;
}

}  // namespace

StatusNameFamily::StatusNameFamily(const StatusName* names, size_t count)
    : names_(names), count_(count) {
  const StatusNameFamily* last = g_lastFamily.load(std::memory_order_relaxed);
  do {
    next_ = last;
  } while (!g_lastFamily.compare_exchange_weak(last, this, std::memory_order_release,
                                               std::memory_order_relaxed));
}

const char* StatusCodeName(uint32_t code) {
  for (const Table& table : kHostTables) {
    if (const char* name = Find(table.names, table.count, code)) return name;
  }
  for (const StatusNameFamily* family = g_lastFamily.load(std::memory_order_acquire);
       family != nullptr; family = family->next_) {
    if (const char* name = Find(family->names_, family->count_, code)) return name;
  }
  return nullptr;
}

}  // namespace tl
