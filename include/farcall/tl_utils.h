// TLRuntime::Utils: stateless helpers exported to the suite's modules. Byte strings are
// std::string, wide strings std::wstring. Every function may be called from any thread; none
// throws or logs: a failure is a status, a false result or the documented fallback value.
#ifndef FARCALL_TL_UTILS_H
#define FARCALL_TL_UTILS_H

#include <string>
#include <vector>

#include "farcall/cxx_requirements.h"
#include "farcall/export.h"
#include "farcall/tl_registry.h"
#include "farcall/tl_statuscode.h"

namespace TLRuntime {
namespace Utils {

// Base64 of the first `count` bytes, in lines of at most 64 characters, each ended by a line feed.
// A count of 0 or less, or an encoder failure: TL_STATUS_FAILURE; a count beyond the input:
// TL_STATUS_INVALID_ARGUMENT. `out` is unchanged on failure.
FARCALL_EXPORT TL_STATUSCODE Base64Encode(const std::string& in, int count, std::string& out);
// Decodes the first `count` bytes: base64 in lines of any length (line breaks, CRs, spaces and
// tabs are skipped). `length` is set to 0 first, then to the decoded size. Text that is not base64
// (a foreign character, data after the "=" fill, a length that is no multiple of 4):
// TL_STATUS_FAILURE; a negative count or one beyond the input: TL_STATUS_INVALID_ARGUMENT.
FARCALL_EXPORT TL_STATUSCODE Base64Decode(const std::string& in, int count, std::string& out,
                                          int& length);
// Two lower-case hexadecimal digits per byte.
FARCALL_EXPORT std::string EncodeToHex(const std::string& bytes);
// One character per pair of digits, holding the pair's value; characters that are not hexadecimal
// digits count as 0; an odd last digit is the high half of a final pair.
FARCALL_EXPORT std::wstring EncodeHexToByte(const std::wstring& hex);
// The raw 20-byte SHA-1 digest. Null data: TL_STATUS_INVALID_ARGUMENT.
FARCALL_EXPORT TL_STATUSCODE GetSHA1Hash(const unsigned char* data, unsigned int count,
                                         std::string& out);
// The byte length of the UTF-8 form (no terminator).
FARCALL_EXPORT TL_STATUSCODE WideCharToMBLength(const std::wstring& text, unsigned int& length);
// The UTF-8 form of the text up to its first zero character.
FARCALL_EXPORT TL_STATUSCODE WideCharToMBCS(const std::wstring& text, std::string& out);
// Whether the whole text matches the pattern: "*" any run, "?" one character, a backslash makes
// the next character literal; case-sensitive.
FARCALL_EXPORT bool MatchPattern(const std::wstring& text, const std::wstring& pattern);
// first + separator + second without doubling a separator at the joint; a trailing separator of
// the result is removed.
FARCALL_EXPORT std::wstring ConcatenatePath(const std::wstring& first, const std::wstring& second,
                                            const std::wstring& separator);
// The part after the last backslash (the only separator), cut to fit `capacity` characters with
// the terminator. Null path or buffer, or a zero capacity: TL_STATUS_INVALID_ARGUMENT.
FARCALL_EXPORT TL_STATUSCODE GetFileNameFromPath(const wchar_t* path, wchar_t* buffer,
                                                 unsigned int capacity);
// Appends the file name of each path (at most 259 characters each) to `names`.
FARCALL_EXPORT TL_STATUSCODE GetFileNamesFromPaths(const std::vector<std::wstring>& paths,
                                                   std::vector<std::wstring>& names);
// The size of a regular file (low 32 bits), or -1; also -1 while another opener holds the file
// locked (the module that writes it), as the file is opened without sharing.
FARCALL_EXPORT int GetFileSize(const std::wstring& path);
// Reads the file in text mode (CR LF becomes LF), up to `capacity` bytes, without a terminator;
// `capacity` becomes the count delivered. Null buffer or zero capacity: the file's size in
// `capacity` and TL_STATUS_BUFFER_TOO_SMALL, or TL_STATUS_FILE_ERROR for an empty or missing
// file. Open failure: TL_STATUS_FILE_ERROR; read error, or a name that is no regular file (a
// directory, a FIFO, a device; never waited on): TL_STATUS_FAILURE.
FARCALL_EXPORT TL_STATUSCODE GetFileTextContent(const std::wstring& path, char* buffer,
                                                unsigned int& capacity);
// Reads root\subkey\name into `buffer` (room `size` bytes); `size` becomes the data's size and
// `type` its TLRegistryValueType. Strings get a zero byte after the data when there is room.
// Null buffer or zero size: TL_STATUS_INVALID_ARGUMENT; too small: TL_STATUS_BUFFER_TOO_SMALL
// with the size needed; missing key or value: TL_STATUS_FAILURE. There is one view, so
// `use64BitView` changes nothing.
FARCALL_EXPORT TL_STATUSCODE GetRegistryValue(TLRegistryRoot root, const std::wstring& subkey,
                                              const std::wstring& name, unsigned char* buffer,
                                              unsigned int& size, unsigned int& type,
                                              bool use64BitView);
// Linux has no Windows directory: always the fallback "c:\windows".
FARCALL_EXPORT std::wstring GetWindowsDirectoryPath();
// The common application-data folder (TL_PROGRAMDATA, else /var/lib).
FARCALL_EXPORT std::wstring GetProgramDataPath();
// The same folder, created when missing; false (path unchanged) when it cannot be.
FARCALL_EXPORT bool GetAllUsersAppDataPath(std::wstring& path);
// True on a 64-bit machine (x86_64, aarch64).
FARCALL_EXPORT bool IsOs_Wow64();
// Whether the path's directory part is GetWindowsDirectoryPath() + "\syswow64", ignoring case.
FARCALL_EXPORT bool IsProcessFromSysWOW64Dir(const std::wstring& path);
FARCALL_EXPORT std::string GetBuildVersion();
FARCALL_EXPORT std::string GetBuildTag();

}  // namespace Utils
}  // namespace TLRuntime

#endif
