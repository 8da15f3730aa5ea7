/*
 * Keeps one map from id to instance, shared by the whole process. Creation, lookup and release all
 * hold the same mutex, so a count cannot drop to zero while another thread is finding that
 * instance. The map holds plain pointers, and the release that brings the count to zero also
 * deletes the object.
 */
#include "hostservices/execution_context.h"

#include <map>
#include <mutex>
#include <new>

#include "hostservices/status_codes.h"

namespace tl {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::map<uint32_t, CExecutionContext*>& Registry() {
  static std::map<uint32_t, CExecutionContext*> registry;
  return registry;
}

}  // namespace

uint32_t CExecutionContext::CreateMultitonInstance(CExecutionContext** instance, uint32_t id) {
  if (instance == nullptr) return kErrInvalidArgument;
  std::lock_guard<std::mutex> g(RegistryMutex());
  auto& registry = Registry();
  auto it = registry.find(id);
  if (it == registry.end()) {
    auto* created = new (std::nothrow) CExecutionContext(id);
    if (created == nullptr) return kErrOutOfMemory;
    try {
      it = registry.emplace(id, created).first;
    } catch (...) {
      delete created;  // the registry's node could not be had: out of memory
      return kErrOutOfMemory;
    }
  }
  // A new instance starts at 0, so creation leaves 1 and a second call for the same id leaves 2.
  ++it->second->references_;
  *instance = it->second;
  return kOk;
}

CExecutionContext* CExecutionContext::acquireInstance(uint32_t id) {
  std::lock_guard<std::mutex> g(RegistryMutex());
  auto& registry = Registry();
  auto it = registry.find(id);
  if (it == registry.end()) return nullptr;
  ++it->second->references_;
  return it->second;
}

void CExecutionContext::releaseInstance() {
  std::lock_guard<std::mutex> g(RegistryMutex());
  if (--references_ != 0) return;
  // Erased before the delete and under the lock, so acquireInstance cannot find a dying instance.
  Registry().erase(id_);
  delete this;
}

}  // namespace tl
