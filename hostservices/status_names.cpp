#include "hostservices/status_names.h"

#include <atomic>

#include "hostservices/cert_helper.h"
#include "hostservices/http_session.h"
#include "hostservices/status_codes.h"
#include "hostservices/xml_parser.h"

namespace tl {
namespace {

// The last family registered; each one links to the family registered before it. Constant-
// initialised, so it is ready before any static initialiser registers a family.
std::atomic<const StatusNameFamily*> g_lastFamily{nullptr};

// The host library's own families.
const StatusNameFamily kHostFamily(kHostStatusNames);
const StatusNameFamily kXmlFamily(kXmlStatusNames);
const StatusNameFamily kHttpFamily(kHttpStatusNames);
const StatusNameFamily kCertFamily(kCertStatusNames);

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
  for (const StatusNameFamily* family = g_lastFamily.load(std::memory_order_acquire);
       family != nullptr; family = family->next_) {
    for (size_t i = 0; i < family->count_; ++i) {
      if (family->names_[i].code == code) return family->names_[i].name;
    }
  }
  return nullptr;
}

}  // namespace tl
