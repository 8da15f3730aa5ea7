/*
 * Turns one bencoded report into a record of named fields, and that record into one line of JSON.
 * BuildRecord decodes the bytes, walks the nested lists down to the dictionary of named values and
 * copies out what it finds; RecordJson writes the fields in a fixed order, with ModulesJson for
 * the modules. The frame, the period, MachineId and TLVersion are required. An optional value that
 * is missing or of another type stays unset and is written as null.
 */
#include "tools/cefrecord/report_record.h"

#include <openssl/evp.h>

#include <ctime>
#include <memory>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_list.h"
#include "hostservices/sha256.h"
#include "tools/cefdump/cef_json.h"

namespace cefrecord {
namespace {

using cefjson::StringForm;

// The last second a four-digit year can name.
constexpr int64_t kLastTime = 253402300799;

// Null past the end, so a list that is too short looks the same to the callers as one with an
// unsuitable item.
const CBencode* Item(const CBencodeList& list, size_t i) { return i < list.Count() ? list.ItemAt(i) : nullptr; }

// Searches in order and takes the first match; null means the key is absent.
const CBencode* Entry(const CBencodeDictionary& d, const std::string& key) {
  for (size_t i = 0; i < d.Count(); ++i) {
    if (d.KeyAt(i) == key) return d.ValueAt(i);
  }
  return nullptr;
}

// The type is tested first because static_cast checks nothing. Null in gives null out, so lookups
// can be nested without a test at each step.
const CBencodeDictionary* AsDictionary(const CBencode* v) {
  return v != nullptr && v->Type() == BencodeType::Dictionary ? static_cast<const CBencodeDictionary*>(v)
                                                              : nullptr;
}
const CBencodeList* AsList(const CBencode* v) {
  return v != nullptr && v->Type() == BencodeType::List ? static_cast<const CBencodeList*>(v) : nullptr;
}
// An empty string is still a value, so the JSON tells "" from null.
std::optional<std::string> AsString(const CBencode* v) {
  std::string s;
  if (v == nullptr || v->Type() != BencodeType::String || !v->Get(s)) return std::nullopt;
  return s;
}
std::optional<int64_t> AsInteger(const CBencode* v) {
  int64_t n = 0;
  if (v == nullptr || v->Type() != BencodeType::Integer || !v->Get(n)) return std::nullopt;
  return n;
}

// Anything but an empty dictionary, at any depth, is data: {} is "no new file", and a module of
// several tags holds one dictionary per tag.
bool HoldsData(const CBencode& v) {
  // {} and {"a": {}} hold no data, {"a": {"b": 0}} does. Only dictionaries are looked into, so a
  // zero, an empty string or an empty list counts as data.
  const CBencodeDictionary* d = AsDictionary(&v);
  if (d == nullptr) return true;
  for (size_t i = 0; i < d->Count(); ++i) {
    if (d->ValueAt(i) != nullptr && HoldsData(*d->ValueAt(i))) return true;
  }
  return false;
}

// The dump behind CrashData: base64, perhaps broken into lines. False when it is not base64.
bool DecodeBase64(const std::string& text, std::string& bytes) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      EVP_ENCODE_CTX_free);
  // The decoder takes its length as an int, so a longer text is refused before the cast below
  // could change its value.
  if (!ctx || text.size() > static_cast<size_t>(INT32_MAX)) return false;
  // Four characters give three bytes; the 3 added cover an incomplete last group and keep the
  // buffer from being empty. Ten characters get 10 / 4 * 3 + 3 = 9 bytes.
  bytes.assign(text.size() / 4 * 3 + 3, '\0');
  EVP_DecodeInit(ctx.get());
  int n = 0, tail = 0;
  auto* out = reinterpret_cast<unsigned char*>(&bytes[0]);
  // The update step skips line breaks and answers below zero for a bad character. The final step
  // fails when characters are left over that do not make a group of four.
  if (EVP_DecodeUpdate(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), out + n, &tail) != 1) {
    return false;
  }
  // Cuts the buffer to what was written, without padding: "TWE=" had 6 bytes set aside and keeps
  // 2.
  bytes.resize(static_cast<size_t>(n + tail));
  return true;
}

