#!/usr/bin/env bash
# kelmira-decode --framemd5 gives the same lines with every kernel table this CPU runs, on
# every clip and on every fuzz seed and regression input that kelmira-decode reads as a file
# (damaged and truncated streams included). Exit statuses and error texts must agree too.
set -uo pipefail
tool=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpus=()
for cpu in c sse2 avx2; do
  "$tool" --quiet "--cpu=$cpu" /dev/null > /dev/null 2> "$work/err"
  grep -q "does not run" "$work/err" || cpus+=("$cpu")
done
[ ${#cpus[@]} -ge 2 ] || { echo "only the C++ kernels run here; nothing to compare"; exit 0; }

failures=0
inputs=0
for dir in "$@"; do
  while IFS= read -r -d '' input; do
    inputs=$((inputs + 1))
    for cpu in "${cpus[@]}"; do
      "$tool" --quiet --framemd5 "--cpu=$cpu" "$input" > "$work/$cpu.md5" 2> "$work/$cpu.err"
      echo "status $?" >> "$work/$cpu.md5"
      # The summary line carries the time taken; the error texts before it must agree.
      head -n -1 "$work/$cpu.err" >> "$work/$cpu.md5"
    done
    for cpu in "${cpus[@]:1}"; do
      if ! cmp -s "$work/${cpus[0]}.md5" "$work/$cpu.md5"; then
        echo "FAIL: $input: --cpu=$cpu differs from --cpu=${cpus[0]}"
        diff "$work/${cpus[0]}.md5" "$work/$cpu.md5" | head -n 5
        failures=$((failures + 1))
      fi
    done
  done < <(find "$dir" -type f ! -name '*.md' -print0 | sort -z)
done
echo "$inputs inputs, tables ${cpus[*]}, $failures differing"
[ "$inputs" -gt 0 ] || { echo "FAIL: no inputs"; exit 1; }
[ $failures -eq 0 ]
