#!/usr/bin/env bash
# Installs the built tree into a prefix inside the build tree, checks that every installed header
# compiles on its own from C++11 to C++20, builds the example sibling module against the installed
# package (CMake package and pkg-config), runs both over fixture sources and compares their
# answers with values computed here independently. Then the installed tlhost plays the host with
# what the example announced, and the example's data is read back from the report it wrote.
#   check_installed.sh BUILD_DIR SOURCE_DIR SANITIZE(ON|OFF)
set -euo pipefail
build="$1"; source="$2"; sanitize="$3"
work="$build/installed-example"
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

status=0
# Each public header on its own, in every standard a module may use.
for header in "$prefix"/include/farcall/*.h; do
  for standard in c++11 c++14 c++17 c++20; do
    if ! printf '#include "farcall/%s"\n' "$(basename "$header")" |
        c++ -std=$standard -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -fsyntax-only \
            -x c++ - 2>"$work/header.log"; then
      echo "$(basename "$header") does not compile on its own with -std=$standard:"
      cat "$work/header.log"; status=1
    fi
  done
done

# A module built before C++11, or with libstdc++'s old string ABI, is stopped at its first compile
# with a sentence saying what it needs, not left to 17 undefined references at link time.
refused() {  # refused HEADER SENTENCE FLAG...
  local header=$1 sentence=$2
  shift 2
  if printf '#include "farcall/%s"\n' "$header" |
      c++ "$@" -I"$prefix/include" -fsyntax-only -x c++ - 2>"$work/header.log"; then
    echo "$header compiles with $*"; status=1
  elif ! grep -qF "$sentence" "$work/header.log"; then
    echo "$header with $* does not say '$sentence':"; cat "$work/header.log"; status=1
  fi
}
for header in tl_utils.h module_data_writer.h; do
  refused "$header" "compile without -D_GLIBCXX_USE_CXX11_ABI=0" -std=c++17 -D_GLIBCXX_USE_CXX11_ABI=0
done
refused tl_utils.h "these headers need C++11 or later" -std=c++98
# Both package files carry the requirement.
grep -qF cxx_std_11 "$prefix/lib/cmake/farcall/farcallTargets.cmake" ||
  { echo "farcall::farcall does not carry cxx_std_11"; status=1; }
[ "$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=cxx_standard farcall)" = 11 ] ||
  { echo "farcall.pc does not carry cxx_standard=11"; status=1; }

flags=()
if [ "$sanitize" = "ON" ]; then
  # The installed library carries the sanitizer runtime; the program must load it first.
  flags=(-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined)
fi
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake -S "$source/examples" -B "$work/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" "${flags[@]}" >"$work/configure.log"
cmake --build "$work/build" >"$work/build.log"

# Fixtures: a registry view with the device-details cache key, a machine id, a firmware table.
registry="$work/registry"
key="$registry/HKEY_LOCAL_MACHINE/Software/Orvane/Orvane Tessalink Client/DeviceDetails"
mkdir -p "$key"
printf 'example-sid' >"$key/Sid.binary"
printf '\x04\x03\x02\x01' >"$key/Nonce.dword"
printf '0123456789abcdef0123456789abcdef\n' >"$work/machine-id"
firmware="$work/firmware"
mkdir -p "$firmware"
# A type 1 structure of 8 formatted bytes naming string 1, then its strings and the closing zero.
printf '\x01\x08\x01\x00\x01\x00\x00\x00Example Systems\x00Box\x00\x00' >"$firmware/DMI"

expected_udid=$(printf '\x04\x03\x02\x01example-sid' | sha1sum | cut -c1-40)
expected_host=$(hostname -f 2>/dev/null || hostname)
case "$(uname -m)" in x86_64|aarch64) expected_type=x64 ;; *) expected_type=x86 ;; esac

for program in sibling_module sibling_module_pc; do
  data="$work/$program.ben"
  out=$(TL_REGISTRY_ROOT="$registry" TL_MACHINE_ID_FILE="$work/machine-id" \
        TL_FIRMWARE_TABLES="$firmware" LD_LIBRARY_PATH="$prefix/lib" \
        "$work/build/$program" "$data" "$work/dumps/*.dmp")
  check() {
    local line="$1"
    if ! grep -qxF -- "$line" <<<"$out"; then
      echo "$program: expected line '$line' in:"; echo "$out"; status=1
    fi
  }
  check "UDID=$expected_udid"
  check "SystemType=$expected_type"
  check "Manufacturer=Example Systems"
  check "Sha1=a9993e364706816aba3e25717850c26c9cd0d89d"
  check "Base64=Zm9vYmFy"
  check "Match=yes"
  check "Path=a/b"
  check "BuildVersion=4.10.04065"
  check "Announced FlowMonFarcallFile = $data"
  check "Announced FlowMonModule += $work/dumps/*.dmp"
  host_line=$(grep '^HostName=' <<<"$out" || true)
  if [ "${host_line#HostName=}" != "$expected_host" ] && [ "${host_line#HostName=}" != "$(hostname)" ]; then
    echo "$program: host name '$host_line', expected '$expected_host'"; status=1
  fi
  if [ "$(cat "$data")" != "d8:Launchesi3e6:Module7:example5:Usaged6:Recentl7:connect5:spliteee" ]; then
    echo "$program: data file holds '$(cat "$data")'"; status=1
  fi
  announced="$work/$program.modules"
  sed -n 's/^Announced //p' <<<"$out" >"$announced"
done

# The host asks the modules for their settings: the installed tlhost plays it with what the
# example announced and one key of a module's own choosing; the example's data reaches the report.
echo "ExampleFarcallFile = $work/elsewhere.ben" >>"$announced"
if ! LD_LIBRARY_PATH="$prefix/lib" "$prefix/bin/tlhost" run --virtual-clock --for 11m \
    --data-root "$work/data" --modules "$announced" --server https://127.0.0.1:9 \
    --fallback https://127.0.0.1:9 2>"$work/run.log"; then
  echo "tlhost run failed:"; cat "$work/run.log"; status=1
fi
if ! grep -qF "ExampleFarcallFile is not a module data file or crash-dump setting of this agent; it is ignored" "$work/run.log"; then
  echo "tlhost run did not name the ignored key:"; cat "$work/run.log"; status=1
fi
report="$work/data/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/outbound/feedback_data1.cef"
if ! "$prefix/bin/cefdump" "$report" >"$work/report.json"; then
  echo "no readable report:"; cat "$work/run.log"; status=1
elif ! python3 -B - "$work/report.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
data = report[3][2]["QualityImprovementData"]["ModuleData"]["FlowMonModule"]
expected = {"Launches": 3, "Module": "example", "Usage": {"Recent": ["connect", "split"]}}
sys.exit(0 if data == expected else "FlowMonModule in the report: %r" % data)
PY
then
  status=1
fi
if [ -e "$work/sibling_module_pc.ben" ]; then
  echo "the example's data file is still there after its report"; status=1
fi
exit $status
