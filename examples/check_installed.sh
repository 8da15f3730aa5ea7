#!/usr/bin/env bash
# Installs the built tree into a prefix inside the build tree, builds the example sibling module
# against the installed package (CMake package and pkg-config), runs both over fixture sources
# and compares their answers with values computed here independently.
#   check_installed.sh BUILD_DIR SOURCE_DIR SANITIZE(ON|OFF)
set -euo pipefail
build="$1"; source="$2"; sanitize="$3"
work="$build/installed-example"
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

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

status=0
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
  check "Announced ExampleFarcallFile = $data"
  check "Announced ExampleModule += $work/dumps/*.dmp"
  host_line=$(grep '^HostName=' <<<"$out" || true)
  if [ "${host_line#HostName=}" != "$expected_host" ] && [ "${host_line#HostName=}" != "$(hostname)" ]; then
    echo "$program: host name '$host_line', expected '$expected_host'"; status=1
  fi
  if [ "$(cat "$data")" != "d8:Launchesi3e6:Module7:examplee" ]; then
    echo "$program: data file holds '$(cat "$data")'"; status=1
  fi
done
exit $status
