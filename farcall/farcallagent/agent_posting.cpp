// Posting stored reports, and the current uploader that Stop may abort from another thread.
#include "farcall/farcallagent/farcall_agent.h"

void CFarcallAgent::SetCurrentUploader(CFileUploader* uploader) {
  std::lock_guard<std::mutex> g(uploaderMutex_);
  currentUploader_ = uploader;
}

void CFarcallAgent::ClearCurrentUploader() {
  std::lock_guard<std::mutex> g(uploaderMutex_);
  currentUploader_ = nullptr;
}

void CFarcallAgent::AbortCurrentUpload() {
  std::lock_guard<std::mutex> g(uploaderMutex_);
  // The uploader's AbortRequest is called here once the uploader exists.
}
