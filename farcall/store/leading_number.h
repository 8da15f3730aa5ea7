// The C library's lenient number reading that the configuration files rely on: leading white
// space, an optional sign, then digits up to the first other character; no digits give 0.
#ifndef FARCALL_LEADING_NUMBER_H
#define FARCALL_LEADING_NUMBER_H

#include <cstdint>
#include <string>

// As `_wtoi`: the value saturates at the limits of a 32-bit int.
int32_t LeadingInt32(const std::wstring& text);
// As `atol`, then taken as an unsigned 32-bit count: "-5" is 4294967291, and times after 2038
// keep their low 32 bits rather than saturating.
uint32_t LeadingUint32(const std::string& text);

// Standard stream extraction of an unsigned decimal that must use up the whole text: leading
// white space and a "+" allowed, nothing after the digits. A "-" is refused (extraction would
// wrap it to a huge value). False for anything else or a value beyond 32 bits.
bool ParseWholeUint32(const std::string& text, uint32_t& value);

#endif
