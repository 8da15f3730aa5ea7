# Shared by the ABI check and its update: how the library's exported symbols and ABI are read.
# Sourced, not run.

# The defined dynamic symbols, one a line as "NAME@@VERSION<TAB>demangled", in byte order; the
# version nodes' own entries are left out.
exported_symbols() {
  local symbols
  symbols=$(nm -D --defined-only "$1" | awk '$2 != "A" {print $3}' | LC_ALL=C sort)
  paste <(printf '%s\n' "$symbols") <(printf '%s\n' "$symbols" | c++filt)
}

# The ABI of the exported interfaces, as abidw records it, without paths of this checkout.
abi_dump() {  # abi_dump LIBRARY HEADERS_DIR (HEADERS_DIR is include/farcall of the checkout)
  local root
  root=$(cd "$2/../.." && pwd)
  # Each translation unit's source path is written relative to the checkout's root.
  abidw --no-corpus-path --no-show-locs --no-comp-dir-path --exported-interfaces-only \
        --headers-dir "$2" --drop-private-types "$1" | sed "s|path='$root/|path='|"
}