// Begins with a comma, so the object must already have its first member. json is added as it
// stands and must be encoded by the caller.
void AppendField(std::string& out, const char* name, const std::string& json) {
  out += ",\"";
  out += name;
  out += "\":";
  out += json;
}

std::string Text(const std::optional<std::string>& s) {
  return s ? cefjson::JsonValue(*s, StringForm::kUtf8) : "null";
}
std::string Number(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "null"; }

}  // namespace

std::string Rfc3339(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm utc{};
  // UTC, as the literal Z in the format states. BuildRecord's range check keeps the year to four
  // digits, so the text has 20 characters: 0 gives 1970-01-01T00:00:00Z.
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool BuildRecord(const std::string& report, ReportRecord& record, std::string& problem) {
  // Owns the decoded tree that the pointers below look into, so the record takes copies and
  // outlives it.
  std::unique_ptr<CBencode> root;
  if (cefjson::ReadBencode(report, root, problem) != cefjson::kFormatOk) return false;
  // Clears what an earlier use left behind, as the code below writes only the values it finds.
  // After a false answer the record may be half filled.
  record = ReportRecord();
  record.sha256 = tl::Sha256Hex(report.data(), report.size());
  record.size = report.size();

  // Follows the frame: item 3 of the outer list is the inner list, and item 2 of that is the
  // dictionary. A null at one step carries through to level3, so a single test covers them all.
  const CBencodeList* level1 = AsList(root.get());
  const CBencodeList* level2 = level1 != nullptr ? AsList(Item(*level1, 3)) : nullptr;
  const CBencodeDictionary* level3 = level2 != nullptr ? AsDictionary(Item(*level2, 2)) : nullptr;
  if (level3 == nullptr) {
    problem = "not a report: no [7, machine id, 3, [start, end, {...}]]";
    return false;
  }
  // level2 needs no test of its own: level3 could not have been found without it.
  const std::optional<int64_t> start = AsInteger(Item(*level2, 0)), end = AsInteger(Item(*level2, 1));
  // Rfc3339 relies on this range. The last second let through is 9999-12-31T23:59:59Z.
  if (!start || !end || *start < 0 || *end < 0 || *start > kLastTime || *end > kLastTime) {
    problem = "not a report: the period is not two times";
    return false;
  }
  record.periodStart = *start;
  record.periodEnd = *end;
  const std::optional<std::string> machine = AsString(Entry(*level3, "MachineId"));
  const std::optional<std::string> version = AsString(Entry(*level3, "TLVersion"));
  if (!machine || !version) {
    problem = "not a report: no MachineId or TLVersion string";
    return false;
  }
  record.machineId = *machine;
  record.clientVersion = *version;
  record.udid = AsString(Entry(*level3, "UDID"));
  record.customerId = AsString(Entry(*level3, "CustomerId"));
  record.dnsHash = AsString(Entry(*level3, "DNSHash"));
  record.formatVersion = AsString(Entry(*level3, "FarcallFormatVersion"));

  // Without OSDetails these fields stay unset, and RecordJson still writes the os object, with
  // nulls.
  if (const CBencodeDictionary* os = AsDictionary(Entry(*level3, "OSDetails"))) {
    record.os.type = AsString(Entry(*os, "OSType"));
    record.os.majorVersion = AsInteger(Entry(*os, "OSMajorVersion"));
    record.os.minorVersion = AsInteger(Entry(*os, "OSMinorVersion"));
    record.os.buildVersion = AsInteger(Entry(*os, "OSBuildVersion"));
    record.os.versionDetails = AsString(Entry(*os, "OSVersionDetails"));
    record.os.name = AsString(Entry(*os, "OSName"));
    record.os.locale = AsString(Entry(*os, "OSLocale"));
  }

  const CBencodeDictionary* quality = AsDictionary(Entry(*level3, "QualityImprovementData"));
  // Still a valid report: the record ends here without modules or crash fields.
  if (quality == nullptr) return true;
  if (const CBencodeDictionary* modules = AsDictionary(Entry(*quality, "ModuleData"))) {
    for (size_t i = 0; i < modules->Count(); ++i) {
      const CBencode* data = modules->ValueAt(i);
      if (data == nullptr) continue;
      // The data becomes JSON now, because the tree is gone once this function returns.
      record.modules.push_back({modules->KeyAt(i), HoldsData(*data), cefjson::CompactJson(*data, StringForm::kUtf8)});
    }
  }
  if (const CBencodeDictionary* crashes = AsDictionary(Entry(*quality, "CrashReports"))) {
    // The dictionary's presence decides the kind; even an empty one makes this a crash record.
    record.crash = true;
    // One dump a report: the module writes each crash report with one module's CrashData.
    if (crashes->Count() > 0) {
      record.crashModule = crashes->KeyAt(0);
      const CBencodeDictionary* crash = AsDictionary(crashes->ValueAt(0));
      const std::optional<std::string> text = crash != nullptr ? AsString(Entry(*crash, "CrashData")) : std::nullopt;
      std::string dump;
      // When the dump is missing or does not decode, size and digest stay unset, yet crash_module
      // still names the module. Both describe the decoded bytes, not the base64 text.
      if (text && DecodeBase64(*text, dump)) {
        record.crashSize = dump.size();
        record.crashSha256 = tl::Sha256Hex(dump.data(), dump.size());
      }
    }
  }
  return true;
}

std::string RecordJson(const std::string& file, const ReportRecord& r) {
  std::string out = "{\"file\":" + cefjson::JsonValue(file, StringForm::kUtf8);
  AppendField(out, "size", std::to_string(r.size));
  // Hex digits need no escaping, so the digest is quoted by hand.
  AppendField(out, "sha256", "\"" + r.sha256 + "\"");
  AppendField(out, "kind", r.crash ? "\"crash\"" : "\"feedback\"");
  AppendField(out, "machine_id", Text(r.machineId));
  AppendField(out, "udid", Text(r.udid));
  AppendField(out, "customer_id", Text(r.customerId));
  AppendField(out, "client_version", Text(r.clientVersion));
  AppendField(out, "format_version", Text(r.formatVersion));
  AppendField(out, "period_start", "\"" + Rfc3339(r.periodStart) + "\"");
  AppendField(out, "period_start_unix", std::to_string(r.periodStart));
  AppendField(out, "period_end", "\"" + Rfc3339(r.periodEnd) + "\"");
  AppendField(out, "period_end_unix", std::to_string(r.periodEnd));
  // Built apart from out and opened with its first member, as AppendField requires; its closing
  // brace is added where it joins out.
  std::string os = "{\"type\":" + Text(r.os.type);
  AppendField(os, "major_version", Number(r.os.majorVersion));
  AppendField(os, "minor_version", Number(r.os.minorVersion));
  AppendField(os, "build_version", Number(r.os.buildVersion));
  AppendField(os, "version_details", Text(r.os.versionDetails));
  AppendField(os, "name", Text(r.os.name));
  AppendField(os, "locale", Text(r.os.locale));
  AppendField(out, "os", os + "}");
  AppendField(out, "dns_hash", Text(r.dnsHash));
  AppendField(out, "modules", ModulesJson(r));
  AppendField(out, "crash_module", Text(r.crashModule));
  AppendField(out, "crash_size", r.crashSize ? std::to_string(*r.crashSize) : "null");
  AppendField(out, "crash_sha256", r.crashSha256 ? "\"" + *r.crashSha256 + "\"" : "null");
  return out + "}";
}

std::string ModulesJson(const ReportRecord& r) {
  std::string modules = "{";
  for (const ModuleEntry& m : r.modules) {
    // A size of 1 means only the opening brace is there, so the first module gets no comma.
    if (modules.size() > 1) modules += ',';
    // A key must be a JSON string: a name that is not UTF-8 is written as cefdump writes keys.
    modules += cefjson::JsonValue(ColumnText(m.name), StringForm::kUtf8);
    modules += ":{\"has_data\":";
    modules += m.hasData ? "true" : "false";
    // dataJson is finished JSON from BuildRecord; escaping it again would turn the value into a
    // string.
    modules += ",\"data\":" + m.dataJson + "}";
  }
  return modules + "}";
}

// Valid UTF-8 comes back unchanged. The single byte FF becomes "base64:/w==".
std::string ColumnText(const std::string& bytes) {
  return cefjson::IsValidUtf8(bytes) ? bytes : "base64:" + cefjson::Base64(bytes);
}

}  // namespace cefrecord
