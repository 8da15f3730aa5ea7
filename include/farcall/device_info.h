// CDeviceInfo: what the suite's modules may learn about the device, each answer in a caller's
// wide-character buffer.
//
// Buffer convention: `capacity` counts characters, terminator included. When the answer does not
// fit, `capacity` receives the size needed and the call answers TL_STATUS_BUFFER_TOO_SMALL.
//
// Thread rule: any thread may call any operation on any instance. The device identifier behind
// GetUDID is computed once per process and shared by every instance; a caller never sees a partly
// stored value. Nothing throws and nothing logs.
#ifndef FARCALL_DEVICE_INFO_H
#define FARCALL_DEVICE_INFO_H

#include "farcall/export.h"
#include "farcall/tl_statuscode.h"

class FARCALL_EXPORT CDeviceInfo {
 public:
  CDeviceInfo();
  ~CDeviceInfo();

  // The stable device identifier: 40 lower-case hexadecimal digits. Needs a capacity of at least
  // 41 (a null buffer answers TL_STATUS_BUFFER_TOO_SMALL with 41); the capacity is kept on
  // success. TL_STATUS_FAILURE when the machine's identity cannot be read.
  TL_STATUSCODE GetUDID(wchar_t*& buffer, unsigned int& capacity);
  // The host's fully qualified name; on success `capacity` becomes its length plus 1.
  TL_STATUSCODE GetHostName(wchar_t* buffer, unsigned int& capacity);
  // The system manufacturer of the firmware (SMBIOS) table; TL_STATUS_NOT_FOUND when the machine
  // has no readable table or the table names none. `capacity` is kept on success.
  TL_STATUSCODE GetManufacturerName(wchar_t* buffer, unsigned int& capacity);
  // "x64" or "x86"; `capacity` becomes 4.
  TL_STATUSCODE GetSystemType(wchar_t* buffer, unsigned int& capacity);
};

#endif
